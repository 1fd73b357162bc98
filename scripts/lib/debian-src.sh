# shellcheck shell=sh
# Sourced by the scripts that build from Debian's own sources (POSIX sh).
#
# vorlane_debian_src PACKAGE[=VERSION]: makes sure "apt-get source" finds it. When it does
# not, the deb-src lines of /etc/apt/sources.list.d/debian.sources (the same suites) are added
# as /etc/apt/sources.list.d/vorlane-debian-src.sources and the package lists are updated.
# Says what it does on standard error; fails when the source is still not found.
vorlane_debian_src() {
    apt-get source --print-uris "$1" >/dev/null 2>&1 && return 0
    _vds_sudo=""
    [ "$(id -u)" -eq 0 ] || _vds_sudo="sudo"
    _vds_list=/etc/apt/sources.list.d/vorlane-debian-src.sources
    if [ ! -f "$_vds_list" ]; then
        if [ ! -f /etc/apt/sources.list.d/debian.sources ]; then
            echo "no deb-src line finds $1, and there is no /etc/apt/sources.list.d/debian.sources" >&2
            echo "to make them from: add one for the installed suite and run apt-get update" >&2
            return 1
        fi
        echo "=== adding the deb-src lines of /etc/apt/sources.list.d/debian.sources" >&2
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $_vds_sudo tee "$_vds_list" >/dev/null
    fi
    # The lines were there, but the lists may not know this version yet.
    $_vds_sudo apt-get update -qq >&2
    if ! apt-get source --print-uris "$1" >/dev/null 2>&1; then
        echo "apt-get source finds no $1, even with the deb-src lines of $_vds_list" >&2
        return 1
    fi
}
