#!/bin/bash
# vorlane-cli.exe under Wine against the simulator, beside the Linux vorlane-cli against the
# same simulator: the same output (the Windows program ends its lines with CR LF, taken off
# before comparing) and the same exit status, command by command. A port that does not exist
# and a silent device give the same statuses and messages (the system's own text for the
# missing port differs: Windows words it its way).
# Usage: cli_check.sh CLI_EXE LINUX_CLI LINUX_SIM WINE_RUN_PREFIX
set -u
EXE=$1 CLI=$2 SIM=$3 PREFIX=$4
HERE=$(cd "$(dirname "$0")" && pwd)
WINE_RUN=$HERE/../../scripts/wine-run
DIR=$(mktemp -d)
SIM_PID=
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$DIR"
}
trap cleanup EXIT
failed=0

linux() {  # SIM_ARGS(one word, may be empty) CLI_ARGS... : output in $DIR/lin.*
    local simArgs=$1; shift
    # shellcheck disable=SC2086
    "$SIM" --link "$DIR/port" --quiet $simArgs >/dev/null 2>"$DIR/sim.err" &
    SIM_PID=$!
    for _ in $(seq 1 200); do [ -e "$DIR/port" ] && break; sleep 0.02; done
    "$CLI" --port "$DIR/port" "$@" >"$DIR/lin.out" 2>"$DIR/lin.err"
    echo $? >"$DIR/lin.status"
    kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null; SIM_PID=
}

windows() {  # SIM_ARGS CLI_ARGS... : output in $DIR/win.*
    local simArgs=$1; shift
    local simOpts=(--sim "$SIM")
    [ -n "$simArgs" ] && simOpts+=(--sim-arg "$simArgs")
    "$WINE_RUN" --prefix "$PREFIX" "${simOpts[@]}" "$EXE" --port @PORT@ "$@" \
        >"$DIR/win.out" 2>"$DIR/win.err"
    echo $? >"$DIR/win.status"
    tr -d '\r' <"$DIR/win.out" >"$DIR/win.out.lf"
    tr -d '\r' <"$DIR/win.err" >"$DIR/win.err.lf"
}

same() {  # WHAT WANTED_STATUS SIM_ARGS CLI_ARGS...
    local what=$1 wanted=$2 simArgs=$3; shift 3
    linux "$simArgs" "$@"
    windows "$simArgs" "$@"
    local ls ws
    ls=$(cat "$DIR/lin.status") ws=$(cat "$DIR/win.status")
    if [ "$ls" != "$wanted" ] || [ "$ws" != "$wanted" ]; then
        echo "FAILED $what: status $ls on Linux, $ws on Windows, wanted $wanted"
        cat "$DIR/lin.err" "$DIR/win.err.lf"; failed=1; return
    fi
    if ! diff -u "$DIR/lin.out" "$DIR/win.out.lf" >"$DIR/diff" ||
       ! diff -u "$DIR/lin.err" "$DIR/win.err.lf" >>"$DIR/diff"; then
        echo "FAILED $what: the output differs (Linux ---, Windows +++)"; cat "$DIR/diff"; failed=1; return
    fi
    if [ "$wanted" = 0 ] && [ ! -s "$DIR/lin.out" ]; then
        echo "FAILED $what: no output"; failed=1; return
    fi
    echo "ok $what (status $ls)"; sed 's/^/    /' "$DIR/lin.out" "$DIR/lin.err"
}

same "values" 0 "" values
same "values --json" 0 "" --json values
same "info" 0 "" info
same "adc" 0 "" adc
same "config get" 0 "" config get
same "config set and read back" 0 "" config set ht=60 auto=0
same "a silent device" 1 "--silent" values

# No such port: 3 on both, with the port's name in the message.
"$WINE_RUN" --prefix "$PREFIX" "$EXE" --port COM97 values >"$DIR/win.out" 2>"$DIR/win.err"
ws=$?
"$CLI" --port "$DIR/no-such-port" values >"$DIR/lin.out" 2>"$DIR/lin.err"
ls=$?
if [ "$ws" = 3 ] && [ "$ls" = 3 ] && grep -q "COM97" "$DIR/win.err" && [ ! -s "$DIR/win.out" ]; then
    echo "ok no such port (status 3)"; sed 's/^/    /' "$DIR/win.err"
else
    echo "FAILED no such port: status $ls on Linux, $ws on Windows, wanted 3"; cat "$DIR/lin.err" "$DIR/win.err"
    failed=1
fi
exit $failed
