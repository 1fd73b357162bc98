#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests and for checks by hand: its own cluster in a
# temporary folder, listening on a Unix socket in that folder and on 127.0.0.1 at a free
# port (nowhere else), TLS with a certificate authority and a server certificate made here,
# the benches let in over TLS only, with SCRAM passwords; the superuser "postgres" over the
# socket without one.
#
# Prints, one per line, then "ready":
#   port=N  socket=FOLDER  ca=FOLDER/ca.crt  dir=FOLDER  log=FOLDER/server.log
# then reads commands on standard input, each answered "ok" or "failed: ...":
#   stop      the server stopped at once (pg_ctl stop -m immediate: as a crash is)
#   start     the server started again (crash recovery when it was stopped so)
# At the end of standard input (the test program gone, however it ended), on SIGTERM,
# SIGINT or SIGHUP: the server stopped and the folder removed, nothing left running.
# "missing: ..." (exit 2) when PostgreSQL is not installed: the tests skip, saying so.
#
# From a shell:  coproc PG { tests/support/pgserver.sh; }
#                while read -r line <&"${PG[0]}" && [ "$line" != ready ]; do echo "$line"; done
#                ...; exec {PG[1]}>&-; wait      # stops it and removes its folder
# Run as root, the cluster belongs to "nobody" (PostgreSQL refuses to run as root).
# VORLANE_CLI=path: a workshop database with a bench role besides (see below).
set -uo pipefail

BIN=${VORLANE_PG_BIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$BIN/postgres" ] || [ ! -x "$BIN/initdb" ] || [ ! -x "$BIN/pg_ctl" ]; then
    echo "missing: PostgreSQL 15 is not installed in $BIN (package postgresql-15)"
    exit 2
fi
if ! command -v openssl >/dev/null; then
    echo "missing: openssl"
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-pg.XXXXXX") || { echo "failed: no temporary folder"; exit 1; }
chmod 755 "$dir"
AS=()
if [ "$(id -u)" -eq 0 ]; then
    user=nobody
    group=$(id -gn nobody 2>/dev/null || echo nogroup)
    chown "$user:$group" "$dir"
    AS=(setpriv --reuid="$user" --regid="$group" --clear-groups --)
fi
data=$dir/data

stop_server() {
    [ -f "$data/postmaster.pid" ] || return 0
    "${AS[@]}" "$BIN/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1
    # A postmaster that would not stop: killed outright.
    if [ -f "$data/postmaster.pid" ]; then
        pid=$(head -n1 "$data/postmaster.pid" 2>/dev/null)
        [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    fi
    return 0
}
cleanup() {
    stop_server
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 0' TERM INT HUP

# The certificate authority and the server's certificate (for localhost and 127.0.0.1).
(
    cd "$dir" || exit 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 \
        -subj "/CN=vorlane test authority" -keyout ca.key -out ca.crt &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=localhost" -keyout server.key -out server.csr &&
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3 \
        -extfile server.ext -out server.crt
) >"$dir/openssl.log" 2>&1 || { echo "failed: openssl: $(tail -n3 "$dir/openssl.log")"; exit 1; }
chmod 600 "$dir/server.key" "$dir/ca.key"
[ ${#AS[@]} -eq 0 ] || chown "$user:$group" "$dir/server.key"

if ! "${AS[@]}" "$BIN/initdb" -N -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1; then
    echo "failed: initdb: $(tail -n3 "$dir/initdb.log")"
    exit 1
fi
cat >"$data/pg_hba.conf" <<HBA
# The superuser over this folder's socket; the benches over TLS with SCRAM passwords.
local   all  postgres               trust
hostssl all  all       127.0.0.1/32 scram-sha-256
HBA

started=0
for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    cat >"$data/postgresql.auto.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
ssl = on
ssl_cert_file = '$dir/server.crt'
ssl_key_file = '$dir/server.key'
ssl_ca_file = '$dir/ca.crt'
password_encryption = 'scram-sha-256'
max_connections = 40
shared_buffers = '32MB'
fsync = off
full_page_writes = off
logging_collector = off
log_min_messages = warning
CONF
    if "${AS[@]}" "$BIN/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 start >/dev/null 2>&1; then
        started=1
        break
    fi
    # A port someone else took meanwhile: another one.
    grep -q "could not bind\|Address already in use" "$dir/server.log" 2>/dev/null || break
done
if [ $started -ne 1 ]; then
    echo "failed: the server did not start: $(tail -n3 "$dir/server.log" 2>/dev/null)"
    exit 1
fi

# A workshop ready for a bench (checks by hand, the Windows program under Wine): with
# VORLANE_CLI=path/to/vorlane-cli, the database "vorlane" made, `workshop init` run and the
# bench role bench1 added with the password "bench1-pw"; printed as bench_conninfo=...
if [ -n "${VORLANE_CLI:-}" ]; then
    admin="host=$dir port=$port user=postgres"
    if ! { "$BIN/psql" -X -q -d "$admin dbname=postgres" -c 'CREATE DATABASE vorlane' &&
           "$VORLANE_CLI" workshop init --server "$admin dbname=vorlane" &&
           printf 'bench1-pw\n' | "$VORLANE_CLI" workshop add-bench bench1 --password-stdin \
               --server "$admin dbname=vorlane"; } >"$dir/workshop.log" 2>&1; then
        echo "failed: the workshop: $(tail -n2 "$dir/workshop.log")"
        exit 1
    fi
    echo "bench_conninfo=host=localhost port=$port dbname=vorlane user=bench1 sslmode=verify-full sslrootcert=$dir/ca.crt"
    echo "bench_password=bench1-pw"
fi

echo "port=$port"
echo "socket=$dir"
echo "ca=$dir/ca.crt"
echo "dir=$dir"
echo "log=$dir/server.log"
echo ready

while IFS= read -r command; do
    case "$command" in
    stop)
        stop_server
        if [ -f "$data/postmaster.pid" ]; then echo "failed: still running"; else echo ok; fi
        ;;
    start)
        if "${AS[@]}" "$BIN/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 start >/dev/null 2>&1; then
            echo ok
        else
            echo "failed: $(tail -n2 "$dir/server.log")"
        fi
        ;;
    "") ;;
    *) echo "failed: unknown command $command" ;;
    esac
done
