# Fuzz targets of the device link library.
qs_fuzz_target(link_picture TEST stethix.fuzz_picture SOURCES link_picture.cpp LIBS Stethix)
qs_fuzz_target(link_attachment TEST stethix.fuzz_attachment SOURCES link_attachment.cpp LIBS Stethix qsUtil)
qs_fuzz_target(link_textconv TEST stethix.fuzz_textconv SOURCES link_textconv.cpp LIBS Stethix)
# Seeds written by the library's own writers: link-seeds fuzz/corpus.
add_executable(link-seeds link_seeds.cpp)
target_link_libraries(link-seeds PRIVATE Stethix qsUtil)
target_compile_definitions(link-seeds PRIVATE QS_FUZZ_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/corpus")
