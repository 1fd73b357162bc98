#!/usr/bin/env bash
# Makes docs/gastest.png: the "Gas Test" window at the result of a calibration check, against
# the device simulator's gas sensor, on a virtual display (Xvfb). The bench's last visit holds
# the test gas (set in the records file with sqlite3, as the Service History would have left
# it), so the window opens with it filled in. From outside (xdotool), as a technician would:
# "Data" > "Gas Test...", Start; the gas is applied (the simulator's control file written)
# once the window has asked for it, and removed once it asks for that; the picture is taken
# with ImageMagick's import when the verdict is in.
#
#   scripts/gastest-screenshot.sh [OUTPUT.png]
#
# Builds the dev preset first (scripts/run --build-only). VORLANE_BUILD=<build dir> uses the
# programs of an existing build instead. The program's files are in /tmp/vorlane-service/,
# the simulator's link /tmp/vorlane-port, both the script's own while it runs.
set -euo pipefail
SCRIPT=$(realpath "$0")
NAME=gastest-screenshot
cd "$(dirname "$SCRIPT")/.."
ROOT=$PWD
source scripts/lib/screenshot-env.sh

if [ "${1:-}" = "--in-xvfb" ]; then
    OUT=$2
    CONTROL=/tmp/vorlane-service-gas.ctl
    : > "$CONTROL"
    SCREENSHOT_SIM_ARGS="--control $CONTROL --t90 4 --gas-noise 0.01"
    screenshot_start_neutral "$3" "$4" \
        '[gastest]' zero_seconds=4 interval_seconds=0.5 stable_readings=8 recovery_limit=40 \
        calibrate=never '[init]'
    RECORDS=$RUNDIR/vorlane-records.db
    # The visit the port's opening began holds the bottle on the bench.
    xdotool key --clearmodifiers ctrl+i
    wait_for '[ -e "$RECORDS" ] && [ -n "$(sqlite3 "$RECORDS" "SELECT max(id) FROM visits" 2>/dev/null)" ]'
    sqlite3 "$RECORDS" "UPDATE visits SET gas_kind = 1, gas_concentration = 2.5,
        gas_lot = 'L-2417', gas_expiry = '2027-06', tolerance_percent = 10
        WHERE id = (SELECT max(id) FROM visits)"
    xdotool key --clearmodifiers alt+a
    sleep 0.3
    xdotool key --clearmodifiers g
    GID=$(xdotool search --sync --onlyvisible --name '^Gas Test' | head -n 1)
    xdotool windowfocus --sync "$GID"
    sleep 0.5
    xdotool key --clearmodifiers alt+s
    step() { sqlite3 "$RECORDS" "SELECT count(*) FROM gas_test_steps WHERE text LIKE '$1%'" 2>/dev/null || echo 0; }
    for _ in 1 2 3; do wait_for '[ "$(step "Apply test gas")" -gt 0 ]' && break; done
    echo "gas CH4 2.5" > "$CONTROL"
    for _ in 1 2 3 4; do wait_for '[ "$(step "Remove the test gas")" -gt 0 ]' && break; done
    echo "gas off" > "$CONTROL"
    for _ in 1 2 3 4 5; do wait_for '[ "$(sqlite3 "$RECORDS" "SELECT count(*) FROM gas_tests WHERE ended IS NOT NULL" 2>/dev/null || echo 0)" -gt 0 ]' && break; done
    sleep 1  # painted
    screenshot_take "$GID" "$OUT"
    rm -f "$CONTROL"
    echo "gastest-screenshot: $OUT"
    exit 0
fi

screenshot_outside 1280x800x24 "$(realpath -m "${1:-docs/gastest.png}")"
