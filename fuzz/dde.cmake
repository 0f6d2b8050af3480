# Fuzz target of the platform's DDE transaction frames.
qs_fuzz_target(dde_frame TEST platform.fuzz_dde_frame SOURCES dde_frame.cpp LIBS qsPlatform)
