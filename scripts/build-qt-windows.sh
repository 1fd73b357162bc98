#!/bin/sh
# Builds Qt for 64-bit Windows once, from Debian's own qt6-base source, with mingw-w64.
# Debian ships no Qt for Windows, and the window needs only Core, Gui, Widgets, the Windows
# platform plugin and a style, so only those are built. The build takes about an hour on two
# cores, so it goes into a cache outside the source tree and is kept:
#
#   VORLANE_QT_WINDOWS   the Qt for Windows (default $HOME/.cache/vorlane/qt-windows); point it
#                        at an existing one to skip this build
#   VORLANE_QT_JOBS      parallel jobs (default 2)
#
# The Qt is used where it was built (its build directory is its prefix), so nothing is
# installed and an interrupted build resumes where it stopped. Needs: deb-src lines for the
# suite the installed Qt comes from (the host tools moc, uic and rcc are the installed ones),
# dpkg-dev, mingw-w64, cmake, ninja, perl.
set -eu

QT=${VORLANE_QT_WINDOWS:-$HOME/.cache/vorlane/qt-windows}
JOBS=${VORLANE_QT_JOBS:-2}
SRCROOT=$QT-src
STAMP=$QT/vorlane-qt-windows.done
MINGW=x86_64-w64-mingw32

# One build at a time: a second run waits for the first and then finds its stamp.
mkdir -p "$(dirname "$QT")"
exec 9>"$QT.lock"
if ! flock -n 9; then
    echo "Qt for Windows is being built in $QT by another run; waiting for it"
    flock 9
fi

if [ -f "$STAMP" ]; then
    echo "Qt for Windows is already built in $QT"
    exit 0
fi

hostver=$(dpkg-query -W -f '${Version}' qt6-base-dev 2>/dev/null || true)
if [ -z "$hostver" ]; then
    echo "qt6-base-dev is not installed: its host tools build Qt for Windows" >&2
    exit 1
fi

# Debian's source of exactly the installed Qt, so that host tools and libraries agree.
mkdir -p "$SRCROOT"
cd "$SRCROOT"
if ! ls -d qt6-base-*/ >/dev/null 2>&1; then
    if ! apt-get source "qt6-base=$hostver"; then
        echo "apt-get source qt6-base failed: add a deb-src line for the suite of the" >&2
        echo "installed Qt (e.g. /etc/apt/sources.list.d/debian-src.sources) and apt-get update" >&2
        exit 1
    fi
fi
SRC=$(ls -d "$SRCROOT"/qt6-base-*/ | head -n 1)
SRC=${SRC%/}

# Shared libraries, so no -static here (unlike the programs' own toolchain).
cat >"$SRCROOT/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $MINGW-gcc-posix)
set(CMAKE_CXX_COMPILER $MINGW-g++-posix)
set(CMAKE_RC_COMPILER $MINGW-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$MINGW)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

launcher=
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi

mkdir -p "$QT"
cd "$QT"
if [ ! -f build.ninja ]; then
    # Debian's repack leaves out the tablet library's headers (src/3rdparty/wintab), so tablet
    # events are off; this changes QtGui's configuration, so it is set before the first build.
    # shellcheck disable=SC2086
    "$SRC/configure" -prefix "$QT" \
        -xplatform win32-g++ -qt-host-path /usr \
        -release -shared -nomake tests -nomake examples \
        -no-opengl -no-dbus -no-icu -no-zstd \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -no-feature-sql -no-feature-network -no-feature-testlib -no-feature-tabletevent \
        -- -DCMAKE_TOOLCHAIN_FILE="$SRCROOT/toolchain.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake $launcher
fi

# Only what the window loads: the three modules, WinMain's entry point, the platform plugin
# and the native style.
nice -n 19 cmake --build . --parallel "$JOBS" --target \
    Widgets EntryPointImplementation QWindowsIntegrationPlugin QWindowsVistaStylePlugin

touch "$STAMP"
echo "Qt for Windows built in $QT"
