/*
 * Talks to the workshop's PostgreSQL server through libpq without blocking for long. Connect
 * checks the connection string, polls the login in short slices and hands back a connected object,
 * or null with a classified reason. From then on statements pass through Await, which sends,
 * collects results and closes the connection on a stop, a time limit or a lost link; after that
 * the object answers with the same failure and a new one must be connected. StatusOf turns results
 * into error kinds that tell callers whether trying again makes sense. On top of this sit schema
 * setup, adding benches and conversions between bytes and the server's text forms.
 */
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

// The version is the number of steps, and step i brings the records from version i to i + 1. A new
// step therefore goes at the end: taking one out or moving it would change what a stored version
// means.
int WorkshopSchemaVersion() { return static_cast<int>(WorkshopSchemaSteps().size()); }

namespace {

// libpq's message up to its first line end, without "FATAL:  " and the like.
std::string FirstLine(const char* text) {
    // Null counts as empty text. "FATAL:  no such role\n" becomes "no such role"; the trailing
    // trim also takes a carriage return left before the line end.
    std::string s = text ? text : "";
    const auto nl = s.find('\n');
    if (nl != std::string::npos) s.resize(nl);
    for (const char* prefix : {"FATAL:  ", "ERROR:  "})
        if (s.rfind(prefix, 0) == 0) s.erase(0, std::strlen(prefix));
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

}  // namespace

// The pointer is nulled after clearing, so a second Reset does nothing instead of freeing the
// result twice.
void TPgResult::Reset() {
    if (r_) PQclear(r_);
    r_ = nullptr;
}

// The kinds that may pass without anyone changing settings, rights or programs. Refused,
// NewerSchema and Failed are not among them.
bool Temporary(TServerError e) { return e == TServerError::Unreachable || e == TServerError::Busy; }

// Sorts by the two-character class where the whole class means one thing, by the full code where
// it does not. "53300" gives Busy, "28P01" Refused, "57P01" Unreachable, though "57P03" of the
// same class 57 gives Busy.
TServerError ClassifySqlState(const std::string& s) {
    auto cls = [&](const char* c) { return s.rfind(c, 0) == 0; };
    // No code says nothing about the connection here; StatusOf and Connect look at the connection
    // themselves and override this where needed.
    if (s.empty()) return TServerError::Failed;
    // The connection, or the server going down under it.
    if (cls("08") || s == "57P01" || s == "57P02" || s == "25P03") return TServerError::Unreachable;
    // There, but not for this now: its resources (53300 too many connections), a conflict
    // with another (40: serialization, deadlock; 55P03 a lock not had in time), a time limit
    // or a cancel (57014), starting up (57P03), its own trouble (58, XX).
    if (cls("53") || cls("40") || cls("58") || cls("XX") || s == "55P03" || s == "57014" ||
        s == "57P03" || s == "57P04" || s == "57P05")
        return TServerError::Busy;
    // Who logs in, where, with what right.
    if (cls("28") || s == "3D000" || s == "42501") return TServerError::Refused;
    // What is left concerns the statement or its data, such as 23505 for a duplicate key: sending
    // the same again would fail the same way.
    return TServerError::Failed;
}

// Finds the five-character code in a login failure's text, since a failed connection has no result
// to ask for its fields. In "FATAL:  28P01: password ..." the separator is at 5, so p is 8, the
// code takes 8 to 12 and ": " follows at 13. Empty when the text has none, as when the network
// failed.
std::string ConnectSqlState(const std::string& m) {
    // libpq's verbose form: "<severity>:  <SQLSTATE>: <message>"; the severity's word is the
    // server's language, the layout is not.
    std::string found;
    for (std::size_t at = m.find(":  "); at != std::string::npos; at = m.find(":  ", at + 1)) {
        const std::size_t p = at + 3;
        // The size is tested first, so the two lookups after the code stay inside the text.
        if (p + 7 > m.size() || m[p + 5] != ':' || m[p + 6] != ' ') continue;
        bool code = true;
        for (std::size_t i = p; i < p + 5; ++i)
            code = code && ((m[i] >= '0' && m[i] <= '9') || (m[i] >= 'A' && m[i] <= 'Z'));
        // The search goes on after a match, so the last code wins: with several addresses tried,
        // the message can hold one failure for each.
        if (code) found = m.substr(p, 5);
    }
    return found;
}

namespace {

// The verbose form's SQLSTATE taken out of a message for a person.
std::string WithoutSqlState(std::string m, const std::string& state) {
    if (state.empty()) return m;
    const std::string tag = ":  " + state + ": ";
    // The search resumes at the same place after a replacement. Each replacement shortens the
    // text, so the loop ends.
    for (std::size_t at = m.find(tag); at != std::string::npos; at = m.find(tag, at))
        m.replace(at, tag.size(), ":  ");
    return m;
}

// A keyword that is absent and one without a value both give an empty string. The value is copied,
// so it outlives PQconninfoFree.
std::string OptionValue(const char* keyword, PQconninfoOption* options) {
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
        if (std::strcmp(o->keyword, keyword) == 0 && o->val) return o->val;
    return {};
}

// How much later than the server's own statement_timeout ours gives up: its answer to a
// time limit has that long to come.
constexpr int kOwnLimitMarginS = 5;
// A stop is seen within this.
constexpr int kSliceMs = 50;

}  // namespace

TServerLimits DefaultServerLimits() { return {}; }

namespace {

// One flag for the whole process. As a local static it exists from its first use on, whichever
// code asks first, and its address stays valid for the limits that point to it.
std::atomic<bool>& WindowReadsStopped() {
    static std::atomic<bool> stopped{false};
    return stopped;
}

// Two independent stops, the caller's own and the one in the limits; either is enough, and a null
// pointer means there is none.
bool Stopped(const std::atomic<bool>* a, const std::atomic<bool>* b) {
    return (a && a->load()) || (b && b->load());
}

}  // namespace

// Tighter limits than the defaults, plus the shared stop flag. The flag is pointed to, not copied,
// so StopWindowReads also reaches reads already under way.
TServerLimits WindowReadLimits() {
    TServerLimits l;
    l.connectS = 3;
    l.statementS = 30;
    l.stop = &WindowReadsStopped();
    return l;
}

// The flag stays set until this is called with false; while it is set, new connections and
// statements with these limits give up as well.
void StopWindowReads(bool stopped) { WindowReadsStopped().store(stopped); }

// Builds the connection parameters that bound waiting on both sides: the server's timeouts travel
// in "options", the rest governs the local socket. The server and tcp_user_timeout count in
// milliseconds, so a statementS of 30 becomes statement_timeout=30000, while the keepalive times
// stay in seconds.
std::vector<std::pair<std::string, std::string>> ServerLimitOptions(const TServerLimits& l,
                                                                    const std::string& user) {
    const auto n = [](int v) { return std::to_string(v); };
    // The user's own options come first: the server takes the last of repeated settings, so these
    // limits win over the same ones given there.
    std::string options = user;
    if (!options.empty()) options += ' ';
    options += "-c statement_timeout=" + n(l.statementS * 1000) + " -c lock_timeout=" +
               n(l.lockS * 1000) + " -c idle_in_transaction_session_timeout=" +
               n(l.idleInTransactionS * 1000);
    return {{"keepalives", "1"},
            {"keepalives_idle", n(l.keepaliveIdleS)},
            {"keepalives_interval", n(l.keepaliveIntervalS)},
            {"keepalives_count", n(l.keepaliveCount)},
            {"tcp_user_timeout", n(l.tcpUserTimeoutS * 1000)},
            {"options", options}};
}

// Takes over the connection, which the destructor or a drop in Await closes. The user's name is
// copied because libpq's pointer dies with the connection.
TWorkshopDb::TWorkshopDb(pg_conn* conn, const std::atomic<bool>* stop,
                         const TServerLimits& limits)
    : conn_(conn), stop_(stop), limits_(limits) {
    const char* u = PQuser(conn_);
    user_ = u ? u : "";
}

// The connection is already null when Await dropped it.
TWorkshopDb::~TWorkshopDb() {
    if (conn_) PQfinish(conn_);
}

// Touches A to Z alone, whatever the locale, so the bytes of UTF-8 letters pass unchanged.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "10" gives 10, "1" is raised to 2, "99999" is cut to 3600; "", "0", "-5" and "5s" give the
// default.
int ConnectTimeoutSeconds(const std::string& value) {
    // As libpq reads it: a whole number of seconds; zero, negative or not a number waits
    // without end there, which a bench never wants: our default instead. At least 2 s, as
    // libpq's own minimum.
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || !end || *end != '\0' || n <= 0) return kDefaultConnectTimeoutS;
    // Clamped while still a long, so the narrowing to int loses nothing.
    return static_cast<int>(std::clamp(n, 2L, 3600L));
}

