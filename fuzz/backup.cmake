# Fuzz targets of the backup program.
qs_fuzz_target(backup_reader TEST vbackrest.fuzz_reader SOURCES backup_reader.cpp LIBS VBackRestCore)
# Seeds written by the backup program's writer from the simulated device's
# files: backup-seeds fuzz/corpus.
add_executable(backup-seeds backup_seeds.cpp)
target_link_libraries(backup-seeds PRIVATE VBackRestCore DevSim)
