# The core's tests as Windows programs (the windows preset), run under Wine by
# scripts/wine-run: each test folder's own program, from the sources its list marks as
# portable (a test that only makes sense on one system says so and is skipped on the other).
# One ctest test per program, so that Wine starts once per program, not once per test.
set(VORLANE_HOST_SIM "${PROJECT_SOURCE_DIR}/build/dev/sim/vorlane-sim" CACHE FILEPATH
    "The Linux vorlane-sim that the Windows link tests talk to (built by the dev preset)")
set(VORLANE_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wine)

add_library(vorlane_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/../support/testsupport.cpp)
target_include_directories(vorlane_testsupport PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vorlane_testsupport PUBLIC vorlane_shell gtest)
target_compile_options(vorlane_testsupport PRIVATE ${VORLANE_WARNINGS})

# The Windows form of vorlane_add_test (tests/support/CMakeLists.txt has the Linux one): only
# programs marked WINDOWS, from their SOURCES, with the program's own libraries and SQLite
# (the Linux test mains and the in-process simulator stay out). SIM: the program runs with the host's
# simulator on a mapped COM port.
function(vorlane_add_test name)
  cmake_parse_arguments(T "WINDOWS;SIM" "" "LABELS;SOURCES;POSIX_SOURCES;LIBS;TIMING" ${ARGN})
  if(NOT T_WINDOWS)
    return()
  endif()
  set(libs "")
  foreach(lib ${T_LIBS})
    if((lib MATCHES "^vorlane_" AND NOT lib MATCHES "^vorlane_(qtmain|sim)$") OR
       lib STREQUAL "SQLite::SQLite3")
      list(APPEND libs ${lib})
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vorlane_testsupport gtest_main ${libs})
  target_compile_options(${name} PRIVATE ${VORLANE_WARNINGS} -O0 -g1)
  set(emulator ${VORLANE_WINE_RUN})
  if(T_SIM)
    list(APPEND emulator --sim ${VORLANE_HOST_SIM})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}"
                        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  if(VORLANE_HAVE_LIBPQ)
    vorlane_libpq_dlls_beside(${name})  # for those that link the workshop's client
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS windows TIMEOUT 300)
  add_dependencies(vorlane_tests ${name})
endfunction()
