#!/usr/bin/env bash
# Makes docs/screenshot.png: the main window after "Get Values", against the device
# simulator, on a virtual display (Xvfb). The keystroke comes from outside (xdotool), as an
# operator's would; the picture is taken with ImageMagick's import.
#
#   scripts/screenshot.sh [OUTPUT.png]
#
# Builds the dev preset first (scripts/run --build-only). VORLANE_BUILD=<build dir> uses the
# programs of an existing build instead. Works in build/screenshot-run/, which it owns.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT=$2 PROGRAM=$3 SIMULATOR=$4
    RUNDIR=$ROOT/build/screenshot-run
    PORT=$RUNDIR/ttyVORLANE
    LOG=$RUNDIR/vorlane.log
    rm -rf "$RUNDIR"
    mkdir -p "$RUNDIR"
    ln -s "$PROGRAM" "$RUNDIR/vorlane"
    printf '[init]\nport=%s\nAutoOpen=1\n' "$PORT" > "$RUNDIR/vorlane.ini"

    "$SIMULATOR" --link "$PORT" --quiet >/dev/null &
    SIM_PID=$!
    PROG_PID=
    cleanup() {
        [ -z "$PROG_PID" ] || kill "$PROG_PID" 2>/dev/null || true
        kill "$SIM_PID" 2>/dev/null || true
        wait 2>/dev/null || true
    }
    trap cleanup EXIT

    # Waits up to 10 s for a condition.
    wait_for() {
        for _ in $(seq 1 100); do
            if eval "$1"; then return 0; fi
            sleep 0.1
        done
        echo "screenshot: timed out waiting for: $1" >&2
        return 1
    }
    wait_for '[ -e "$PORT" ]'

    "$RUNDIR/vorlane" &
    PROG_PID=$!
    WID=$(xdotool search --sync --onlyvisible --name '^Vorlane' | head -n 1)
    # The port opens as the window shows (AutoOpen is set). No window manager here: give the
    # window the focus, so that the keystroke reaches it.
    wait_for 'grep -q "COM port opened" "$LOG" 2>/dev/null'
    xdotool windowfocus --sync "$WID"
    xdotool key --clearmodifiers ctrl+v
    wait_for 'grep -q "R: 03 71" "$LOG" 2>/dev/null'
    sleep 0.5  # the exchange has ended its wait and the labels are painted
    mkdir -p "$(dirname "$OUT")"
    import -window "$WID" "$OUT"
    echo "screenshot: $OUT"
    exit 0
fi

OUT=$(realpath -m "${1:-docs/screenshot.png}")

# What the virtual display, the keystroke and the picture need.
bash "$(dirname "$0")/setup-deps.sh"

if [ -n "${VORLANE_BUILD:-}" ]; then
    BUILD=$(realpath "$VORLANE_BUILD")
else
    scripts/run --build-only
    BUILD=$ROOT/build/dev
fi

unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 800x600x24" \
    bash "$0" --in-xvfb "$OUT" "$BUILD/app/vorlane" "$BUILD/sim/vorlane-sim"
