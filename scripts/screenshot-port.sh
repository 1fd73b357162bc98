#!/usr/bin/env bash
# Makes docs/port-dialog.png: "Device" > "Port..." chosen in the program running against the
# device simulator on a virtual display (Xvfb), opened with the mouse and the keyboard from
# outside (xdotool), as an operator would; the picture is taken with ImageMagick's import.
#
#   scripts/screenshot-port.sh [OUTPUT.png]
#
# Builds the dev preset first (scripts/run --build-only). VORLANE_BUILD=<build dir> uses the
# programs of an existing build instead. The dialog shows the port and the files by their
# paths, so they are neutral ones a reader could have too, not this machine's: the simulator's
# link /tmp/vorlane-port and the program's files in /tmp/vorlane-service/, both the script's
# own while it runs (it stops if another program has the link).
set -euo pipefail
SCRIPT=$(realpath "$0")
NAME=screenshot
cd "$(dirname "$SCRIPT")/.."
ROOT=$PWD
source scripts/lib/screenshot-env.sh

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT=$2
    screenshot_start_neutral "$3" "$4" baud=19200
    # Alt+D opens "Device"; T chooses its last item, "Port...".
    xdotool key --clearmodifiers alt+d
    sleep 0.5
    xdotool key t
    DID=$(xdotool search --sync --onlyvisible --name '^Port$' | head -n 1)
    sleep 0.5  # painted
    screenshot_take "$DID" "$OUT"
    echo "screenshot: $OUT"
    exit 0
fi

screenshot_outside 800x600x24 "$(realpath -m "${1:-docs/port-dialog.png}")"