// Returns null on failure with the reason in status; on success status stays as reset here. The
// stop and the deadline are looked at between short waits, so the caller's thread can be freed
// while the server is silent. Both stop pointers are kept by the object for its later statements
// and must outlive it.
std::unique_ptr<TWorkshopDb> TWorkshopDb::Connect(const std::string& conninfo,
                                                  TServerStatus& status,
                                                  const std::atomic<bool>* stop,
                                                  const TServerLimits& limits) {
    status = {};
    // A password never stands in the settings or on a command line: libpq's password file
    // or a client certificate.
    char* parseError = nullptr;
    int timeoutS = limits.connectS;
    std::string userOptions;
    if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError)) {
        const bool hasPassword = !OptionValue("password", options).empty();
        const std::string timeout = OptionValue("connect_timeout", options);
        // A timeout in the connection string wins over the one in the limits. The same number
        // later bounds the polling loop, so a "0" there cannot make it wait without end.
        if (!timeout.empty()) timeoutS = ConnectTimeoutSeconds(timeout);
        userOptions = OptionValue("options", options);
        PQconninfoFree(options);
        // Tested after the options are freed and before anything is sent: a string with a password
        // never leads to a connection attempt.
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
    // Our defaults first, then the connection string (expand_dbname), which overrides them;
    // then the time limits, which are the program's (the string's own options kept in them).
    const std::string timeoutText = std::to_string(timeoutS);
    // libpq lets a later parameter override an earlier one, and "dbname" is expanded where it
    // stands. Moving it up would let these defaults beat the user's string.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"connect_timeout", timeoutText},
        {"application_name", "vorlane"},
        {"client_encoding", "UTF8"},
        {"dbname", conninfo}};
    // Added behind "dbname", so the string cannot loosen the limits.
    for (auto& kv : ServerLimitOptions(limits, userOptions)) pairs.push_back(std::move(kv));
    // These arrays point into the strings of pairs, which must not change or grow until
    // PQconnectStartParams has read them.
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : pairs) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    // libpq finds the end of the list by a null keyword.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!conn) {
        status = {TServerError::Unreachable, "workshop server unreachable: out of memory"};
        return nullptr;
    }
    // The server's SQLSTATE in libpq's message of a failure (ConnectSqlState).
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    bool duringTls = false;  // the last step before a failure was the TLS handshake
    if (PQstatus(conn) != CONNECTION_BAD) {
        // libpq asks that the first wait be for writing, as if PQconnectPoll had just asked for
        // it.
        PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
        // libpq leaves connect_timeout to the caller of PQconnectPoll: the whole connection
        // (every address, TLS or not) gets that long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
        while (poll != PGRES_POLLING_OK && poll != PGRES_POLLING_FAILED) {
            if (Stopped(stop, limits.stop) || std::chrono::steady_clock::now() > deadline) {
                PQfinish(conn);
                status = {TServerError::Unreachable,
                          "workshop server unreachable: no answer in time"};
                return nullptr;
            }
            // Short slices so that a stop is seen at once.
            const int fd = PQsocket(conn);
            // The socket is fetched anew each round, since libpq may open another one for the next
            // address. When the slice ends with nothing ready, the loop returns to the stop and
            // deadline checks; PQconnectPoll is called once the socket is ready.
            if (fd >= 0 && !WaitSocket(fd, poll == PGRES_POLLING_WRITING, kSliceMs)) continue;
            // Noted before the poll: a handshake that fails leaves the status at CONNECTION_BAD,
            // and the step it failed in could no longer be told.
            duringTls = PQstatus(conn) == CONNECTION_SSL_STARTUP;
            poll = PQconnectPoll(conn);
        }
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        // Copied, because the message belongs to the connection that is finished below.
        const std::string full = PQerrorMessage(conn);
        const std::string state = ConnectSqlState(full);
        const std::string why = FirstLine(WithoutSqlState(full, state).c_str());
        // The server's SQLSTATE when it gave one; otherwise what libpq knows: a password it
        // needed and had none of, or a TLS handshake that failed (the server's certificate
        // not trusted, no TLS there) are the settings' to mend; the rest is the network's.
        TServerError error = TServerError::Unreachable;
        if (!state.empty())
            error = ClassifySqlState(state);
        else if (PQconnectionNeedsPassword(conn) || duringTls)
            error = TServerError::Refused;
        // A login has no statement that could fail, so a code of no known kind counts as a
        // refusal. Left as Failed it would reach the default case below and be reported as
        // unreachable.
        if (error == TServerError::Failed) error = TServerError::Refused;
        PQfinish(conn);
        switch (error) {
            case TServerError::Refused:
                status = {error, "the workshop server refused this bench: " + why};
                break;
            case TServerError::Busy:
                status = {error, "the workshop server is busy: " + why};
                break;
            default: status = {error, "workshop server unreachable: " + why}; break;
        }
        return nullptr;
    }
    // The verbose form served the login's failure alone. Later errors carry their SQLSTATE as a
    // field of the result, and the code would otherwise show up in the text people read.
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    // Notices (a policy's NOTICE, "relation exists") are not for the technician's eyes.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    // Statements are sent without blocking: a server that stops reading holds up no send.
    PQsetnonblocking(conn, 1);
    return std::unique_ptr<TWorkshopDb>(new TWorkshopDb(conn, stop, limits));
}

