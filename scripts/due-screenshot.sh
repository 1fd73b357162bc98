#!/usr/bin/env bash
# Makes docs/serial.png and docs/due.png: the "Serial Number" window and the "Due" window
# against the device simulator, on a virtual display (Xvfb). A workshop's past first: five
# devices recorded by vorlane-cli against simulators of their own (each with its Info
# text), their serials, verdicts, intervals and dates then set in the records file with
# sqlite3, as months of service would have left them. Then from outside (xdotool), as a
# technician would: Info (Ctrl+I: a visit begins), "Data" > "Serial Number..." with the
# device's serial typed (the first picture, before Enter), Enter, and "Data" > "Due..." (the
# second). The pictures are taken with ImageMagick's import.
#
#   scripts/due-screenshot.sh [SERIAL.png [DUE.png]]
#
# Builds the dev preset first (scripts/run --build-only). VORLANE_BUILD=<build dir> uses the
# programs of an existing build instead. The program's files are in /tmp/vorlane-service/,
# the simulator's link /tmp/vorlane-port, both the script's own while it runs.
set -euo pipefail
SCRIPT=$(realpath "$0")
NAME=due-screenshot
cd "$(dirname "$SCRIPT")/.."
ROOT=$PWD
source scripts/lib/screenshot-env.sh

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT_SERIAL=$2
    OUT_DUE=$5
    SIMULATOR=$4
    CLI=$(dirname "$3")/vorlane-cli
    screenshot_start_neutral "$3" "$4"
    RECORDS=$RUNDIR/vorlane-records.db
    now=$(date +%s)
    # identity, serial, days ago, verdict (1 pass, 2 fail), interval (0: the default)
    while IFS='|' read -r info serial ago verdict interval; do
        "$SIMULATOR" --link "$RUNDIR/ttySEED" --info "$info" --quiet >/dev/null 2>&1 &
        seed=$!
        wait_for '[ -e "$RUNDIR/ttySEED" ]'
        "$CLI" --port "$RUNDIR/ttySEED" --records "$RECORDS" --identify values >/dev/null
        kill "$seed"
        wait "$seed" 2>/dev/null || true
        at=$((now - ago * 86400))
        sqlite3 "$RECORDS" "UPDATE visits SET label = '$serial', verdict = $verdict,
            interval_days = $interval, started = $at, ended = $at + 900, bench = 'bench-2'
            WHERE id = (SELECT max(id) FROM visits)"
    done <<'DEVICES'
GS7 rev3|GS7-10211|203|1|0
GS7 rev3|GS7-10388|170|1|0
LPG-9 rev1|L9-00417|95|1|90
GS7 rev4|GS7-10502|12|2|0
GS7 rev3||40|1|0
DEVICES
    xdotool key --clearmodifiers ctrl+i
    wait_for 'grep -q "R: " "$LOG"'
    sleep 0.3
    xdotool key --clearmodifiers alt+a
    sleep 0.3
    xdotool key --clearmodifiers n
    SID=$(xdotool search --sync --onlyvisible --name '^Serial Number' | head -n 1)
    xdotool windowfocus --sync "$SID"
    xdotool type --delay 40 "GS7-10388"
    sleep 0.5  # painted
    screenshot_take "$SID" "$OUT_SERIAL"
    xdotool key --clearmodifiers Return
    wait_for 'grep -q "Serial number GS7-10388" "$LOG"'
    xdotool windowfocus --sync "$WID"
    xdotool key --clearmodifiers alt+a
    sleep 0.3
    xdotool key --clearmodifiers d
    DID=$(xdotool search --sync --onlyvisible --name '^Due' | head -n 1)
    sleep 1  # painted
    screenshot_take "$DID" "$OUT_DUE"
    echo "due-screenshot: $OUT_SERIAL $OUT_DUE"
    exit 0
fi

screenshot_outside 1280x800x24 "$(realpath -m "${1:-docs/serial.png}")" \
    "$(realpath -m "${2:-docs/due.png}")"
