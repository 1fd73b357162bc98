# shellcheck shell=bash
# What the checks of the installed window under Wine share (sourced, not run): their
# messages, the wait on a condition, whether a Qt for Windows is there, and the build of the
# installer and the Linux simulator they use. The sourcing script sets CHECK (its name in
# the messages) and ROOT (the repository).

fail() { echo "$CHECK: FAIL: $*" >&2; exit 1; }
ok() { echo "$CHECK: ok: $*"; }

# Waits up to $2 seconds (default 30) for a condition (shell text, evaluated).
wait_for() {
    local tries=$(( ${2:-30} * 10 ))
    for _ in $(seq 1 "$tries"); do
        if eval "$1"; then return 0; fi
        sleep 0.1
    done
    return 1
}

# A complete Qt for Windows (not a build of ours still under way) in $1.
qt_windows_complete() {
    [ -f "$1/bin/Qt6Widgets.dll" ] && [ -f "$1/plugins/platforms/qwindows.dll" ] &&
        { [ ! -f "$1/build.ninja" ] || [ -f "$1/vorlane-qt-windows.done" ]; }
}

# Builds vorlane.exe, vorlane-cli.exe, vorlane-report.exe and the installer with the Qt for Windows in $1, and the
# Linux simulator when it is missing; sets INSTALLER and SIM (absolute paths).
build_installer() {
    export VORLANE_QT_WINDOWS=$1
    if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
        export CMAKE_CXX_COMPILER_LAUNCHER=ccache
    fi
    SIM=${VORLANE_HOST_SIM:-$ROOT/build/dev/sim/vorlane-sim}
    if [ ! -x "$SIM" ]; then
        cmake --preset dev >/dev/null
        nice -n 5 cmake --build --preset dev --target vorlane-sim -j "$(nproc)"
    fi
    cmake --preset windows -DVORLANE_QT_WINDOWS="$1" >/dev/null
    nice -n 5 cmake --build --preset windows --target vorlane vorlane-cli vorlane-report -j "$(nproc)"
    rm -f "$ROOT"/build/windows/vorlane-setup-*.exe
    (cd "$ROOT/build/windows" && cpack >/dev/null)
    INSTALLER=$(ls "$ROOT"/build/windows/vorlane-setup-*.exe)
    ok "built $INSTALLER"
}

# Qt's own FreeType font engine for the programs of the prefix: with the system's engine Wine
# leaves the text of Qt's line edits blank, and it does not pass Linux's QT_QPA_PLATFORM on.
# Set as a user sets a variable on Windows; the program and the installer are unchanged.
# $@: the command that runs a Windows program in the prefix.
choose_freetype_fonts() {
    "$@" reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d windows:fontengine=freetype /f \
        >/dev/null || fail "could not set QT_QPA_PLATFORM in the prefix"
}