// Runs one statement or script to its end: send starts it, the loops push it out and gather every
// result. A statement the server rejects leaves the connection open, so the caller can still roll
// back; a stop, the deadline or a broken link closes it for good. The outcome is the first failed
// result, or success.
TServerStatus TWorkshopDb::Await(const std::function<int()>& send,
                                 std::vector<TPgResult>& results, const std::string& what) {
    // Checked before send is called, which would otherwise use the null connection left by a drop.
    // The first reason is repeated for each later call.
    if (!dropped_.empty()) return {TServerError::Unreachable, dropped_};
    auto drop = [&](const std::string& why) -> TServerStatus {
        dropped_ = why;
        // Closed now: the server ends the statement and rolls its transaction back.
        PQfinish(conn_);
        conn_ = nullptr;
        return {TServerError::Unreachable, why};
    };
    // libpq would not take the statement. If the connection still stands the fault lies with this
    // statement, and the connection is kept.
    if (!send()) {
        const std::string why = FirstLine(PQerrorMessage(conn_));
        if (PQstatus(conn_) != CONNECTION_OK) return drop("workshop server unreachable: " + why);
        return {TServerError::Failed, "the workshop server could not " + what + ": " + why};
    }
    // One deadline covers sending and receiving together. With statementS at 30 the server gives
    // up at 30 s and this side at 35 s, so normally the server's own error arrives and the
    // connection survives.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(limits_.statementS + kOwnLimitMarginS);
    auto waited = [&](bool forWrite) -> std::string {
        if (Stopped(stop_, limits_.stop)) return "workshop server: stopped";
        if (std::chrono::steady_clock::now() > deadline)
            return "workshop server unreachable: no answer in time";
        const int fd = PQsocket(conn_);
        // The wait's result is not needed: ready or not, the loops ask libpq again and come back
        // here for the stop and the deadline.
        if (fd >= 0) WaitSocket(fd, forWrite, kSliceMs, forWrite);
        return {};
    };
    // The statement out (large arrays take several sends), answers read meanwhile.
    for (;;) {
        const int f = PQflush(conn_);
        // Zero means all is out; a positive value means the socket took only part and the rest
        // must wait.
        if (f == 0) break;
        if (f < 0) return drop("workshop server unreachable: " + FirstLine(PQerrorMessage(conn_)));
        if (std::string why = waited(true); !why.empty()) return drop(why);
        // Reading while still sending prevents a standstill in which the server waits for its
        // answers to be taken before it reads on.
        if (!PQconsumeInput(conn_))
            return drop("workshop server unreachable: " + FirstLine(PQerrorMessage(conn_)));
    }
    for (;;) {
        // PQgetResult would block while libpq is busy, beyond the reach of the stop and the
        // deadline, so it is called only when it can answer at once.
        while (PQisBusy(conn_)) {
            if (std::string why = waited(false); !why.empty()) return drop(why);
            if (!PQconsumeInput(conn_))
                return drop("workshop server unreachable: " + FirstLine(PQerrorMessage(conn_)));
        }
        PGresult* r = PQgetResult(conn_);
        // Null marks the end of the statement. Results must be fetched up to it, or libpq refuses
        // the next send on this connection.
        if (!r) break;
        results.emplace_back(r);
    }
    for (const TPgResult& r : results) {
        TServerStatus s = StatusOf(r.Get(), what);
        if (!s.Ok()) return s;
    }
    // No result at all, or a connection lost after good results, is reported as unreachable even
    // though no result carried an error.
    if (results.empty() || PQstatus(conn_) != CONNECTION_OK) return StatusOf(nullptr, what);
    return {};
}

