# Fuzz targets of the script-engine client library.
qs_fuzz_target(kordscr_packet TEST kordscr.fuzz_packet SOURCES kordscr_packet.cpp LIBS KordScr)
