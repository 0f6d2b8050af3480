# Fuzz targets of qsutil.
qs_fuzz_target(qsutil_szdd TEST qsutil.fuzz_szdd SOURCES qsutil_szdd.cpp LIBS qsPlatform)
qs_fuzz_target(qsutil_inknote TEST qsutil.fuzz_inknote SOURCES qsutil_inknote.cpp LIBS qsUtil)
qs_fuzz_target(qsutil_escapes TEST qsutil.fuzz_escapes SOURCES qsutil_escapes.cpp LIBS qsUtil)
qs_fuzz_target(qsutil_mail_header TEST qsutil.fuzz_mail_header SOURCES qsutil_mail_header.cpp LIBS qsUtil)
qs_fuzz_target(qsutil_attachment TEST qsutil.fuzz_attachment SOURCES qsutil_attachment.cpp LIBS qsUtil)
# Seeds of the text targets, written by the library's own writers:
# qsutil-seeds fuzz/corpus.
add_executable(qsutil-seeds qsutil_seeds.cpp)
target_link_libraries(qsutil-seeds PRIVATE qsUtil)
