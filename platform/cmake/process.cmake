# Test library and helper program of the module and process tests.
qs_library(Probe MODULE
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/probe_library.cpp
  LIBS qsPlatform)
add_dependencies(test_platform_module Probe)

qs_program(ProcessProbe
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/process_probe.cpp
  LIBS qsPlatform)
add_dependencies(test_platform_process ProcessProbe)
