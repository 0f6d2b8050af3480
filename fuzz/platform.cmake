# Fuzz targets of platform.
qs_fuzz_target(icon_file TEST platform.fuzz_icon_file SOURCES icon_file.cpp LIBS qsPlatform)
