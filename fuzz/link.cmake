# Fuzz targets of the device link library.
qs_fuzz_target(link_picture TEST stethix.fuzz_picture SOURCES link_picture.cpp LIBS Stethix)
qs_fuzz_target(link_attachment TEST stethix.fuzz_attachment SOURCES link_attachment.cpp LIBS Stethix qsUtil)
qs_fuzz_target(link_textconv TEST stethix.fuzz_textconv SOURCES link_textconv.cpp LIBS Stethix)
