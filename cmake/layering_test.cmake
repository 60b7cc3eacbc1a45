# The `layering` test: cmake -DQV_SOURCE_DIR=… -DQV_LINKS_FILE=… -P this file.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/layering_rules.cmake)
qv_layering_check(${QV_SOURCE_DIR} ${QV_LINKS_FILE})
message(STATUS "layering: the sources keep the dependency rule")
