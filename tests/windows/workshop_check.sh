#!/bin/bash
# vorlane-cli.exe under Wine and the workshop server: a bench on Windows records a visit from
# the simulator into its own records file, syncs it to a real PostgreSQL 15 (started here,
# tests/support/pgserver.sh) over TLS with sslmode=verify-full and the server's certificate
# authority, its password from the password file PGPASSFILE names (never on a command line),
# and lists it back from the server with history --workshop. Before that, a server whose
# certificate another authority signed is refused and nothing is sent. The server is made
# ready by the Linux vorlane-cli as its administrator would (workshop init, add-bench).
# Usage: workshop_check.sh CLI_EXE LINUX_CLI LINUX_SIM WINE_RUN_PREFIX
set -u
EXE=$1 CLI=$2 SIM=$3 PREFIX=$4
HERE=$(cd "$(dirname "$0")" && pwd)
WINE_RUN=$HERE/../../scripts/wine-run
# shellcheck source=tests/windows/pgserver.sh
. "$HERE/pgserver.sh"
DIR=$(mktemp -d)
cleanup() {
    pg_stop
    rm -rf "$DIR"
}
trap cleanup EXIT
failed=0
fail() {
    echo "FAILED $1"
    shift
    [ $# -eq 0 ] || printf '    %s\n' "$@"
    failed=1
}

pg_start || exit 1
BENCH=bench_win
SERIAL=GS-WIN-0042
PASSWORD=$(openssl rand -hex 12)
admin="host=$PG_SOCKET port=$PG_PORT user=postgres dbname=postgres"
"$CLI" workshop init --server "$admin" >"$DIR/admin.out" 2>&1 ||
    { fail "workshop init" "$(cat "$DIR/admin.out")"; exit 1; }
printf '%s\n' "$PASSWORD" | "$CLI" workshop add-bench "$BENCH" --password-stdin \
    --server "$admin" >"$DIR/admin.out" 2>&1 ||
    { fail "workshop add-bench" "$(cat "$DIR/admin.out")"; exit 1; }

# Linux paths as the Windows program sees them (Wine's Z: is /): with Windows' backslashes,
# in a connection string with forward ones (libpq takes a backslash there as an escape).
win_path() { printf 'Z:%s' "${1//\//\\}"; }
conn_path() { printf 'Z:%s' "$1"; }
printf 'localhost:%s:*:%s:%s\n' "$PG_PORT" "$BENCH" "$PASSWORD" >"$DIR/pgpass"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=vorlane other authority" -keyout "$DIR/other-ca.key" -out "$DIR/other-ca.crt" \
    >/dev/null 2>&1 || exit 1
server="host=localhost port=$PG_PORT user=$BENCH dbname=postgres sslmode=verify-full"
records=$(win_path "$DIR/bench.db")

run() {  # WANTED_STATUS WHAT ARGS... : vorlane-cli.exe; its output in $DIR/out, CR LF taken off
    local wanted=$1 what=$2 status
    shift 2
    PGPASSFILE=$(win_path "$DIR/pgpass") "$WINE_RUN" --prefix "$PREFIX" "$@" \
        >"$DIR/out.crlf" 2>&1
    status=$?
    tr -d '\r' <"$DIR/out.crlf" >"$DIR/out"
    if [ "$status" != "$wanted" ]; then
        fail "$what: status $status, wanted $wanted" "$(cat "$DIR/out")"
        return 1
    fi
}
has() {  # WHAT TEXT: the last run's output has TEXT
    if grep -qF -- "$2" "$DIR/out"; then
        echo "ok: $1: $(grep -F -- "$2" "$DIR/out" | head -n 1)"
    else
        fail "$1: no \"$2\" in" "$(cat "$DIR/out")"
    fi
}

# One visit of a device from the simulator, with its serial, into the bench's file.
run 0 "a visit recorded" --sim "$SIM" "$EXE" --port @PORT@ --serial "$SERIAL" \
    --records "$records" values
# A server whose certificate this authority did not sign: refused, nothing sent.
run 3 "sync to a server of another authority" "$EXE" sync --records "$records" \
    --server "$server sslrootcert=$(conn_path "$DIR/other-ca.crt")" &&
    has "sync to a server of another authority" "certificate verify failed"
# The server's own authority: the visit goes, once.
run 0 "sync" "$EXE" sync --records "$records" --server "$server sslrootcert=$(conn_path "$PG_CA")" &&
    has "sync" "1 visit sent to the workshop server"
run 0 "sync again" "$EXE" sync --records "$records" \
    --server "$server sslrootcert=$(conn_path "$PG_CA")" && has "sync again" "up to date"
# Listed back from the server: the one visit, with its serial.
run 0 "history --workshop" "$EXE" history --workshop --records "$records" \
    --server "$server sslrootcert=$(conn_path "$PG_CA")" && has "history --workshop" "$SERIAL"
lines=$(grep -c . "$DIR/out")
[ "$lines" = 1 ] || fail "history --workshop: $lines lines, wanted the one visit" "$(cat "$DIR/out")"

# What the server holds: the visit, added by the bench's own role, over TLS only.
held=$(pg_psql "SELECT bench_role || ' ' || convert_from(label, 'UTF8') FROM vorlane.visits")
[ "$held" = "$BENCH $SERIAL" ] || fail "the server holds \"$held\", wanted \"$BENCH $SERIAL\""
if grep -q "$PASSWORD" "$PG_LOG" "$DIR/out"; then
    fail "the password is in the server's log or the program's output"
fi
[ "$failed" -ne 0 ] || echo "ok: the server holds $held"
exit $failed
