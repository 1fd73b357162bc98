# PostgreSQL's client library for the Windows programs. Debian has no libpq for mingw-w64, so
# scripts/build-libpq-windows.sh cross-builds OpenSSL's and libpq's DLLs once, from Debian's
# own openssl and postgresql-15 sources, into a cache (VORLANE_LIBPQ_WINDOWS, the same
# variable in the environment or here). They are used here as imported DLLs under the names
# Linux's find_package(PostgreSQL) and find_package(OpenSSL) give: target_link_libraries(x
# PRIVATE PostgreSQL::PostgreSQL) is the same on both systems.
#
# The DLLs go beside each program that links them (vorlane_libpq_dlls_beside), and into the
# installer beside vorlane-cli.exe and vorlane.exe (packaging/windows).
#
# Sets VORLANE_HAVE_LIBPQ when the cache is there.
if(DEFINED ENV{VORLANE_LIBPQ_WINDOWS})
  set(vorlane_libpq_default "$ENV{VORLANE_LIBPQ_WINDOWS}")
else()
  set(vorlane_libpq_default "$ENV{HOME}/.cache/vorlane/libpq-windows")
endif()
set(VORLANE_LIBPQ_WINDOWS "${vorlane_libpq_default}" CACHE PATH
    "OpenSSL's and libpq's DLLs for Windows; scripts/build-libpq-windows.sh makes them")

set(VORLANE_HAVE_LIBPQ OFF)
# The stamp is written last: without it the folder is not complete.
set(vorlane_libpq_needs
  bin/libpq.dll bin/libssl-3-x64.dll bin/libcrypto-3-x64.dll
  lib/libpq.dll.a lib/libssl.dll.a lib/libcrypto.dll.a
  include/libpq-fe.h include/openssl/ssl.h vorlane-libpq-windows.done)
set(vorlane_libpq_missing "")
foreach(file ${vorlane_libpq_needs})
  if(NOT EXISTS "${VORLANE_LIBPQ_WINDOWS}/${file}")
    list(APPEND vorlane_libpq_missing ${file})
  endif()
endforeach()

if(vorlane_libpq_missing)
  list(JOIN vorlane_libpq_missing ", " vorlane_libpq_missing)
  message(STATUS "No libpq for Windows in ${VORLANE_LIBPQ_WINDOWS} (no ${vorlane_libpq_missing}): "
                 "what needs PostgreSQL is not built; scripts/build-libpq-windows.sh makes it")
  return()
endif()

# Their headers as system headers: our -Werror builds stay quiet about them.
foreach(lib Crypto SSL)
  string(TOLOWER ${lib} name)
  add_library(OpenSSL::${lib} SHARED IMPORTED GLOBAL)
  set_target_properties(OpenSSL::${lib} PROPERTIES
    IMPORTED_LOCATION "${VORLANE_LIBPQ_WINDOWS}/bin/lib${name}-3-x64.dll"
    IMPORTED_IMPLIB "${VORLANE_LIBPQ_WINDOWS}/lib/lib${name}.dll.a"
    INTERFACE_INCLUDE_DIRECTORIES "${VORLANE_LIBPQ_WINDOWS}/include")
endforeach()
set_target_properties(OpenSSL::SSL PROPERTIES INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
# libpq loads OpenSSL's DLLs itself; linked here too, a program's runtime DLLs
# ($<TARGET_RUNTIME_DLLS>) name all three.
add_library(PostgreSQL::PostgreSQL SHARED IMPORTED GLOBAL)
set_target_properties(PostgreSQL::PostgreSQL PROPERTIES
  IMPORTED_LOCATION "${VORLANE_LIBPQ_WINDOWS}/bin/libpq.dll"
  IMPORTED_IMPLIB "${VORLANE_LIBPQ_WINDOWS}/lib/libpq.dll.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VORLANE_LIBPQ_WINDOWS}/include"
  INTERFACE_LINK_LIBRARIES OpenSSL::SSL)
set(VORLANE_LIBPQ_DLLS
  "${VORLANE_LIBPQ_WINDOWS}/bin/libpq.dll" "${VORLANE_LIBPQ_WINDOWS}/bin/libssl-3-x64.dll"
  "${VORLANE_LIBPQ_WINDOWS}/bin/libcrypto-3-x64.dll")

# Copies libpq's three DLLs beside a program after each link, so that it runs from the build
# folder, under Wine too, as it does installed.
function(vorlane_libpq_dlls_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VORLANE_LIBPQ_DLLS} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

file(STRINGS "${VORLANE_LIBPQ_WINDOWS}/vorlane-libpq-windows.done" vorlane_libpq_made LIMIT_COUNT 2)
list(GET vorlane_libpq_made 1 vorlane_libpq_made)
set(VORLANE_HAVE_LIBPQ ON)
message(STATUS "libpq for Windows from ${VORLANE_LIBPQ_WINDOWS} (${vorlane_libpq_made}; DLLs)")