// Accepts null for "no result". The SQLSTATE decides the kind unless the connection is gone, which
// overrides any code. The message is worded for people; sqlstate and said keep the server's code
// and bare text apart from it.
TServerStatus TWorkshopDb::StatusOf(const pg_result* r, const std::string& what) {
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return {};
    const char* stateText = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string state = stateText ? stateText : "";
    std::string why = FirstLine(r ? PQresultErrorMessage(r) : "");
    if (why.empty() && conn_) why = FirstLine(PQerrorMessage(conn_));
    TServerError error = ClassifySqlState(state);
    // No SQLSTATE: the connection went (libpq's own failure), or no result at all.
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK || (state.empty() && !r))
        error = TServerError::Unreachable;
    TServerStatus s;
    s.error = error;
    s.sqlstate = state;
    s.said = primary ? FirstLine(primary) : why;
    switch (error) {
        case TServerError::Unreachable: s.message = "workshop server unreachable: " + why; break;
        case TServerError::Busy: s.message = "the workshop server is busy: " + why; break;
        case TServerError::Refused:
            s.message = "the workshop server refused to " + what + ": " + why;
            break;
        default: s.message = "the workshop server could not " + what + ": " + why; break;
    }
    return s;
}

// Sends one statement with text parameters and returns its rows as text. A statement that yields
// no rows, such as BEGIN, succeeds with an empty value.
TServerResult<std::vector<TRow>> TWorkshopDb::Exec(const std::string& sql,
                                                   const std::vector<TParam>& params) {
    TServerResult<std::vector<TRow>> out;
    std::vector<const char*> values;
    values.reserve(params.size());
    // A null pointer is how libpq takes an SQL NULL, so an empty string remains a value of its
    // own. The pointers borrow from params, which outlives the wait.
    for (const TParam& p : params) values.push_back(p ? p->c_str() : nullptr);
    std::vector<TPgResult> results;
    out.status = Await(
        [&] {
            // No lengths are passed, so a text parameter ends at its first zero byte; raw bytes
            // have to go as ByteaText's hex form. The server infers the types, hence casts such as
            // $1::integer in the SQL.
            return PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()),
                                     nullptr, values.data(), nullptr, nullptr, 0);
        },
        results, "take the records");
    if (!out.Ok() || results.empty()) return out;
    const PGresult* r = results.back().Get();
    if (PQresultStatus(r) != PGRES_TUPLES_OK) return out;
    const int rows = PQntuples(r), cols = PQnfields(r);
    out.value.resize(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        TRow& row = out.value[static_cast<std::size_t>(i)];
        row.reserve(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            // PQgetvalue gives an empty string for NULL too, so the null test is what keeps the
            // two apart.
            if (PQgetisnull(r, i, c))
                row.emplace_back();
            else
                row.emplace_back(std::string(PQgetvalue(r, i, c),
                                             static_cast<std::size_t>(PQgetlength(r, i, c))));
        }
    }
    return out;
}

