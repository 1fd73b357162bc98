#!/bin/bash
# The production-line example of docs/cli.md against the simulator program: a good device passes,
# a low battery fails with 1, no device fails with 3.
# Usage: line_check_test.sh VORLANE_CLI VORLANE_SIM SCRIPT
set -u
CLI=$1 SIM=$2 SCRIPT=$3
DIR=$(mktemp -d)
SIM_PID=
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT
cd "$DIR" || exit 1

start_sim() {
    "$SIM" --link "$DIR/port" --quiet "$@" >/dev/null 2>sim.err &
    SIM_PID=$!
    for _ in $(seq 1 100); do [ -e "$DIR/port" ] && return 0; sleep 0.05; done
    echo "the simulator did not start"; cat sim.err; exit 1
}
stop_sim() { kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null; SIM_PID=; }
check() {  # check WANTED_STATUS WANTED_TEXT SERIAL
    out=$(VORLANE_CLI=$CLI "$SCRIPT" "$DIR/port" "$3" 2>&1); status=$?
    if [ "$status" -ne "$1" ] || ! grep -qF -- "$2" <<<"$out"; then
        echo "FAILED: $3 gave status $status, wanted $1 and '$2':"; echo "$out"; exit 1
    fi
    echo "$out"
}

start_sim
check 0 "PASS SN1: battery 3.71 V, gas 1.25 %, configuration written, 3 readings in SN1.csv" SN1
[ "$(wc -l < SN1.csv)" -eq 4 ] || { echo "FAILED: SN1.csv"; cat SN1.csv; exit 1; }
grep -q " S: 10B"$'\r'"\$" SN1.log || { echo "FAILED: SN1.log"; exit 1; }
stop_sim

start_sim --values "03 10 01 25 11 05 00 08 08"
check 1 "FAIL SN2: battery 3.10 V outside 3.3 to 4.3 V" SN2
stop_sim

check 3 "FAIL SN3: no device on $DIR/port" SN3
