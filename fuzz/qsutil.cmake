# Fuzz targets of qsutil.
qs_fuzz_target(qsutil_szdd TEST qsutil.fuzz_szdd SOURCES qsutil_szdd.cpp LIBS qsPlatform)
