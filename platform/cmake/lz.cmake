# The LZ expand calls decode SZDD files with libmspack.
find_path(MSPACK_INCLUDE_DIR mspack.h REQUIRED)
find_library(MSPACK_LIBRARY mspack REQUIRED)
target_include_directories(qsPlatform SYSTEM PRIVATE ${MSPACK_INCLUDE_DIR})
target_link_libraries(qsPlatform PRIVATE ${MSPACK_LIBRARY})
