# Fuzz targets of the backup program.
qs_fuzz_target(backup_reader TEST vbackrest.fuzz_reader SOURCES backup_reader.cpp LIBS VBackRestCore)
