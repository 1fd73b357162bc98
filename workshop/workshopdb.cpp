#include "workshop/workshopdb.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "records/records.h"
#include "workshop/schema.h"
#include "workshop/socketwait.h"

const char kNewerSchemaMessage[] =
    "the workshop server's records are of a newer version than this program knows; records "
    "are kept on this bench only";

int WorkshopSchemaVersion() { return static_cast<int>(WorkshopSchemaSteps().size()); }

namespace {

// libpq's message up to its first line end, without "FATAL:  " and the like.
std::string FirstLine(const char* text) {
    std::string s = text ? text : "";
    const auto nl = s.find('\n');
    if (nl != std::string::npos) s.resize(nl);
    for (const char* prefix : {"FATAL:  ", "ERROR:  "})
        if (s.rfind(prefix, 0) == 0) s.erase(0, std::strlen(prefix));
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

}  // namespace

TServerError ClassifyConnectFailure(const std::string& m) {
    // What only the server (or its certificate) says: trying again will not help until the
    // settings or the server's roles change.
    for (const char* refused :
         {"password authentication failed", "no password supplied", "pg_hba.conf", "certificate",
          "SSL error: tlsv1 alert", "does not exist", "authentication", "permission denied",
          "server does not support SSL", "invalid connection option", "invalid sslmode",
          "missing \"=\"", "unterminated quoted string", "invalid URI", "not permitted to log in",
          "too many connections for role"})
        if (Contains(m, refused)) return TServerError::Refused;
    return TServerError::Unreachable;
}

TWorkshopDb::TWorkshopDb(pg_conn* conn) : conn_(conn) {
    cancel_ = PQgetCancel(conn_);
    const char* u = PQuser(conn_);
    user_ = u ? u : "";
}

TWorkshopDb::~TWorkshopDb() {
    if (cancel_) PQfreeCancel(static_cast<PGcancel*>(cancel_));
    if (conn_) PQfinish(conn_);
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int ConnectTimeoutSeconds(const std::string& value) {
    // As libpq reads it: a whole number of seconds; zero, negative or not a number waits
    // without end there, which a bench never wants: our default instead. At least 2 s, as
    // libpq's own minimum.
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || !end || *end != '\0' || n <= 0) return kDefaultConnectTimeoutS;
    return static_cast<int>(std::clamp(n, 2L, 3600L));
}

std::unique_ptr<TWorkshopDb> TWorkshopDb::Connect(const std::string& conninfo,
                                                  TServerStatus& status,
                                                  const std::atomic<bool>* stop) {
    status = {};
    // A password never stands in the settings or on a command line: libpq's password file
    // or a client certificate.
    char* parseError = nullptr;
    int timeoutS = kDefaultConnectTimeoutS;
    if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError)) {
        bool hasPassword = false;
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) hasPassword = true;
            if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val && *o->val)
                timeoutS = ConnectTimeoutSeconds(o->val);
        }
        PQconninfoFree(options);
        if (hasPassword) {
            status = {TServerError::Refused,
                      "the workshop server's connection string holds a password: it belongs in "
                      "the password file (~/.pgpass, %APPDATA%\\postgresql\\pgpass.conf) or a "
                      "client certificate, never in the settings or on a command line"};
            return nullptr;
        }
    } else {
        std::string why = parseError ? FirstLine(parseError) : "not a connection string";
        if (parseError) PQfreemem(parseError);
        status = {TServerError::Refused, "the workshop server's connection string: " + why};
        return nullptr;
    }
    // Our defaults first; what conninfo names overrides them (expand_dbname).
    const char* keys[] = {"connect_timeout", "application_name", "client_encoding", "dbname",
                          nullptr};
    const std::string defaultTimeout = std::to_string(kDefaultConnectTimeoutS);
    const char* values[] = {defaultTimeout.c_str(), "vorlane", "UTF8", conninfo.c_str(), nullptr};
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    if (!conn) {
        status = {TServerError::Unreachable, "workshop server unreachable: out of memory"};
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_BAD) {
        PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
        // libpq leaves connect_timeout to the caller of PQconnectPoll: the whole connection
        // (every address, TLS or not) gets that long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
        while (poll != PGRES_POLLING_OK && poll != PGRES_POLLING_FAILED) {
            if ((stop && stop->load()) || std::chrono::steady_clock::now() > deadline) {
                PQfinish(conn);
                status = {TServerError::Unreachable,
                          "workshop server unreachable: no answer in time"};
                return nullptr;
            }
            // Short slices so that a stop is seen at once.
            const int fd = PQsocket(conn);
            if (fd >= 0 && !WaitSocket(fd, poll == PGRES_POLLING_WRITING, 100)) continue;
            poll = PQconnectPoll(conn);
        }
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = FirstLine(PQerrorMessage(conn));
        const TServerError error =
            PQconnectionNeedsPassword(conn) ? TServerError::Refused : ClassifyConnectFailure(why);
        PQfinish(conn);
        status = {error, error == TServerError::Refused
                             ? "the workshop server refused this bench: " + why
                             : "workshop server unreachable: " + why};
        return nullptr;
    }
    // Notices (a policy's NOTICE, "relation exists") are not for the technician's eyes.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<TWorkshopDb>(new TWorkshopDb(conn));
}

