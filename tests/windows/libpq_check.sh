#!/bin/bash
# libpq for Windows (scripts/build-libpq-windows.sh) under Wine against a real PostgreSQL 15
# started here (tests/support/pgserver.sh): a Windows program beside libpq.dll and OpenSSL's
# DLLs connects over TLS with sslmode=verify-full and the server's certificate authority, its
# password from a password file named by PGPASSFILE (never on its command line), and the
# server sees the session as TLS. Then what must not connect, each with libpq's reason:
# another authority, a host name the certificate does not name, a wrong password, no TLS.
# Usage: libpq_check.sh LIBPQCHECK_EXE WINE_RUN_PREFIX
set -u
EXE=$1 PREFIX=$2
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

pg_start || exit 1
ROLE=bench_tls
PASSWORD=$(openssl rand -hex 12)
pg_psql "CREATE ROLE $ROLE LOGIN PASSWORD '$PASSWORD'" >/dev/null || exit 1
# An authority that did not sign the server's certificate.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=vorlane other authority" -keyout "$DIR/other-ca.key" -out "$DIR/other-ca.crt" \
    >/dev/null 2>&1 || exit 1

# A Linux path as the Windows program sees it (Wine's Z: is /), with Windows' backslashes;
# in a connection string with forward ones (libpq takes a backslash there as an escape).
win_path() { printf 'Z:%s' "${1//\//\\}"; }
conn_path() { printf 'Z:%s' "$1"; }
printf 'localhost:%s:*:%s:%s\n' "$PG_PORT" "$ROLE" "$PASSWORD" >"$DIR/pgpass"
printf 'localhost:%s:*:%s:wrong-%s\n' "$PG_PORT" "$ROLE" "$PASSWORD" >"$DIR/pgpass-wrong"
base="port=$PG_PORT user=$ROLE dbname=postgres connect_timeout=20"
ca="sslmode=verify-full sslrootcert=$(conn_path "$PG_CA")"

failed=0
# what | wanted status | password file | connection string | wanted in the output
cases=(
    "verify-full with the server's authority|0|pgpass|host=localhost $base $ca|connected: round trip as $ROLE, server ssl true, client ssl on TLSv1.3"
    "another authority|1|pgpass|host=localhost $base sslmode=verify-full sslrootcert=$(conn_path "$DIR/other-ca.crt")|certificate verify failed"
    "a host name the certificate does not name|1|pgpass|host=elsewhere hostaddr=127.0.0.1 $base $ca|does not match host name \"elsewhere\""
    "a wrong password in the password file|1|pgpass-wrong|host=localhost $base $ca|password authentication failed for user \"$ROLE\""
    "no TLS|1|pgpass|host=localhost $base sslmode=disable|no encryption"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what wanted pass conninfo expected <<<"$c"
    PGPASSFILE=$(win_path "$DIR/$pass") "$WINE_RUN" --prefix "$PREFIX" "$EXE" "$conninfo" \
        >"$DIR/out" 2>&1
    status=$?
    out=$(tr -d '\r' <"$DIR/out")
    if [ "$status" != "$wanted" ] || [[ $out != *"$expected"* ]]; then
        echo "FAILED $what: status $status (wanted $wanted), output:"
        echo "$out" | sed 's/^/    /'
        echo "    wanted in it: $expected"
        failed=1
    else
        echo "ok: $what: $(head -n 1 <<<"$out")"
    fi
done
# The password never reaches the server's log, whatever was tried.
if grep -q "$PASSWORD" "$PG_LOG"; then
    echo "FAILED: the password is in the server's log"
    failed=1
fi
exit $failed
