# Fuzz target of the Outlook Express index reader. Its seeds are written by
# the code's own writers: mailclient-oe-seeds fuzz/corpus.
qs_fuzz_target(mailclient_oe_index TEST mailclient.fuzz_oe_index SOURCES mailclient_oe_index.cpp LIBS qstOECore)
add_executable(mailclient-oe-seeds mailclient_oe_seeds.cpp)
target_link_libraries(mailclient-oe-seeds PRIVATE qstOECore MAPI32)
