# SQLite for the Windows programs. Debian has no SQLite for mingw-w64, so
# scripts/build-sqlite-windows.sh makes SQLite's amalgamation (sqlite3.c, sqlite3.h) once, from
# Debian's own sqlite3 source of the installed libsqlite3-dev version, into a cache
# (VORLANE_SQLITE_WINDOWS, the same variable in the environment or here). It is compiled here
# into a static library, so the programs carry it and the installer has no DLL more to ship,
# under the name Linux's find_package(SQLite3) gives: target_link_libraries(x PRIVATE
# SQLite::SQLite3) is the same on both systems.
#
# Sets VORLANE_HAVE_SQLITE when the amalgamation is there.
if(DEFINED ENV{VORLANE_SQLITE_WINDOWS})
  set(vorlane_sqlite_default "$ENV{VORLANE_SQLITE_WINDOWS}")
else()
  set(vorlane_sqlite_default "$ENV{HOME}/.cache/vorlane/sqlite-windows")
endif()
set(VORLANE_SQLITE_WINDOWS "${vorlane_sqlite_default}" CACHE PATH
    "SQLite's amalgamation for Windows; scripts/build-sqlite-windows.sh makes it")

set(VORLANE_HAVE_SQLITE OFF)
# The stamp is written last: without it the folder is not complete.
set(vorlane_sqlite_needs sqlite3.c sqlite3.h vorlane-sqlite-windows.done)
set(vorlane_sqlite_missing "")
foreach(file ${vorlane_sqlite_needs})
  if(NOT EXISTS "${VORLANE_SQLITE_WINDOWS}/${file}")
    list(APPEND vorlane_sqlite_missing ${file})
  endif()
endforeach()

if(vorlane_sqlite_missing)
  list(JOIN vorlane_sqlite_missing ", " vorlane_sqlite_missing)
  message(STATUS "No SQLite for Windows in ${VORLANE_SQLITE_WINDOWS} (no ${vorlane_sqlite_missing}): "
                 "what needs SQLite is not built; scripts/build-sqlite-windows.sh makes it "
                 "(in a minute or two)")
  return()
endif()

enable_language(C)
add_library(vorlane_sqlite3 STATIC "${VORLANE_SQLITE_WINDOWS}/sqlite3.c")
# Its header as a system header: our -Werror builds stay quiet about it.
target_include_directories(vorlane_sqlite3 SYSTEM PUBLIC "${VORLANE_SQLITE_WINDOWS}")
# Safe from several threads; WAL's commits synced at checkpoints only; no extensions loaded
# from DLLs; double-quoted strings are names only, never string literals. Then what Debian's
# Linux library has that changes what SQL does, so that a query means the same on both
# systems: the math functions, recursive triggers, LIKE not matching blobs, URI file names,
# as many parameters. (Debian's library keeps WAL's full sync and double-quoted strings:
# code that wants the same on both says so itself, PRAGMA synchronous and
# SQLITE_DBCONFIG_DQS_DML/DDL.)
target_compile_definitions(vorlane_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_DEFAULT_WAL_SYNCHRONOUS=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
  SQLITE_ENABLE_MATH_FUNCTIONS SQLITE_DEFAULT_RECURSIVE_TRIGGERS=1 SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_USE_URI=1 SQLITE_MAX_VARIABLE_NUMBER=250000)
# Not our code: none of our warnings (nor -Werror). The compiler cache, when the C++ has one.
if(CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  set_target_properties(vorlane_sqlite3 PROPERTIES C_COMPILER_LAUNCHER "${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
add_library(SQLite::SQLite3 ALIAS vorlane_sqlite3)

file(STRINGS "${VORLANE_SQLITE_WINDOWS}/sqlite3.h" vorlane_sqlite_version
     REGEX "^#define SQLITE_VERSION +\"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" vorlane_sqlite_version "${vorlane_sqlite_version}")
set(VORLANE_HAVE_SQLITE ON)
message(STATUS "SQLite ${vorlane_sqlite_version} for Windows from ${VORLANE_SQLITE_WINDOWS} (linked statically)")
