# Runs the layering check over a small tree that breaks each rule once, and
# checks that every break is reported and nothing else is:
#   cmake -DQV_SOURCE_DIR=<project> -P this file
cmake_minimum_required(VERSION 3.16)
set(fixture ${CMAKE_CURRENT_LIST_DIR}/fixture)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DQV_SOURCE_DIR=${fixture} -DQV_LINKS_FILE=${CMAKE_CURRENT_LIST_DIR}/links.cmake
          -P ${QV_SOURCE_DIR}/cmake/layering_test.cmake
  RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(code EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the rule:\n${out}${err}")
endif()
# CMake folds long messages; compare without line breaks.
string(REGEX REPLACE "[ \n]+" " " err "${err}")
set(expected
  "core/quoted.cpp: core may not include pdf"
  "core/angled.cpp: core may not include geometry"
  "pdf/entry_header.cpp: pdf includes the entry's header"
  "svg/relative.cpp: svg may not include image"
  "mods/alpha/alpha.cpp: module alpha includes mods/beta's folder"
  "mods/alpha/alpha.cpp: names module beta as a string"
  "mods/alpha/alpha.cpp: qv_mod_alpha includes production piece piece"
  "production/piece/piece.cpp: production/piece may not include production/other"
  "qv_core links qv_pdf: core links only platform below it"
  "qv_mod_alpha links qv_mod_beta: a module links no other module's library"
  "qv_production_piece links qv_mod_alpha: a production piece links no module")
foreach(line IN LISTS expected)
  string(FIND "${err}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${line}\n--- the check said:\n${err}")
  endif()
endforeach()
string(FIND "${err}" "names module alpha" own)
if(NOT own EQUAL -1)
  message(FATAL_ERROR "a module's own name was reported:\n${err}")
endif()
