# Fuzz targets of qsdb.
qs_fuzz_target(qsdb_layout TEST qsdb.fuzz_layout SOURCES qsdb_layout.cpp LIBS qsDB)
target_include_directories(qsdb_layout_replay PRIVATE ${PROJECT_SOURCE_DIR}/outside/qsdb/src)
if(QS_FUZZ)
  target_include_directories(qsdb_layout_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/outside/qsdb/src)
endif()
# Seeds written by the table layer's own writer: qsdb-seeds fuzz/corpus.
add_executable(qsdb-seeds qsdb_seeds.cpp)
target_link_libraries(qsdb-seeds PRIVATE qsDB)
target_include_directories(qsdb-seeds PRIVATE ${PROJECT_SOURCE_DIR}/outside/qsdb/src)
