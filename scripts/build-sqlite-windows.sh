#!/bin/sh
# Makes SQLite for the Windows programs once: its amalgamation (sqlite3.c, sqlite3.h and
# sqlite3ext.h) from Debian's own sqlite3 source of the installed libsqlite3-dev version, so
# that Windows gets the SQLite (with Debian's fixes) the Linux programs link. Debian has no
# SQLite for mingw-w64; cmake/sqlite-windows.cmake compiles this one into the programs. It
# takes about a minute (most of it fetching and unpacking) and is kept in a cache outside the
# source tree:
#
#   VORLANE_SQLITE_WINDOWS   the folder (default $HOME/.cache/vorlane/sqlite-windows)
#
# Prints the folder on standard output (what it does goes to standard error). Its stamp file
# holds the Debian version it was made from: another installed libsqlite3-dev makes it
# again. Needs deb-src lines (added from /etc/apt/sources.list.d/debian.sources when
# missing), dpkg-dev, gcc and make; tclsh for SQLite's own generator (tcl is installed when
# missing).
set -eu

LIB=$(cd "$(dirname "$0")" && pwd)/lib
OUT=${VORLANE_SQLITE_WINDOWS:-$HOME/.cache/vorlane/sqlite-windows}
STAMP=$OUT/vorlane-sqlite-windows.done
WORK=$OUT.work
NEW=$OUT.new

version=$(dpkg-query -W -f '${Version}' libsqlite3-dev 2>/dev/null || true)
if [ -z "$version" ]; then
    echo "libsqlite3-dev is not installed (scripts/setup-deps.sh installs it): its version" >&2
    echo "chooses the SQLite source for Windows" >&2
    exit 1
fi

# One run at a time: a second run waits for the first and then finds its stamp.
mkdir -p "$(dirname "$OUT")"
exec 9>"$OUT.lock"
if ! flock -n 9; then
    echo "SQLite for Windows is being made in $OUT by another run; waiting for it" >&2
    flock 9
fi

if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$version" ]; then
    echo "$OUT"
    exit 0
fi

echo "=== SQLite for Windows: Debian's sqlite3 $version into $OUT" >&2
# shellcheck source=scripts/lib/debian-src.sh
. "$LIB/debian-src.sh"
vorlane_debian_src "sqlite3=$version"

rm -rf "$WORK" "$NEW"
mkdir -p "$WORK" "$NEW"
cd "$WORK"
# Unpacked with Debian's patches applied.
apt-get source -qq "sqlite3=$version" >&2
for SRC in "$WORK"/sqlite3-*/; do SRC=${SRC%/}; break; done

if [ -f "$SRC/sqlite3.c" ] && [ -f "$SRC/sqlite3.h" ]; then
    AMALG=$SRC
else
    # The full source tree: the amalgamation is made by its own build (a few host tools and
    # Tcl scripts), out of the tree.
    if ! command -v tclsh >/dev/null 2>&1; then
        echo "=== installing tcl (tclsh makes SQLite's amalgamation)" >&2
        SUDO=""
        [ "$(id -u)" -eq 0 ] || SUDO="sudo"
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends tcl >&2
    fi
    mkdir -p "$WORK/build"
    cd "$WORK/build"
    "$SRC/configure" --disable-tcl --disable-readline >configure.log 2>&1 || {
        tail -n 30 configure.log >&2
        echo "SQLite's configure failed (above; all of it in $WORK/build/configure.log)" >&2
        exit 1
    }
    nice -n 10 make -j2 sqlite3.c >make.log 2>&1 || {
        tail -n 30 make.log >&2
        echo "making SQLite's sqlite3.c failed (above; all of it in $WORK/build/make.log)" >&2
        exit 1
    }
    AMALG=$WORK/build
fi

cp "$AMALG/sqlite3.c" "$AMALG/sqlite3.h" "$NEW/"
[ ! -f "$AMALG/sqlite3ext.h" ] || cp "$AMALG/sqlite3ext.h" "$NEW/"
cp "$SRC/debian/copyright" "$NEW/copyright"
echo "$version" >"$NEW/vorlane-sqlite-windows.done"
rm -rf "$OUT"
mv "$NEW" "$OUT"
cd /
rm -rf "$WORK"
echo "=== SQLite $(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$OUT/sqlite3.h") for Windows in $OUT" >&2
echo "$OUT"
