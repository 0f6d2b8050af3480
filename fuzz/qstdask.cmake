# Fuzz targets of the connection translator: device records as it parses
# them.
qs_fuzz_target(qstdask_record TEST qstdask.fuzz_record SOURCES qstdask_record.cpp LIBS qstDask)