TServerStatus TWorkshopDb::StatusOf(const void* res, const std::string& what) {
    const PGresult* r = static_cast<const PGresult*>(res);
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return {};
    const char* stateText = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string state = stateText ? stateText : "";
    std::string why = FirstLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    if (why.empty()) why = FirstLine(PQerrorMessage(conn_));
    if (PQstatus(conn_) != CONNECTION_OK || state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0)
        return {TServerError::Unreachable, "workshop server unreachable: " + why};
    if (state == "42501" || state.rfind("28", 0) == 0)
        return {TServerError::Refused, "the workshop server refused " + what + ": " + why};
    return {TServerError::Failed, "the workshop server could not " + what + ": " + why};
}

TServerResult<std::vector<TRow>> TWorkshopDb::Exec(const std::string& sql,
                                                   const std::vector<TParam>& params) {
    TServerResult<std::vector<TRow>> out;
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const TParam& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    out.status = StatusOf(r, "take the records");
    if (out.Ok() && PQresultStatus(r) == PGRES_TUPLES_OK) {
        const int rows = PQntuples(r), cols = PQnfields(r);
        out.value.resize(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            TRow& row = out.value[static_cast<std::size_t>(i)];
            row.reserve(static_cast<std::size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                if (PQgetisnull(r, i, c))
                    row.emplace_back();
                else
                    row.emplace_back(std::string(PQgetvalue(r, i, c),
                                                 static_cast<std::size_t>(PQgetlength(r, i, c))));
            }
        }
    }
    PQclear(r);
    return out;
}

TServerStatus TWorkshopDb::Query(const std::string& sql, const std::vector<TParam>& params,
                                 const std::function<void(const TBinaryRows&)>& each) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const TParam& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), nullptr, nullptr, 1);
    TServerStatus s = StatusOf(r, "read the records");
    if (s.Ok()) each(TBinaryRows(r));
    PQclear(r);
    return s;
}

