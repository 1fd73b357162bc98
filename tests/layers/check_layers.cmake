cmake_minimum_required(VERSION 3.25)
# cmake -DROOT=<source tree> [-DTABLE=<file>] -P check_layers.cmake: fails, naming each row
# of the level table (cmake/layers.cmake) out of order and each include it does not allow.
# TABLE, a file that sets VORLANE_LAYERS, stands in for the program's table.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/layers.cmake)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> [-DTABLE=<file>] -P check_layers.cmake")
endif()
if(TABLE)
  include("${TABLE}")
endif()
vorlane_check_layers("${ROOT}" bad)
if(bad)
  list(LENGTH bad n)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "${n} row(s) or include(s) break the folders' levels:\n  ${text}")
endif()
message(STATUS "every include keeps the folders' levels")
