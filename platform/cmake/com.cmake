# The COM server library of the COM tests.
qs_library(ComProbe MODULE
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/com_probe.cpp
  LIBS qsPlatform)
target_include_directories(ComProbe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
add_dependencies(test_platform_com ComProbe)
