# Checks that a plug-in exports nothing but its entry points.
#
#   cmake -DNM=<nm> -DLIBRARY=<file> -DENTRIES=<name,name...> -P check_exports.cmake
#
# Every defined symbol of the library's dynamic symbol table must be one of
# ENTRIES, with three kinds let through: the linker's own markers (_init,
# _end...), the address sanitizer's marker beside an exported variable
# (__odr_asan.<entry>), and the weak copies of standard-library templates,
# which the standard headers declare with default visibility whatever the
# build says.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ENTRIES "${ENTRIES}")
if(NOT ENTRIES)
  message(FATAL_ERROR "${LIBRARY}: no entry points listed for this plug-in (cmake/exports.cmake)")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(extra "")
foreach(line ${lines})
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    continue()
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  string(REGEX REPLACE "@.*$" "" name "${name}")
  string(REGEX REPLACE "^__odr_asan\\." "" name "${name}")
  if(name IN_LIST ENTRIES OR name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
    continue()
  endif()
  if(kind MATCHES "^[WVu]$" AND name MATCHES "^_Z(T[VISTHW]|GV|TH|TW)?Z?N?K?(St|S[absiod]|9__gnu_cxx)")
    continue()
  endif()
  list(APPEND extra "${name}")
endforeach()
if(extra)
  list(LENGTH extra count)
  list(JOIN extra "\n  " shown)
  message(FATAL_ERROR "${LIBRARY} exports ${count} symbols besides its entry points:\n  ${shown}")
endif()
