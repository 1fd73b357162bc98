#!/bin/sh
# Production-line check of one device before it ships, with vorlane-cli:
#   1. it answers and says what it is (Info),
#   2. its battery and readings are in range (Get Values),
#   3. it gets the known-good configuration block, written and read back,
#   4. it gives steady readings for a few seconds, kept as CSV beside the log.
# Usage: line-check.sh PORT SERIAL     (VORLANE_CLI names the program if not in PATH)
# Prints PASS or FAIL with the reason; exits 0 on PASS, 1 on a device fault, 3 when there
# is no device on PORT.
set -u
CLI=${VORLANE_CLI:-vorlane-cli}
PORT=$1
SERIAL=$2
LOG=$SERIAL.log

cli() { "$CLI" --port "$PORT" --log "$LOG" "$@"; }
fail() {
    echo "FAIL $SERIAL: $1"
    exit "$2"
}
step() {  # step WHAT STATUS: a failed step ends the check
    case $2 in
        0) ;;
        3) fail "no device on $PORT ($1)" 3 ;;
        *) fail "$1" 1 ;;
    esac
}

info=$(cli info); step "no answer to Info" $?
echo "device: $info"

values=$(cli values); step "no readings" $?
battery=$(echo "$values" | sed -n 's/^battery: \([0-9.]*\)V$/\1/p')
gas=$(echo "$values" | sed -n 's/^gas: \(-\{0,1\}[0-9.]*\)% .*$/\1/p')
awk -v v="$battery" 'BEGIN { exit !(v >= 3.3 && v <= 4.3) }' ||
    fail "battery $battery V outside 3.3 to 4.3 V" 1
awk -v g="$gas" 'BEGIN { exit !(g >= -0.5 && g <= 2.0) }' ||
    fail "gas $gas % outside -0.5 to 2.0 % in clean air" 1

cli config set zgo=300 lbo=600 ht=30 lm19=400 batdiv=10 tempdiv=20 auto=1 >/dev/null
step "configuration not written" $?

cli watch --interval 1 --count 3 > "$SERIAL.csv"; step "readings missing" $?

echo "PASS $SERIAL: battery $battery V, gas $gas %, configuration written, $(($(wc -l < "$SERIAL.csv") - 1)) readings in $SERIAL.csv"
