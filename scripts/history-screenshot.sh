#!/usr/bin/env bash
# Makes docs/history.png: the "Service History" window against the device simulator, on a
# virtual display (Xvfb). From outside (xdotool), as an operator would: a "Get Values" (Ctrl+V)
# and the port closed ("Device" > "Close COM port": an unidentified visit ends); then Info
# (Ctrl+I: the port opens again, a second visit, identified) and four "Get Values", the middle
# two with "Data" > "Test Gas On/Off" on; then "Data" > "Service History..." and "Open" on the
# newest visit. The picture is taken with ImageMagick's import.
#
#   scripts/history-screenshot.sh [OUTPUT.png]
#
# Builds the dev preset first (scripts/run --build-only). VORLANE_BUILD=<build dir> uses the
# programs of an existing build instead. The picture shows the port by its path, so it is a
# neutral one: the simulator's link /tmp/vorlane-port, the program's files in
# /tmp/vorlane-service/, both the script's own while it runs.
set -euo pipefail
SCRIPT=$(realpath "$0")
NAME=history-screenshot
cd "$(dirname "$SCRIPT")/.."
ROOT=$PWD
source scripts/lib/screenshot-env.sh

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT=$2
    screenshot_start_neutral "$3" "$4"
    replies() { grep -c "R: 03 71" "$LOG" 2>/dev/null || true; }
    values() {
        local before
        before=$(replies)
        xdotool key --clearmodifiers ctrl+v
        wait_for '[ "$(replies)" -gt "$before" ]'
        sleep 0.3
    }
    menu() {  # a menu's letter, then an item's
        xdotool key --clearmodifiers "alt+$1"
        sleep 0.3
        xdotool key --clearmodifiers "$2"
        sleep 0.3
    }
    values
    menu d c  # "Device" > "Close COM port": the first visit ends
    wait_for 'grep -q "COM port closed" "$LOG" 2>/dev/null'
    sleep 1.2  # the second visit starts a second later
    xdotool key --clearmodifiers ctrl+i
    wait_for '[ "$(grep -c "R: " "$LOG")" -ge 2 ]'
    values
    menu a t  # "Test Gas On/Off": on
    values; values
    menu a t  # off
    values
    xdotool key --clearmodifiers alt+a
    sleep 0.3
    xdotool key --clearmodifiers h
    HID=$(xdotool search --sync --onlyvisible --name '^Service History' | head -n 1)
    xdotool windowfocus --sync "$HID"
    sleep 0.3
    xdotool key --clearmodifiers alt+o
    sleep 1  # painted
    screenshot_take "$HID" "$OUT"
    echo "history-screenshot: $OUT"
    exit 0
fi

screenshot_outside 1280x800x24 "$(realpath -m "${1:-docs/history.png}")"