namespace {

const PGresult* Res(const void* r) { return static_cast<const PGresult*>(r); }

std::uint64_t BigEndian(const char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

int TBinaryRows::Rows() const { return PQntuples(Res(r_)); }

bool TBinaryRows::Null(int row, int col) const { return PQgetisnull(Res(r_), row, col); }

std::string TBinaryRows::Bytes(int row, int col) const {
    return std::string(PQgetvalue(Res(r_), row, col),
                       static_cast<std::size_t>(PQgetlength(Res(r_), row, col)));
}

long long TBinaryRows::Int(int row, int col) const {
    if (Null(row, col)) return 0;
    const int n = PQgetlength(Res(r_), row, col);
    const std::uint64_t v = BigEndian(PQgetvalue(Res(r_), row, col), n);
    if (n == 2) return static_cast<std::int16_t>(v);
    if (n == 4) return static_cast<std::int32_t>(v);
    return static_cast<long long>(v);
}

double TBinaryRows::Real(int row, int col) const {
    if (Null(row, col) || PQgetlength(Res(r_), row, col) != 8) return 0;
    const std::uint64_t v = BigEndian(PQgetvalue(Res(r_), row, col), 8);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

bool TBinaryRows::Flag(int row, int col) const {
    return !Null(row, col) && PQgetlength(Res(r_), row, col) == 1 &&
           PQgetvalue(Res(r_), row, col)[0] != 0;
}

std::string TBinaryRows::Uuid(int row, int col) const {
    if (Null(row, col) || PQgetlength(Res(r_), row, col) != 16) return {};
    static const char hex[] = "0123456789abcdef";
    const char* p = PQgetvalue(Res(r_), row, col);
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        const unsigned char c = static_cast<unsigned char>(p[i]);
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

TServerStatus TWorkshopDb::Run(const std::string& sql, const std::vector<TParam>& params) {
    return Exec(sql, params).status;
}

TServerStatus TWorkshopDb::RunScript(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    TServerStatus s = StatusOf(r, "set up the workshop's records");
    PQclear(r);
    return s;
}

TServerResult<int> TWorkshopDb::ServerSchemaVersion() {
    TServerResult<int> out;
    auto has = Exec("SELECT to_regclass('vorlane.schema_version') IS NOT NULL");
    out.status = has.status;
    if (!out.Ok() || has.value.empty() || has.value[0][0] != "t") return out;
    auto v = Exec("SELECT max(version) FROM vorlane.schema_version");
    out.status = v.status;
    if (out.Ok() && !v.value.empty() && v.value[0][0]) out.value = std::stoi(*v.value[0][0]);
    return out;
}

TServerStatus TWorkshopDb::CheckSchema() {
    const TServerResult<int> v = ServerSchemaVersion();
    if (!v.Ok()) return v.status;
    if (v.value == 0)
        return {TServerError::Refused,
                "the workshop server has no workshop records yet: run vorlane-cli workshop init "
                "there"};
    if (v.value > WorkshopSchemaVersion()) return {TServerError::NewerSchema, kNewerSchemaMessage};
    if (v.value < WorkshopSchemaVersion())
        return {TServerError::Refused,
                "the workshop server's records are of an older version: its administrator runs "
                "vorlane-cli workshop init to bring them up to date"};
    return {};
}

void TWorkshopDb::Cancel() {
    if (!cancel_) return;
    char buf[256];
    PQcancel(static_cast<PGcancel*>(cancel_), buf, sizeof buf);
}

std::string BytesOfBytea(const std::string& text) {
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return text;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    std::string out;
    out.reserve((text.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    return out;
}

std::string ByteaText(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\\x";
    out.reserve(2 + bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

std::string ServerText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char first = static_cast<unsigned char>(bytes[i]);
        if (first < 0x80) {
            if (first != 0) out.push_back(bytes[i]);
            ++i;
            continue;
        }
        const std::size_t n = Utf8Length(bytes, i);
        if (n > 0) {
            if (bytes[i] != '\0') out.append(bytes, i, n);
            i += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i++]);
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string ArrayLiteral(const std::vector<TParam>& values) {
    std::string out = "{";
    std::size_t size = 2;
    for (const TParam& v : values) size += v ? v->size() + 3 : 5;
    out.reserve(size);
    bool first = true;
    for (const TParam& v : values) {
        if (!first) out.push_back(',');
        first = false;
        if (!v) {
            out += "NULL";
            continue;
        }
        out.push_back('"');
        for (char c : *v) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

TServerStatus InitWorkshop(TWorkshopDb& db, std::vector<std::string>& said) {
    TServerStatus s = db.Run("BEGIN");
    if (!s.Ok()) return s;
    auto fail = [&](TServerStatus st) {
        db.Run("ROLLBACK");
        return st;
    };
    // Two inits at once take turns.
    s = db.Run("SELECT pg_advisory_xact_lock(7305061)");
    if (!s.Ok()) return fail(s);
    // The benches' group, and the owner of what runs as its owner: a role nobody logs in as
    // (an administrator that is no superuser becomes a member, to hand it its functions).
    s = db.RunScript(
        "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vorlane_bench') THEN "
        "CREATE ROLE vorlane_bench NOLOGIN; END IF; "
        "IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vorlane_owner') THEN "
        "CREATE ROLE vorlane_owner NOLOGIN; END IF; "
        "IF NOT (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN "
        "GRANT vorlane_owner TO CURRENT_USER; END IF; END $$;"
        "ALTER ROLE vorlane_owner NOLOGIN;"
        "CREATE SCHEMA IF NOT EXISTS vorlane;");
    if (!s.Ok()) return fail(s);
    const TServerResult<int> v = db.ServerSchemaVersion();
    if (!v.Ok()) return fail(v.status);
    // Said to the administrator, who can do something about it (a bench says kNewerSchemaMessage).
    if (v.value > WorkshopSchemaVersion())
        return fail({TServerError::NewerSchema,
                     "the workshop server's records are of version " + std::to_string(v.value) +
                         ", newer than this program's " + std::to_string(WorkshopSchemaVersion()) +
                         ": nothing changed; run workshop init with the newer vorlane-cli"});
    const auto& steps = WorkshopSchemaSteps();
    for (int i = v.value; i < WorkshopSchemaVersion(); ++i) {
        s = db.RunScript(steps[static_cast<std::size_t>(i)]);
        if (!s.Ok()) return fail(s);
        s = db.Run("UPDATE vorlane.schema_version SET version = $1::integer",
                   {std::to_string(i + 1)});
        if (!s.Ok()) return fail(s);
    }
    s = db.RunScript(kWorkshopGrants);
    if (!s.Ok()) return fail(s);
    s = db.Run("COMMIT");
    if (!s.Ok()) return s;
    if (v.value == WorkshopSchemaVersion())
        said.push_back("the workshop's records are up to date (version " + std::to_string(v.value) +
                       "); the benches' rights given again");
    else if (v.value == 0)
        said.push_back("the workshop's records made (schema vorlane, version " +
                       std::to_string(WorkshopSchemaVersion()) +
                       "); benches log in with roles in vorlane_bench");
    else
        said.push_back("the workshop's records brought from version " + std::to_string(v.value) +
                       " to " + std::to_string(WorkshopSchemaVersion()));
    return {};
}

std::string BenchNameProblem(const std::string& name) {
    if (name.empty()) return "a bench's name is empty";
    if (name.size() > 63) return "a bench's name has at most 63 characters";
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (!(std::isalpha(first) || first == '_') || first > 127)
        return "a bench's name starts with a letter or \"_\"";
    for (unsigned char c : name)
        if (c > 127 || !(std::isalnum(c) || c == '_'))
            return "a bench's name has only letters, digits and \"_\"";
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.rfind("pg_", 0) == 0) return "\"pg_\" begins the server's own roles' names";
    // "W": its own series of numbers ("W-000001") would be the server's.
    for (const char* reserved : {"vorlane_bench", "vorlane_owner", "postgres", "public", "none",
                                 "current_user", "session_user", "current_role", "w"})
        if (lower == reserved) return "\"" + name + "\" is not a bench's name to take";
    return {};
}

TServerStatus AddBench(TWorkshopDb& db, const std::string& name,
                       const std::optional<std::string>& password, std::vector<std::string>& said) {
    const std::string problem = BenchNameProblem(name);
    if (!problem.empty()) return {TServerError::Failed, problem};
    char* quoted = PQescapeIdentifier(db.Raw(), name.c_str(), name.size());
    if (!quoted) return {TServerError::Failed, "could not quote the bench's name"};
    const std::string role = quoted;
    PQfreemem(quoted);

    auto exists = db.Exec("SELECT 1 FROM pg_roles WHERE rolname = $1", {name});
    if (!exists.Ok()) return exists.status;
    const bool had = !exists.value.empty();
    auto group = db.Exec("SELECT 1 FROM pg_roles WHERE rolname = 'vorlane_bench'");
    if (!group.Ok()) return group.status;
    if (group.value.empty())
        return {TServerError::Refused,
                "the workshop server has no group vorlane_bench: run vorlane-cli workshop init "
                "first"};

    // The password hashed here with the server's own method: the statement carries only the
    // SCRAM verifier. Utility statements take no parameters, so it goes in as a quoted literal.
    std::string passwordClause;
    if (password) {
        char* hashed = PQencryptPasswordConn(db.Raw(), password->c_str(), name.c_str(), nullptr);
        if (!hashed) return {TServerError::Failed, "could not hash the password"};
        char* literal = PQescapeLiteral(db.Raw(), hashed, std::strlen(hashed));
        PQfreemem(hashed);
        if (!literal) return {TServerError::Failed, "could not quote the hashed password"};
        passwordClause = std::string(" PASSWORD ") + literal;
        PQfreemem(literal);
    }
    TServerStatus s = db.Run("BEGIN");
    if (!s.Ok()) return s;
    s = db.RunScript((had ? "ALTER ROLE " + role + " LOGIN" : "CREATE ROLE " + role + " LOGIN") +
                     passwordClause + "; GRANT vorlane_bench TO " + role);
    if (!s.Ok()) {
        db.Run("ROLLBACK");
        // The server's message would quote the statement's start at most; the password is
        // hashed in it anyway, never itself.
        return s;
    }
    s = db.Run("COMMIT");
    if (!s.Ok()) return s;
    std::string text = had ? "bench " + name + ": the role was there; it logs in as a bench"
                           : "bench " + name + " added (a login role in vorlane_bench)";
    if (password) text += had ? ", its password set" : ", with its password";
    said.push_back(text);
    return {};
}
