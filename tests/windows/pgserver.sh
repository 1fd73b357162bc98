# shellcheck shell=bash disable=SC2034  # PG_CA and PG_LOG are for the sourcing check
# The tests' throw-away PostgreSQL 15 server (tests/support/pgserver.sh: TLS only with a
# certificate authority of its own, SCRAM passwords, localhost at a free port) for the
# Windows programs' checks under Wine (sourced, not run).
#
#   pg_start        starts it; sets PG_PORT, PG_SOCKET (the superuser's socket folder), PG_CA
#                   (the authority's certificate), PG_LOG (the server's log)
#   pg_stop         stops it and removes its folder (also safe when it never started)
#   pg_psql SQL     runs SQL as the superuser over the socket, in the database postgres;
#                   prints the values unaligned
PG_PORT="" PG_SOCKET="" PG_CA="" PG_LOG=""
PG_SERVER_PID=""

pg_start() {
    local here line
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    coproc PG { exec bash "$here/../support/pgserver.sh" 2>&1; }
    PG_SERVER_PID=$PG_PID
    while IFS= read -r line <&"${PG[0]}"; do
        case $line in
        port=*) PG_PORT=${line#port=} ;;
        socket=*) PG_SOCKET=${line#socket=} ;;
        ca=*) PG_CA=${line#ca=} ;;
        log=*) PG_LOG=${line#log=} ;;
        dir=*) ;;
        ready) return 0 ;;
        *) echo "pgserver: $line" >&2 ;;
        esac
    done
    echo "pgserver: the server did not start" >&2
    return 1
}

pg_stop() {
    [ -n "$PG_SERVER_PID" ] || return 0
    # The end of its standard input stops the server and removes its folder.
    local fd=${PG[1]}
    exec {fd}>&-
    wait "$PG_SERVER_PID" 2>/dev/null
    PG_SERVER_PID=""
}

pg_psql() {
    psql -X -q -A -t -v ON_ERROR_STOP=1 -h "$PG_SOCKET" -p "$PG_PORT" -U postgres -d postgres \
        -c "$1"
}