// Like Exec, but asks for binary results and hands them over without copying them into rows. each
// runs at most once, and not after a failure; the result is freed on return, so nothing may keep
// the view it was given.
TServerStatus TWorkshopDb::Query(const std::string& sql, const std::vector<TParam>& params,
                                 const std::function<void(const TBinaryRows&)>& each) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const TParam& p : params) values.push_back(p ? p->c_str() : nullptr);
    std::vector<TPgResult> results;
    const TServerStatus s = Await(
        [&] {
            return PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()),
                                     nullptr, values.data(), nullptr, nullptr, 1);
        },
        results, "read the records");
    if (s.Ok() && !results.empty()) each(TBinaryRows(results.back().Get()));
    return s;
}

namespace {

const PGresult* Res(const void* r) { return static_cast<const PGresult*>(r); }

// PostgreSQL sends binary numbers with the highest byte first: 01 02 gives 258. The cast to
// unsigned char keeps bytes from 0x80 up from spreading their sign over the rest.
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

// The length tells int2, int4 and int8 apart, and the narrowing casts restore the sign: FF FE with
// n = 2 is 65534 unsigned and becomes -2. NULL reads as 0, so callers who care ask Null first.
long long TBinaryRows::Int(int row, int col) const {
    if (Null(row, col)) return 0;
    const int n = PQgetlength(Res(r_), row, col);
    const std::uint64_t v = BigEndian(PQgetvalue(Res(r_), row, col), n);
    if (n == 2) return static_cast<std::int16_t>(v);
    if (n == 4) return static_cast<std::int32_t>(v);
    return static_cast<long long>(v);
}

// Takes the eight bytes of a float8, puts them in this machine's order and copies the bits into a
// double. NULL and other widths, a float4 among them, read as 0.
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

// Sixteen raw bytes become 32 hex digits, with dashes before bytes 4, 6, 8 and 10 for the usual
// 8-4-4-4-12 form: 36 characters. NULL or another length gives an empty string.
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

// Uses the simple protocol, which allows several statements separated by semicolons but no
// parameters; Exec's protocol takes a single statement. An error in one statement stops those
// after it.
TServerStatus TWorkshopDb::RunScript(const std::string& sql, const std::string& what) {
    std::vector<TPgResult> results;
    return Await([&] { return PQsendQuery(conn_, sql.c_str()); }, results, what);
}

// Version 0 stands for no table or an empty one. to_regclass answers NULL for a missing table
// instead of raising an error, which would abort the transaction InitWorkshop calls this in.
TServerResult<int> TWorkshopDb::ServerSchemaVersion() {
    TServerResult<int> out;
    auto has = Exec("SELECT to_regclass('vorlane.schema_version') IS NOT NULL");
    out.status = has.status;
    if (!out.Ok() || has.value.empty() || has.value[0][0] != "t") return out;
    auto v = Exec("SELECT max(version) FROM vorlane.schema_version");
    out.status = v.status;
    // max over an empty table is one row holding NULL, so the value is tested as well as the row.
    if (out.Ok() && !v.value.empty() && v.value[0][0]) out.value = std::stoi(*v.value[0][0]);
    return out;
}

// Lets a bench in only when both versions are equal. Its failures are mostly not Temporary, since
// they need someone to act; an unreachable or busy server keeps its own kind.
TServerStatus TWorkshopDb::CheckSchema() {
    const TServerResult<int> v = ServerSchemaVersion();
    // A bench that may not read the schema's version is not let in until its rights change.
    if (!v.Ok() && v.status.error == TServerError::Failed) {
        TServerStatus s = v.status;
        s.error = TServerError::Refused;
        return s;
    }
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

// Decodes the server's hex form: "\x4142" gives "AB". Text without the "\x" comes back unchanged,
// a last single digit is dropped and a character that is no hex digit counts as 0.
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

// The reverse of BytesOfBytea: "AB" becomes "\x4142". Inside ArrayLiteral the backslash is doubled
// again by that function.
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

// Makes text the server accepts as UTF-8. Zero bytes are dropped, since PostgreSQL text cannot
// hold them; valid sequences pass unchanged; a byte that begins no valid sequence is read as
// Latin-1 and encoded.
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
        // The byte is at least 0x80 here, so two bytes always suffice: E9 becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// Writes a PostgreSQL array literal: the values a"b and NULL give {"a\"b",NULL}. Quoting every
// value keeps commas, braces, empty strings and the word NULL itself from being read as syntax.
std::string ArrayLiteral(const std::vector<TParam>& values) {
    std::string out = "{";
    std::size_t size = 2;
    // Two quotes and a comma for a value, four letters and a comma for NULL. Escapes can exceed
    // this; the string then grows by itself.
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

// Creates the records or brings them up to date in one transaction, so a failing step leaves the
// server as it was. Running it again on a current server only renews roles and rights. Lines are
// added to said after the commit alone.
TServerStatus InitWorkshop(TWorkshopDb& db, std::vector<std::string>& said) {
    TServerStatus s = db.Run("BEGIN");
    if (!s.Ok()) return s;
    // The rollback's own outcome is dropped so that the caller learns the first failure. On a
    // closed connection it returns at once.
    auto fail = [&](TServerStatus st) {
        db.Run("ROLLBACK");
        return st;
    };
    // Two inits at once take turns.
    s = db.Run("SELECT pg_advisory_xact_lock(7305061)");
    // The lock lasts until the transaction ends. Waiting for it falls under lock_timeout, so an
    // init held up too long fails as Busy.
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
    // Read after the lock is held: an init that waited sees the version the other one committed
    // and does not repeat its steps.
    const TServerResult<int> v = db.ServerSchemaVersion();
    if (!v.Ok()) return fail(v.status);
    // Said to the administrator, who can do something about it (a bench says kNewerSchemaMessage).
    if (v.value > WorkshopSchemaVersion())
        return fail({TServerError::NewerSchema,
                     "the workshop server's records are of version " + std::to_string(v.value) +
                         ", newer than this program's " + std::to_string(WorkshopSchemaVersion()) +
                         ": nothing changed; run workshop init with the newer vorlane-cli"});
    const auto& steps = WorkshopSchemaSteps();
    // From version 2 with four steps known, steps[2] and steps[3] run and 3, then 4, is recorded.
    // At the current version the loop does nothing.
    for (int i = v.value; i < WorkshopSchemaVersion(); ++i) {
        s = db.RunScript(steps[static_cast<std::size_t>(i)]);
        if (!s.Ok()) return fail(s);
        // An UPDATE creates no row, so the first step has to leave schema_version with one in it.
        s = db.Run("UPDATE vorlane.schema_version SET version = $1::integer",
                   {std::to_string(i + 1)});
        if (!s.Ok()) return fail(s);
    }
    // Run on each init, not just after new steps, so changed grants also reach records that are
    // already current.
    s = db.RunScript(kWorkshopGrants);
    if (!s.Ok()) return fail(s);
    s = db.Run("COMMIT");
    if (!s.Ok()) return s;
    // v still holds the version found before the steps ran, which tells the three outcomes apart.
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

// Returns what is wrong with the name, or an empty string when it can be used. AddBench asks this
// before it sends anything.
std::string BenchNameProblem(const std::string& name) {
    if (name.empty()) return "a bench's name is empty";
    // PostgreSQL's limit for an identifier is 63 bytes; it would cut a longer name short. Bytes
    // equal characters here, since the checks below admit ASCII only.
    if (name.size() > 63) return "a bench's name has at most 63 characters";
    const unsigned char first = static_cast<unsigned char>(name[0]);
    // isalpha follows the locale and may accept bytes above 127, so those are ruled out
    // separately.
    if (!(std::isalpha(first) || first == '_') || first > 127)
        return "a bench's name starts with a letter or \"_\"";
    for (unsigned char c : name)
        if (c > 127 || !(std::isalnum(c) || c == '_'))
            return "a bench's name has only letters, digits and \"_\"";
    // Compared in lower case, so "PG_x" and "Postgres" are caught as well.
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

// Creates the login role, or turns an existing role of that name into a bench, so it can be
// repeated. Without a password an existing one stays as it is. The role and its membership change
// in one transaction.
TServerStatus AddBench(TWorkshopDb& db, const std::string& name,
                       const std::optional<std::string>& password, std::vector<std::string>& said) {
    const std::string problem = BenchNameProblem(name);
    if (!problem.empty()) return {TServerError::Failed, problem};
    // The quoted form is for the SQL text and keeps the name's capitals; the lookup in pg_roles
    // below compares the plain name.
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
        // The null method makes libpq ask the server on this same connection, so no other
        // statement may be under way here.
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
    // The name and password clause are already quoted, which joining them into the text relies on.
    // Granting a membership the role already has does no harm.
    s = db.RunScript((had ? "ALTER ROLE " + role + " LOGIN" : "CREATE ROLE " + role + " LOGIN") +
                     passwordClause + "; GRANT vorlane_bench TO " + role,
                     "add the bench");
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
