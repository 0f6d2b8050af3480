# Fuzz targets of the device link library.
qs_fuzz_target(link_picture TEST stethix.fuzz_picture SOURCES link_picture.cpp LIBS Stethix)
