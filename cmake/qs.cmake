# Build helpers shared by every module of the suite.
#
# qs_library(<target> [MODULE] [OUTPUT_NAME <name>] SOURCES ... [LIBS ...] [INCLUDE <dir>])
#   A shared library built as <name>.so (no "lib" prefix) into the common
#   output folder, where programs and the module loader find it.
#   A MODULE is a plug-in: loaded by name, never linked. It is built with
#   hidden visibility and keeps the symbols of the static libraries it links
#   to itself, so that its entry points, marked QS_EXPORT (or
#   QS_TRANSLATOR_ENTRY), are all it exports; tests that look inside one
#   link the static library or the sources it is built from. The export
#   check (cmake/exports.cmake) holds each plug-in to its entry points.
#
# qs_tests(<module> [DIR <dir>] [LIBS ...])
#   One test program per <dir>/*_test.cpp (default DIR tests); the file
#   foo_bar_test.cpp becomes the CTest <module>.foo_bar. Files ending in
#   _gui_test.cpp carry the label "gui". Every test program starts in a
#   fresh suite root (see testing/).

function(qs_library target)
  cmake_parse_arguments(QL "MODULE" "OUTPUT_NAME" "SOURCES;LIBS;PUBLIC_LIBS;INCLUDE" ${ARGN})
  if(QL_MODULE)
    add_library(${target} MODULE ${QL_SOURCES})
  else()
    add_library(${target} SHARED ${QL_SOURCES})
  endif()
  if(NOT QL_OUTPUT_NAME)
    set(QL_OUTPUT_NAME ${target})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${QL_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${QS_BIN_DIR})
  if(QL_MODULE)
    set_target_properties(${target} PROPERTIES
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE LINKER:--exclude-libs,ALL)
    set_property(GLOBAL APPEND PROPERTY QS_PLUGINS ${target})
  else()
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET default)
  endif()
  if(QL_INCLUDE)
    target_include_directories(${target} PUBLIC ${QL_INCLUDE})
  endif()
  if(QL_LIBS)
    target_link_libraries(${target} PRIVATE ${QL_LIBS})
  endif()
  if(QL_PUBLIC_LIBS)
    target_link_libraries(${target} PUBLIC ${QL_PUBLIC_LIBS})
  endif()
endfunction()

function(qs_program target)
  cmake_parse_arguments(QP "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${QP_SOURCES})
  if(NOT QP_OUTPUT_NAME)
    set(QP_OUTPUT_NAME ${target})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${QP_OUTPUT_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${QS_BIN_DIR})
  if(QP_LIBS)
    target_link_libraries(${target} PRIVATE ${QP_LIBS})
  endif()
endfunction()

function(qs_tests module)
  cmake_parse_arguments(QT "" "DIR" "LIBS" ${ARGN})
  if(NOT QT_DIR)
    set(QT_DIR tests)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${QT_DIR}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(base ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" area ${base})
    string(TOLOWER "${module}.${area}" test_name)
    string(REPLACE "." "_" exe "test_${test_name}")
    add_executable(${exe} ${src})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QS_TEST_BIN_DIR})
    target_link_libraries(${exe} PRIVATE ${QT_LIBS} qs_testmain)
    target_precompile_headers(${exe} REUSE_FROM qs_testpch)
    set_target_properties(${exe} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    add_test(NAME ${test_name} COMMAND ${exe})
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 300)
    if(area MATCHES "_gui$")
      # One virtual display: window tests take turns, so that no window
      # covers another one being pictured.
      set_tests_properties(${test_name} PROPERTIES LABELS gui RESOURCE_LOCK display)
    endif()
  endforeach()
endfunction()
