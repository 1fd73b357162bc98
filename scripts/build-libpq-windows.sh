#!/bin/sh
# Makes PostgreSQL's client library for the Windows programs once: OpenSSL's and libpq's DLLs
# (libcrypto-3-x64.dll, libssl-3-x64.dll, libpq.dll) with their headers and import libraries,
# cross-built with mingw-w64 from Debian's own openssl and postgresql-15 source packages, so
# that Windows talks to the workshop server with the libpq (and TLS) the Linux programs link.
# Debian has no libpq for mingw-w64; cmake/libpq-windows.cmake finds this one. It is kept in a
# cache outside the source tree:
#
#   VORLANE_LIBPQ_WINDOWS          the folder (default $HOME/.cache/vorlane/libpq-windows)
#   VORLANE_LIBPQ_WINDOWS_ARCHIVE  an archive this script packed (--pack) to unpack into the
#                                  folder instead of building; checked against the SHA256SUMS
#                                  beside it
#   VORLANE_LIBPQ_JOBS             parallel jobs (default: the number of processors)
#
#   build-libpq-windows.sh                  makes the folder when missing; prints it
#   build-libpq-windows.sh --pack FILE.tar.xz
#                                           then packs it into FILE.tar.xz, with SHA256SUMS, a
#                                           README.md and unpack.sh beside it
#
# What it does goes to standard error. The folder's stamp file names the installed libssl-dev
# and libpq-dev versions it was made for (their source when apt still offers it, else the
# newest source of the same upstream series): once made, another run does nothing until those
# change. Making it takes a while (see docs/windows.md), most of it OpenSSL. Needs deb-src
# lines (added from /etc/apt/sources.list.d/debian.sources when missing), dpkg-dev, perl,
# make and mingw-w64.
set -eu

LIB=$(cd "$(dirname "$0")" && pwd)/lib
OUT=${VORLANE_LIBPQ_WINDOWS:-$HOME/.cache/vorlane/libpq-windows}
STAMP=$OUT/vorlane-libpq-windows.done
WORK=$OUT.work
NEW=$OUT.new
JOBS=${VORLANE_LIBPQ_JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32

PACK=""
case "${1:-}" in
"") ;;
--pack)
    PACK=${2:?"usage: build-libpq-windows.sh [--pack FILE.tar.xz]"}
    case "$PACK" in
    *.tar.xz) ;;
    *)
        echo "--pack wants a FILE.tar.xz, not $PACK" >&2
        exit 2
        ;;
    esac
    ;;
*)
    echo "usage: build-libpq-windows.sh [--pack FILE.tar.xz]" >&2
    exit 2
    ;;
esac

installed() {
    dpkg-query -W -f '${Version}' "$1" 2>/dev/null || true
}
ssl_dev=$(installed libssl-dev)
pq_dev=$(installed libpq-dev)
if [ -z "$ssl_dev" ] || [ -z "$pq_dev" ]; then
    echo "libssl-dev and libpq-dev are not both installed (scripts/setup-deps.sh installs them):" >&2
    echo "their versions choose the OpenSSL and libpq sources for Windows" >&2
    exit 1
fi
key="libssl-dev=$ssl_dev libpq-dev=$pq_dev"

pack() {
    # A relocatable archive: the folder's files hold no path of this machine.
    mkdir -p "$(dirname "$PACK")"
    dest=$(cd "$(dirname "$PACK")" && pwd)
    name=$(basename "$PACK")
    echo "=== packing $OUT into $dest/$name" >&2
    tar -C "$(dirname "$OUT")" --transform "s|^$(basename "$OUT")|libpq-windows|" \
        --owner=0 --group=0 --numeric-owner --sort=name -cJf "$dest/$name" "$(basename "$OUT")"
    (cd "$dest" && sha256sum "$name" >SHA256SUMS)
    cp "$LIB/libpq-windows-unpack.sh" "$dest/unpack.sh"
    chmod +x "$dest/unpack.sh"
    sed -e "s|@ARCHIVE@|$name|g" -e "s|@MADE@|$(sed -n 2p "$STAMP")|" \
        "$LIB/libpq-windows-README.md" >"$dest/README.md"
    echo "=== $dest: $name, SHA256SUMS, README.md, unpack.sh" >&2
}

