# Fuzz targets of the device data translator.
qs_fuzz_target(vtrans_records TEST vtrans.fuzz_records SOURCES vtrans_records.cpp LIBS VTRANSCore)
