#!/bin/bash
# A service report of the simulator's visits, made the way a script makes one: vorlane-cli
# against vorlane-sim into a records file of its own (Info; Get Values four times in one
# watch; a configuration change; a calibration), vorlane-cli history to find the visits, then
# vorlane-report for each, read back with pdftotext. Each vorlane-cli run is a visit of its
# own (the port closes when the program ends).
# Usage: sim_report_test.sh VORLANE_CLI VORLANE_SIM VORLANE_REPORT PDFTOTEXT [PNG_OUT]
# With PNG_OUT, a picture of the readings report's first page goes there (pdftoppm).
set -u
CLI=$1 SIM=$2 REPORT=$3 PDFTOTEXT=$4 PNG=${5:-}
DIR=$(mktemp -d)
DB=$DIR/records.db
INFO="GD-4711 \"A&B\""   # quotes and markup's ampersand: text, never markup
cleanup() {
    [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

# The simulator prints its port once it answers there: that line is the start signal.
coproc SIMPROC { exec "$SIM" --quiet --info "$INFO" --values "03 42 01 37 11 05 00 08 08"; }
SIM_PID=$SIMPROC_PID
read -r -t 20 PORT <&"${SIMPROC[0]}" || fail "the simulator did not start"
[ -e "$PORT" ] || fail "the simulator's port '$PORT' is not there"

cli() { "$CLI" --port "$PORT" --records "$DB" "$@" || fail "vorlane-cli $* gave $?"; }
cli info >"$DIR/info.txt"
cli watch --interval 0.5 --count 4 >"$DIR/values.csv"
cli config set ht=45 zgo=320 >/dev/null
cli calibrate --yes
echo "info: $(cat "$DIR/info.txt")"
echo "values:"; cat "$DIR/values.csv"
VALUES_ROW=$(sed -n 2p "$DIR/values.csv")   # 2026-12-16T08:01:02,2.53,CH4,-25.9,3.71
GAS=$(echo "$VALUES_ROW" | cut -d, -f2) TEMP=$(echo "$VALUES_ROW" | cut -d, -f4)
BATTERY=$(echo "$VALUES_ROW" | cut -d, -f5)

"$CLI" --records "$DB" history >"$DIR/history.txt" || fail "history gave $?"
cat "$DIR/history.txt"
[ "$(wc -l <"$DIR/history.txt")" -eq 4 ] || fail "four visits wanted"
visit_of() {  # the number of the visit whose "what was done" is $1
    awk -F'\t' -v what="$1" '$7 == what { print $1 }' "$DIR/history.txt"
}
INFO_VISIT=$(visit_of info) READINGS_VISIT=$(visit_of "4 readings")
CONFIG_VISIT=$(visit_of "configuration read, configuration written")
CAL_VISIT=$(visit_of calibration)
if [ -z "$INFO_VISIT" ] || [ -z "$READINGS_VISIT" ] || [ -z "$CONFIG_VISIT" ] || [ -z "$CAL_VISIT" ]; then
    fail "the visits' records"
fi

report() {  # report NAME ARGS...: the PDF's text in $DIR/NAME.txt
    local name=$1; shift
    "$REPORT" --db "$DB" "$@" -o "$DIR/$name.pdf" --paper a4 || fail "vorlane-report $* gave $?"
    "$PDFTOTEXT" -layout "$DIR/$name.pdf" "$DIR/$name.txt" || fail "pdftotext $name.pdf"
}
expect() {  # expect NAME TEXT: the report's text holds TEXT
    grep -qF -- "$2" "$DIR/$1.txt" || { cat "$DIR/$1.txt"; fail "$1.pdf does not say '$2'"; }
}

report latest --latest
expect latest "Calibration"
expect latest "vorlane-cli"

report info --visit "$INFO_VISIT"
expect info "$INFO"

report readings --visit "$READINGS_VISIT"
for v in "$GAS" "$TEMP" "$BATTERY" "$PORT"; do expect readings "$v"; done

report config --visit "$CONFIG_VISIT"
for v in 320 45; do expect config "$v"; done

if [ -n "$PNG" ]; then
    pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$DIR/readings.pdf" "${PNG%.png}" || fail "pdftoppm"
    echo "picture: $PNG"
fi
echo "PASSED"