# One run at a time: a second run waits for the first and then finds its stamp.
mkdir -p "$(dirname "$OUT")"
exec 9>"$OUT.lock"
if ! flock -n 9; then
    echo "libpq for Windows is being made in $OUT by another run; waiting for it" >&2
    flock 9
fi

if [ -f "$STAMP" ] && [ "$(head -n 1 "$STAMP")" = "$key" ]; then
    [ -z "$PACK" ] || pack
    echo "$OUT"
    exit 0
fi

if [ -n "${VORLANE_LIBPQ_WINDOWS_ARCHIVE:-}" ]; then
    # A packed one instead of building: checked, unpacked, and used whatever versions it was
    # made for (its stamp says which).
    archive=$VORLANE_LIBPQ_WINDOWS_ARCHIVE
    sums=$(dirname "$archive")/SHA256SUMS
    if [ ! -f "$archive" ] || [ ! -f "$sums" ]; then
        echo "VORLANE_LIBPQ_WINDOWS_ARCHIVE: no $archive or no SHA256SUMS beside it" >&2
        exit 1
    fi
    if ! (cd "$(dirname "$archive")" && grep " [* ]\{0,1\}$(basename "$archive")\$" SHA256SUMS |
        sha256sum -c --quiet --strict -) >&2; then
        echo "VORLANE_LIBPQ_WINDOWS_ARCHIVE: $archive does not match its SHA256SUMS" >&2
        exit 1
    fi
    rm -rf "$NEW" "$WORK"
    mkdir -p "$WORK"
    tar -xJf "$archive" -C "$WORK"
    if [ ! -f "$WORK/libpq-windows/vorlane-libpq-windows.done" ]; then
        echo "VORLANE_LIBPQ_WINDOWS_ARCHIVE: $archive holds no libpq-windows/ this script packed" >&2
        exit 1
    fi
    mv "$WORK/libpq-windows" "$NEW"
    rm -rf "$OUT" "$WORK"
    mv "$NEW" "$OUT"
    echo "=== libpq for Windows from $archive in $OUT: $(sed -n 2p "$OUT/vorlane-libpq-windows.done")" >&2
    echo "$OUT"
    exit 0
fi

# shellcheck source=scripts/lib/debian-src.sh
. "$LIB/debian-src.sh"

# The installed version's source when apt offers it; else the newest of the same upstream
# series that can be fetched (security updates replace the older ones in the archive, and a
# mirror may lag behind the package lists).
source_versions() { # PACKAGE INSTALLED-VERSION: the candidates, best first
    upstream=${2%%-*}
    series=${upstream%.*}
    {
        echo "$2"
        apt-cache showsrc "$1" | sed -n 's/^Version: //p' | while read -r v; do
            case "$v" in "$series".*) echo "$v" ;; esac
        done | sort -Vr
    } | awk '!seen[$0]++'
}
fetch() { # PACKAGE INSTALLED-VERSION: unpacks the source into the current folder, says its version
    for v in $(source_versions "$1" "$2"); do
        apt-get source --print-uris "$1=$v" >/dev/null 2>&1 || continue
        # Unpacked with Debian's patches applied.
        if apt-get source -qq "$1=$v" >"$WORK/fetch.log" 2>&1; then
            echo "$v"
            return
        fi
        echo "(apt-get source $1=$v failed: $(grep '^E:' "$WORK/fetch.log" | head -n 1))" >&2
        rm -rf "$WORK/$1"[-_]*
    done
    echo "apt-get source fetches no $1 of the ${2%%-*} series" >&2
    return 1
}
vorlane_debian_src openssl
vorlane_debian_src postgresql-15

