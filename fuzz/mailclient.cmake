# Fuzz targets of the mail-client translators. Their seeds are written by
# the translator's own writers: mailclient-seeds fuzz/corpus.
qs_fuzz_target(mailclient_nickname TEST mailclient.fuzz_nickname SOURCES mailclient_nickname.cpp LIBS qstEUDCore)
qs_fuzz_target(mailclient_summary TEST mailclient.fuzz_summary SOURCES mailclient_summary.cpp LIBS qstEUDCore)
qs_fuzz_target(mailclient_mailbox TEST mailclient.fuzz_mailbox SOURCES mailclient_mailbox.cpp LIBS qstEUDCore)
add_executable(mailclient-seeds mailclient_seeds.cpp)
target_link_libraries(mailclient-seeds PRIVATE qstEUDCore)
# The settings file both mail translators keep per profile.
qs_fuzz_target(mailclient_settings TEST mailclient.fuzz_settings SOURCES mailclient_settings.cpp LIBS qsMailFramework)
