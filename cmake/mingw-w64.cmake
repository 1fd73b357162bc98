# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# has std::thread). The programs are linked statically, so that a built .exe runs on its
# own (and under Wine) without the compiler's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORLANE_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VORLANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLANE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORLANE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