rm -rf "$WORK" "$NEW"
mkdir -p "$WORK" "$NEW/bin" "$NEW/lib" "$NEW/include"
cd "$WORK"
ssl_src=$(fetch openssl "$ssl_dev")
pq_src=$(fetch postgresql-15 "$pq_dev")
echo "=== libpq for Windows: Debian's openssl $ssl_src and postgresql-15 $pq_src into $OUT" >&2
for SSL in "$WORK"/openssl-*/; do SSL=${SSL%/}; break; done
for PQ in "$WORK"/postgresql-15-*/; do PQ=${PQ%/}; break; done

fail() { # LOG WHAT
    tail -n 30 "$1" >&2
    echo "$2 failed (above; all of it in $1)" >&2
    exit 1
}

# OpenSSL: its libraries only (no programs, tests or manual pages). The folders it would read
# its configuration, engines and modules from are a Windows administrator's (an ordinary user
# can make C:\ssl, or a "//lib" that is a network name).
echo "=== OpenSSL: configure and build its libraries (-j$JOBS)" >&2
cd "$SSL"
./Configure mingw64 --cross-compile-prefix=$HOST- "--prefix=C:/Program Files/OpenSSL" \
    --openssldir=ssl --libdir=lib shared no-tests \
    >"$WORK/openssl-configure.log" 2>&1 || fail "$WORK/openssl-configure.log" "OpenSSL's Configure"
nice -n 10 make -j"$JOBS" build_libs >"$WORK/openssl-make.log" 2>&1 ||
    fail "$WORK/openssl-make.log" "building OpenSSL"
cp libcrypto-3-x64.dll libssl-3-x64.dll "$NEW/bin/"
cp libcrypto.dll.a libssl.dll.a "$NEW/lib/"
mkdir -p "$NEW/include/openssl"
cp include/openssl/*.h "$NEW/include/openssl/"

# libpq against it, with only what it links of src/port and src/common (their libraries for
# programs and for shared libraries; the server's third kind is not needed), after the
# headers the build generates.
echo "=== libpq: configure and build (-j$JOBS)" >&2
cd "$PQ"
./configure --host=$HOST --with-ssl=openssl --without-readline --without-zlib --without-icu \
    --without-llvm --without-gssapi --without-ldap \
    --with-includes="$NEW/include" --with-libraries="$NEW/lib" \
    >"$WORK/libpq-configure.log" 2>&1 || fail "$WORK/libpq-configure.log" "PostgreSQL's configure"
{
    nice -n 10 make -j"$JOBS" -C src/backend generated-headers &&
        nice -n 10 make -j"$JOBS" -C src/port libpgport.a libpgport_shlib.a &&
        nice -n 10 make -j"$JOBS" -C src/common libpgcommon.a libpgcommon_shlib.a &&
        nice -n 10 make -j"$JOBS" -C src/interfaces/libpq SHLIB_PREREQS=submake-generated-headers
} >"$WORK/libpq-make.log" 2>&1 || fail "$WORK/libpq-make.log" "building libpq"
cp src/interfaces/libpq/libpq.dll "$NEW/bin/"
cp src/interfaces/libpq/libpq.a "$NEW/lib/libpq.dll.a"
cp src/interfaces/libpq/libpq-fe.h src/interfaces/libpq/libpq-events.h \
    src/include/postgres_ext.h src/include/pg_config_ext.h "$NEW/include/"

# Smaller DLLs: no debugging symbols.
$HOST-strip --strip-unneeded "$NEW"/bin/*.dll
mkdir -p "$NEW/licenses"
cp "$SSL/debian/copyright" "$NEW/licenses/openssl-copyright"
cp "$SSL/LICENSE.txt" "$NEW/licenses/openssl-LICENSE.txt"
cp "$PQ/debian/copyright" "$NEW/licenses/postgresql-copyright"
cp "$PQ/COPYRIGHT" "$NEW/licenses/postgresql-COPYRIGHT"
printf '%s\n%s\n' "$key" "openssl $ssl_src, postgresql-15 $pq_src" >"$NEW/vorlane-libpq-windows.done"
rm -rf "$OUT"
mv "$NEW" "$OUT"
cd /
rm -rf "$WORK"
echo "=== libpq for Windows in $OUT: openssl $ssl_src, postgresql-15 $pq_src" >&2
[ -z "$PACK" ] || pack
echo "$OUT"
