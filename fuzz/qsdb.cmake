# Fuzz targets of qsdb.
qs_fuzz_target(qsdb_layout TEST qsdb.fuzz_layout SOURCES qsdb_layout.cpp LIBS qsDB)
target_include_directories(qsdb_layout_replay PRIVATE ${PROJECT_SOURCE_DIR}/outside/qsdb/src)
if(QS_FUZZ)
  target_include_directories(qsdb_layout_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/outside/qsdb/src)
endif()
