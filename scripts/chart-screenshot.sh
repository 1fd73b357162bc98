#!/usr/bin/env bash
# Makes docs/chart.png: the "Readings Chart" window beside the main window, against the
# device simulator, on a virtual display (Xvfb). "Get Values" is pressed from outside
# (xdotool) about once a second for a while, then Ctrl+G opens the chart; the picture is
# taken with ImageMagick's import.
#
#   scripts/chart-screenshot.sh [OUTPUT.png] [SECONDS]
#
# Builds the dev preset first (scripts/run --build-only). VORLANE_BUILD=<build dir> uses the
# programs of an existing build instead. Works in build/chart-screenshot-run/, which it owns.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT=$2 PROGRAM=$3 SIMULATOR=$4 SECONDS_=$5
    RUNDIR=$ROOT/build/chart-screenshot-run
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

    wait_for() {
        for _ in $(seq 1 100); do
            if eval "$1"; then return 0; fi
            sleep 0.1
        done
        echo "chart-screenshot: timed out waiting for: $1" >&2
        return 1
    }
    wait_for '[ -e "$PORT" ]'

    "$RUNDIR/vorlane" &
    PROG_PID=$!
    WID=$(xdotool search --sync --onlyvisible --name '^Vorlane' | head -n 1)
    xdotool windowfocus --sync "$WID"
    wait_for 'grep -q "COM port opened" "$LOG" 2>/dev/null'
    CSV=$RUNDIR/vorlane-readings.csv
    end=$((SECONDS + SECONDS_))
    while [ "$SECONDS" -lt "$end" ]; do
        before=$(wc -l < "$CSV" 2>/dev/null || echo 0)
        xdotool key --clearmodifiers ctrl+v
        wait_for '[ "$(wc -l < "$CSV" 2>/dev/null || echo 0)" -gt "$before" ]'
        sleep 0.8
    done
    xdotool key --clearmodifiers ctrl+g
    CID=$(xdotool search --sync --onlyvisible --name '^Readings Chart' | head -n 1)
    sleep 1  # painted
    mkdir -p "$(dirname "$OUT")"
    import -window "$CID" "$OUT"
    echo "chart-screenshot: $OUT ($(($(wc -l < "$CSV") - 1)) readings)"
    exit 0
fi

OUT=$(realpath -m "${1:-docs/chart.png}")
SECS=${2:-60}

bash "$(dirname "$0")/setup-deps.sh"

if [ -n "${VORLANE_BUILD:-}" ]; then
    BUILD=$(realpath "$VORLANE_BUILD")
else
    scripts/run --build-only
    BUILD=$ROOT/build/dev
fi

unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x720x24" \
    bash "$0" --in-xvfb "$OUT" "$BUILD/app/vorlane" "$BUILD/sim/vorlane-sim" "$SECS"
