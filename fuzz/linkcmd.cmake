# Fuzz targets of linkcmd.
qs_fuzz_target(linkcmd_frame TEST txprtcl.fuzz_frame SOURCES linkcmd_frame.cpp LIBS txline)
qs_fuzz_target(linkcmd_answers TEST txcmnd.fuzz_answers SOURCES linkcmd_answers.cpp LIBS TXCmnd)
# Seeds of the frame target, written by the line's own frame writer:
# linkcmd-seeds fuzz/corpus (the answers' seeds come from devsim-seeds).
add_executable(linkcmd-seeds linkcmd_seeds.cpp)
target_link_libraries(linkcmd-seeds PRIVATE txline)
