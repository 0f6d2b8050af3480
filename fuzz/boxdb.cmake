# Fuzz targets of the box engine: box files and index files as they come
# from a device.
qs_fuzz_target(boxdb_box_read TEST boxdb.fuzz_box_read SOURCES boxdb_box_read.cpp LIBS BoxStorage BoxSearch BoxFormat qsPlatform)
qs_fuzz_target(boxdb_index_read TEST boxdb.fuzz_index_read SOURCES boxdb_index_read.cpp LIBS BoxStorage BoxSearch BoxFormat qsPlatform)
