#!/usr/bin/env bash
# Makes docs/port-dialog.png: "Device" > "Port..." chosen in the program running against the
# device simulator on a virtual display (Xvfb), opened with the mouse and the keyboard from
# outside (xdotool), as an operator would; the picture is taken with ImageMagick's import.
#
#   scripts/screenshot-port.sh [OUTPUT.png]
#
# Builds the dev preset first (scripts/run --build-only). VORLANE_BUILD=<build dir> uses the
# programs of an existing build instead. Works in build/port-screenshot-run/, which it owns.
set -euo pipefail
SCRIPT=$(realpath "$0")
NAME=screenshot
cd "$(dirname "$SCRIPT")/.."
ROOT=$PWD
source scripts/lib/screenshot-env.sh

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT=$2
    screenshot_start "$ROOT/build/port-screenshot-run" "$3" "$4" baud=19200
    # "Device" is the second menu of the bar; "Port..." its third item.
    xdotool mousemove --window "$WID" 75 10 click 1
    sleep 0.5
    xdotool key Down Down Down Return
    DID=$(xdotool search --sync --onlyvisible --name '^Port$' | head -n 1)
    sleep 0.5  # painted
    screenshot_take "$DID" "$OUT"
    echo "screenshot: $OUT"
    exit 0
fi

screenshot_outside 800x600x24 "$(realpath -m "${1:-docs/port-dialog.png}")"
