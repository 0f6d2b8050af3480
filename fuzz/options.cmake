# Fuzz target of the options program: the files other programs write that
# it reads (translator lists, program version lines).
qs_fuzz_target(options_files TEST vvxopt.fuzz_files SOURCES options_files.cpp LIBS VVXOptCore)
