#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, when missing. With --run, only what
# building and running the program takes; with --package, that and what building and
# checking the Debian package takes; with --windows, what --run installs and what building
# the Windows installer takes; without, what the tests (the virtual machine check too), the
# sanitizer and fuzz builds, the benchmarks, the screenshots, the package and the installer
# take.
set -euo pipefail

PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libsqlite3-dev libpq-dev
          libgtest-dev fonts-liberation)
# Building and checking the Debian package: dpkg-shlibdeps, gzip'd manual pages, the
# desktop entry and metainfo validators, lintian.
PACKAGE_TOOLS=(dpkg-dev desktop-file-utils appstream lintian)
RUN_ONLY=0
[ "${1:-}" = "--run" ] && RUN_ONLY=1
[ "${1:-}" = "--package" ] && RUN_ONLY=1 && PACKAGES+=("${PACKAGE_TOOLS[@]}")
# The Windows programs and their installer (scripts/windows): the cross compiler, GoogleTest's
# sources (the windows preset builds the core's tests with it), what unpacks Debian's Qt and
# SQLite sources and builds them (make for SQLite's amalgamation), NSIS for the installer;
# libssl-dev, whose version (with libpq-dev's) chooses the OpenSSL built for Windows.
WINDOWS_TOOLS=(mingw-w64 googletest dpkg-dev perl make nsis libssl-dev)
[ "${1:-}" = "--windows" ] && RUN_ONLY=1 && PACKAGES+=("${WINDOWS_TOOLS[@]}")
# The virtual machine check on real serial drivers (tests/vm): QEMU, a static busybox for
# the guest, socat for QEMU's monitor socket. The guest's kernel is Debian's too, fetched
# with apt-get download by the test itself (into the build folder), never installed.
VM_TOOLS=(qemu-system-x86 busybox-static socat)
# The workshop tests start a throw-away PostgreSQL 15 server of their own (tests/support/
# pgserver.sh: initdb, pg_ctl, psql; openssl makes its certificates).
WORKSHOP_TOOLS=(postgresql-15 postgresql-client-15 openssl)
[ "$RUN_ONLY" -eq 1 ] || PACKAGES+=(clang libclang-rt-14-dev lld libx11-dev xvfb xauth xdotool x11-utils
                                    imagemagick locales poppler-utils "${PACKAGE_TOOLS[@]}" "${VM_TOOLS[@]}"
                                    "${WINDOWS_TOOLS[@]}" "${WORKSHOP_TOOLS[@]}" wine wine64)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$RUN_ONLY" -eq 0 ] || exit 0

# The virtual machine check downloads the kernel package: the package lists must know it.
if ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq || echo "warning: apt-get update failed; the virtual machine check needs the kernel package" >&2
fi

# A locale with a decimal comma, for the test that readings keep their point.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    if [ -f /etc/locale.gen ]; then
        $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
        $SUDO locale-gen >/dev/null || echo "warning: could not generate de_DE.UTF-8" >&2
    fi
fi
