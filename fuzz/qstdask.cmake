# Fuzz targets of the connection translator: device records as it parses
# them, and its own files (settings archive, sync-state file).
qs_fuzz_target(qstdask_record TEST qstdask.fuzz_record SOURCES qstdask_record.cpp LIBS qstDaskCore)
qs_fuzz_target(qstdask_files TEST qstdask.fuzz_files SOURCES qstdask_files.cpp LIBS qstDaskCore)
# Seeds of the files target, written by the translator's own writers:
# qstdask-seeds fuzz/corpus.
add_executable(qstdask-seeds qstdask_seeds.cpp)
target_link_libraries(qstdask-seeds PRIVATE qstDaskCore)
