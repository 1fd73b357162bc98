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
SCRIPT=$(realpath "$0")
NAME=screenshot
cd "$(dirname "$SCRIPT")/.."
ROOT=$PWD
source scripts/lib/screenshot-env.sh

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT=$2
    screenshot_start "$ROOT/build/screenshot-run" "$3" "$4"
    xdotool key --clearmodifiers ctrl+v
    wait_for 'grep -q "R: 03 71" "$LOG" 2>/dev/null'
    sleep 0.5  # the exchange has ended its wait and the labels are painted
    screenshot_take "$WID" "$OUT"
    echo "screenshot: $OUT"
    exit 0
fi

screenshot_outside 800x600x24 "$(realpath -m "${1:-docs/screenshot.png}")"
