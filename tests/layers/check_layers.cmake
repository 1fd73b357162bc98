cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<source tree> -P check_layers.cmake: fails, naming each include the level
# table (cmake/layers.cmake) does not allow.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/layers.cmake)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()
vorlane_check_layers("${ROOT}" bad)
if(bad)
  list(LENGTH bad n)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "${n} include(s) break the folders' levels:\n  ${text}")
endif()
message(STATUS "every include keeps the folders' levels")
