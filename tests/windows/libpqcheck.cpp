// libpq for Windows in use: connects with the connection string it is given (the password
// from the password file libpq finds itself), asks the server one bound-parameter query and
// says how the connection is protected. For tests/windows/libpq_check.sh, under Wine.
//
//   libpqcheck CONNINFO      0: connected (one line on standard output), 1: not (libpq's
//                            message on standard error), 2: usage
#include <libpq-fe.h>

#include <cstdio>
#include <string>

namespace {

std::string Attribute(PGconn* conn, const char* name) {
    const char* value = PQsslAttribute(conn, name);
    return value ? value : "-";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: libpqcheck CONNINFO\n");
        return 2;
    }
    PGconn* conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "not connected: %s", PQerrorMessage(conn));
        PQfinish(conn);
        return 1;
    }
    // The server's own view of the session: the role it authenticated and whether it sees TLS.
    const char* const params[] = {"round trip"};
    PGresult* res = PQexecParams(conn,
                                 "SELECT $1::text, current_user::text, ssl::text"
                                 " FROM pg_stat_ssl WHERE pid = pg_backend_pid()",
                                 1, nullptr, params, nullptr, nullptr, 0);
    if (PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) {
        std::fprintf(stderr, "query failed: %s", PQerrorMessage(conn));
        PQclear(res);
        PQfinish(conn);
        return 1;
    }
    std::printf("connected: %s as %s, server ssl %s, client ssl %s %s, libpq %d\n",
                PQgetvalue(res, 0, 0), PQgetvalue(res, 0, 1), PQgetvalue(res, 0, 2),
                PQsslInUse(conn) ? "on" : "off", Attribute(conn, "protocol").c_str(),
                PQlibVersion());
    PQclear(res);
    PQfinish(conn);
    return 0;
}
