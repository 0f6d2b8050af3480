# Fuzz targets of the script-engine client library.
qs_fuzz_target(kordscr_packet TEST kordscr.fuzz_packet SOURCES kordscr_packet.cpp LIBS KordScr)
# The auto-detect server: the script engine's packets, several in a row, as
# the server takes them.
qs_fuzz_target(autodetect_packets TEST qsdaskad.fuzz_packets SOURCES autodetect_packets.cpp LIBS qsDaskADServer KordScr)
# Seeds of both targets, written by the library's own packet builder:
# script-seeds fuzz/corpus.
add_executable(script-seeds script_seeds.cpp)
target_link_libraries(script-seeds PRIVATE KordScr)
