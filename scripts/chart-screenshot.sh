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
SCRIPT=$(realpath "$0")
NAME=chart-screenshot
cd "$(dirname "$SCRIPT")/.."
ROOT=$PWD
source scripts/lib/screenshot-env.sh

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT=$2 SECONDS_=$5
    screenshot_start "$ROOT/build/chart-screenshot-run" "$3" "$4"
    CSV=$RUNDIR/vorlane-readings.csv
    rows() { { wc -l < "$CSV"; } 2>/dev/null || echo 0; }  # none before the first reading
    end=$((SECONDS + SECONDS_))
    while [ "$SECONDS" -lt "$end" ]; do
        before=$(rows)
        xdotool key --clearmodifiers ctrl+v
        wait_for '[ "$(rows)" -gt "$before" ]'
        sleep 0.8
    done
    xdotool key --clearmodifiers ctrl+g
    CID=$(xdotool search --sync --onlyvisible --name '^Readings Chart' | head -n 1)
    sleep 1  # painted
    screenshot_take "$CID" "$OUT"
    echo "chart-screenshot: $OUT ($(($(wc -l < "$CSV") - 1)) readings)"
    exit 0
fi

screenshot_outside 1280x720x24 "$(realpath -m "${1:-docs/chart.png}")" "${2:-60}"
