# A library with resources, for the resource tests.
qs_library(ResourceProbe MODULE
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/resource_probe.cpp
  LIBS qsPlatform)
add_dependencies(test_platform_resources ResourceProbe)
