# The registry test makes foreign database files of its own.
target_link_libraries(test_platform_registry PRIVATE SQLite::SQLite3)
