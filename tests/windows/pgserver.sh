# shellcheck shell=bash
# A throw-away PostgreSQL 15 server for the Windows programs' checks under Wine (sourced, not
# run): TLS only, its certificate made by a certificate authority of its own, passwords only
# (scram-sha-256). It runs as the user postgres when the check runs as root (the server
# refuses root), in a folder the caller gives and removes.
#
#   pg_start DIR    makes DIR/ca.crt (the authority), DIR/other-ca.crt (one that did not sign
#                   the server's certificate), a cluster in DIR/data whose superuser is
#                   $PG_USER with the password $PG_PASSWORD, and starts it on localhost:$PG_PORT
#                   (a free port). The certificate names "localhost" only.
#   pg_stop         ends it (also safe when it never started)
#   pg_psql SQL     runs SQL as the superuser over the server's own socket

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
PG_USER=vorlane_admin
PG_PASSWORD=""
PG_PORT=""
PG_DIR=""

pg_as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

pg_start() {
    PG_DIR=$1
    local d=$PG_DIR
    [ -x "$PG_BIN/initdb" ] || { echo "pgserver: no $PG_BIN/initdb (postgresql-15)" >&2; return 1; }
    [ "$(id -u)" -ne 0 ] || chown postgres: "$d"
    # Elliptic-curve keys: made in milliseconds.
    local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${key[@]}" -keyout "$d/ca.key" -out "$d/ca.crt" -days 2 \
        -subj "/CN=vorlane test authority" 2>/dev/null &&
        openssl req -x509 "${key[@]}" -keyout "$d/other-ca.key" -out "$d/other-ca.crt" \
            -days 2 -subj "/CN=vorlane other authority" 2>/dev/null &&
        openssl req "${key[@]}" -keyout "$d/server.key" -out "$d/server.csr" \
            -subj "/CN=localhost" 2>/dev/null &&
        printf 'subjectAltName=DNS:localhost\n' >"$d/server.ext" &&
        openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" \
            -CAcreateserial -days 2 -extfile "$d/server.ext" -out "$d/server.crt" 2>/dev/null ||
        { echo "pgserver: could not make the certificates" >&2; return 1; }
    PG_PASSWORD=$(openssl rand -hex 12)
    printf '%s\n' "$PG_PASSWORD" >"$d/pwfile"
    [ "$(id -u)" -ne 0 ] || chown postgres: "$d"/server.key "$d"/pwfile
    chmod 600 "$d/server.key" "$d/pwfile"
    pg_as_owner "$PG_BIN/initdb" -D "$d/data" -U "$PG_USER" --pwfile="$d/pwfile" \
        -A scram-sha-256 --auth-local=trust --no-sync -E UTF8 --locale=C >"$d/initdb.log" 2>&1 ||
        { cat "$d/initdb.log" >&2; echo "pgserver: initdb failed" >&2; return 1; }
    rm -f "$d/pwfile"
    # TLS and a password, or nothing: a plain connection finds no line that lets it in.
    cat >"$d/data/pg_hba.conf" <<EOF
local   all all                trust
hostssl all all 127.0.0.1/32   scram-sha-256
hostssl all all ::1/128        scram-sha-256
EOF
    # A free port: a few tries, as a server started beside this one may take the one chosen.
    local try
    for try in 1 2 3 4 5; do
        PG_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        if pg_as_owner "$PG_BIN/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 60 start \
            -o "-c listen_addresses=localhost -c port=$PG_PORT -c unix_socket_directories=$d \
                -c ssl=on -c ssl_cert_file=$d/server.crt -c ssl_key_file=$d/server.key \
                -c fsync=off" >/dev/null 2>&1; then
            return 0
        fi
    done
    cat "$d/server.log" >&2
    echo "pgserver: the server did not start" >&2
    return 1
}

pg_stop() {
    [ -n "$PG_DIR" ] && [ -f "$PG_DIR/data/postmaster.pid" ] || return 0
    pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
}

pg_psql() {
    pg_as_owner "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PG_DIR" -p "$PG_PORT" \
        -U "$PG_USER" -d postgres -c "$1"
}
