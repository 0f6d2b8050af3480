# Fuzz targets of the connection translator: device records as it parses
# them, and its own files (settings archive, sync-state file).
qs_fuzz_target(qstdask_record TEST qstdask.fuzz_record SOURCES qstdask_record.cpp LIBS qstDask)
qs_fuzz_target(qstdask_files TEST qstdask.fuzz_files SOURCES qstdask_files.cpp LIBS qstDask)
