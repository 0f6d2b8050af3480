# Fuzz target of the synchronisation manager: the texts it reads (command
# line, stored settings, selection lists, filters, the "/w" address).
qs_fuzz_target(manager_texts TEST sorvana.fuzz_texts SOURCES manager_texts.cpp LIBS SorvanaCore VVXOptCore)
# Seeds written by the manager's and the options program's own writers:
# manager-seeds fuzz/corpus.
add_executable(manager-seeds manager_seeds.cpp)
target_link_libraries(manager-seeds PRIVATE SorvanaCore VVXOptCore)
