# Fuzz targets of the box engine: box files and index files as they come
# from a device.
qs_fuzz_target(boxdb_box_read TEST boxdb.fuzz_box_read SOURCES boxdb_box_read.cpp LIBS BoxStorage BoxSearch BoxFormat qsPlatform)
qs_fuzz_target(boxdb_index_read TEST boxdb.fuzz_index_read SOURCES boxdb_index_read.cpp LIBS BoxStorage BoxSearch BoxFormat qsPlatform)
# Seeds written by the format kit: boxdb-seeds fuzz/corpus (the device's own
# boxes come from devsim-seeds).
add_executable(boxdb-seeds boxdb_seeds.cpp)
target_link_libraries(boxdb-seeds PRIVATE BoxFormat)
