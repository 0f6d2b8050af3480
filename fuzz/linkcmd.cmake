# Fuzz targets of linkcmd.
qs_fuzz_target(linkcmd_frame TEST txprtcl.fuzz_frame SOURCES linkcmd_frame.cpp LIBS txline)
qs_fuzz_target(linkcmd_answers TEST txcmnd.fuzz_answers SOURCES linkcmd_answers.cpp LIBS TXCmnd)
