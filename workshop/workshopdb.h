#pragma once
// The workshop server: one PostgreSQL database that every bench syncs its service records
// to. A connection over libpq (errors as values, never exceptions), statements with bound
// parameters only, the server's schema ("vorlane") with its version and migrations, and what
// an administrator does once: Init (the schema, the group role vorlane_bench, its grants and
// row-level security, the certificate numbers' sequence, the audit of the technician's
// fields) and AddBench (one login role per bench).
//
// What a bench's role may do is the server's to enforce, not this program's: it may add
// visits and their records and read everyone's, change only the technician's fields of its
// own bench's visits, and never delete.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workshop/pgresult.h"

struct pg_conn;

// Told apart by the server's SQLSTATE and libpq's connection status, never by a message's
// words (a server speaks the language of its lc_messages).
enum class TServerError {
    None = 0,
    Unreachable,  // no connection (down, no route, no answer in time, dropped): try again later
    Busy,         // there but not taking this now (too many connections, starting up, a time
                  // limit, a lock another holds, a deadlock): try again later
    Refused,      // the server said no: password, certificate, role, missing schema
    NewerSchema,  // the server's schema is newer than this program knows
    Failed,       // a statement refused (a broken rule, a value it cannot hold): not retried
};

// Unreachable and Busy: the same request may well get through later.
bool Temporary(TServerError e);
// What an SQLSTATE (five characters; "" for none) says of a failure: Unreachable (class 08,
// the server shutting down), Busy (classes 53, 40, 58, XX, a cancel or time limit, a lock
// not available, starting up), Refused (class 28, no such database, no privilege), else
// Failed.
TServerError ClassifySqlState(const std::string& sqlstate);

struct TServerStatus {
    TServerStatus() = default;
    TServerStatus(TServerError e, std::string m, std::string state = {}, std::string words = {})
        : error(e), message(std::move(m)), sqlstate(std::move(state)), said(std::move(words)) {}
    TServerError error = TServerError::None;
    std::string message;  // one line, for a person; never holds a password
    std::string sqlstate;  // the server's, when it gave one
    std::string said;      // the server's own words (its primary message), when it gave any
    bool Ok() const { return error == TServerError::None; }
};

template <class T>
struct TServerResult {
    T value{};
    TServerStatus status;
    bool Ok() const { return status.Ok(); }
};

// A parameter in text form; none: NULL.
using TParam = std::optional<std::string>;
// Rows of text values (bytea as the server writes it; BytesOfBytea reads it); none: NULL.
using TRow = std::vector<std::optional<std::string>>;

// A result in the server's binary form, read in place (no copies of its values): for the
// long lists (every bench's visits, a visit's readings).
class TBinaryRows {
public:
    explicit TBinaryRows(const void* result) : r_(result) {}
    int Rows() const;
    bool Null(int row, int col) const;
    std::string Bytes(int row, int col) const;  // bytea, text: the bytes as they are
    long long Int(int row, int col) const;      // smallint, integer, bigint
    double Real(int row, int col) const;        // double precision
    bool Flag(int row, int col) const;          // boolean
    std::string Uuid(int row, int col) const;   // "8-4-4-4-12", lower case

private:
    const void* r_;
};

// What the history searches, on the server as in the bench's file: ASCII letters in lower
// case, as SQLite's lower() makes them.
std::string LowerAscii(std::string s);

// The server schema's version this program writes and reads.
int WorkshopSchemaVersion();

// The message a bench gives for a server of a newer schema.
extern const char kNewerSchemaMessage[];

// How long a connection may take, in seconds: the connection string's connect_timeout
// (value), our default when it names none or one libpq would wait on for ever.
inline constexpr int kDefaultConnectTimeoutS = 10;
int ConnectTimeoutSeconds(const std::string& value);

// How long a connection and each of its statements may take: nothing a bench asks of the
// server waits without end, whatever the server or the network does.
struct TServerLimits {
    int connectS = kDefaultConnectTimeoutS;  // unless the connection string names its own
    int statementS = 60;           // the server's statement_timeout; ours a little later
    int lockS = 5;                 // lock_timeout: a row another bench holds
    int idleInTransactionS = 60;   // a bench gone mid-transaction frees its locks
    int tcpUserTimeoutS = 20;      // data the server does not acknowledge: the link is gone
    int keepaliveIdleS = 10, keepaliveIntervalS = 5, keepaliveCount = 3;
    // Polled while connecting and while a statement waits: turned true, the wait ends at once.
    const std::atomic<bool>* stop = nullptr;
};
// The sync's (the window's worker and vorlane-cli) and the administrator's commands'.
TServerLimits DefaultServerLimits();
// The window's own reads (the Due list, the history's every bench): a shorter connect, and
// given up all at once by StopWindowReads.
TServerLimits WindowReadLimits();
// At the program's end: every read under WindowReadLimits gives up at once (false: they may
// run again), so that nothing holds up the exit.
void StopWindowReads(bool stopped = true);

// The libpq connection options that carry the limits, as keyword and value: given beside the
// connection string, never written into it. userOptions: the connection string's own
// `options` (kept, ours after it so that the time limits are ours).
std::vector<std::pair<std::string, std::string>> ServerLimitOptions(
    const TServerLimits& limits, const std::string& userOptions = {});

class TWorkshopDb {
public:
    // Connects with conninfo (a libpq connection string or URI) within its connect_timeout
    // (ConnectTimeoutSeconds), the limits' options given beside it. stop, when given, is
    // polled while connecting and while a statement waits, so that a caller can give up at
    // once (the statement then fails as Unreachable and the connection is dropped).
    static std::unique_ptr<TWorkshopDb> Connect(const std::string& conninfo, TServerStatus& status,
                                                const std::atomic<bool>* stop = nullptr,
                                                const TServerLimits& limits = DefaultServerLimits());
    ~TWorkshopDb();
    TWorkshopDb(const TWorkshopDb&) = delete;
    TWorkshopDb& operator=(const TWorkshopDb&) = delete;

    // One statement, parameters bound ($1, $2, ...), results as text.
    TServerResult<std::vector<TRow>> Exec(const std::string& sql,
                                          const std::vector<TParam>& params = {});
    TServerStatus Run(const std::string& sql, const std::vector<TParam>& params = {});
    // A query whose rows come in the binary form, read by each while the result lives.
    TServerStatus Query(const std::string& sql, const std::vector<TParam>& params,
                        const std::function<void(const TBinaryRows&)>& each);
    // A script of statements without parameters (the schema's steps); what: what it does, for
    // a failure's message ("the workshop server could not <what>: ...").
    TServerStatus RunScript(const std::string& sql,
                            const std::string& what = "set up the workshop's records");

    // The version of the server's schema: 0 when it has none yet.
    TServerResult<int> ServerSchemaVersion();
    // Ready for a bench: the schema is there and not newer than this program's.
    TServerStatus CheckSchema();

    pg_conn* Raw() { return conn_; }
    const std::string& User() const { return user_; }

private:
    TWorkshopDb(pg_conn* conn, const std::atomic<bool>* stop, const TServerLimits& limits);
    // Sends (send: libpq's PQsend... call) and takes every result, the socket waited on in
    // short slices: a stop or the statement's time limit drops the connection.
    TServerStatus Await(const std::function<int()>& send, std::vector<TPgResult>& results,
                        const std::string& what);
    TServerStatus StatusOf(const pg_result* result, const std::string& what);

    pg_conn* conn_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    TServerLimits limits_;
    std::string dropped_;  // why the connection was given up: every later statement fails so
    std::string user_;
};

// The SQLSTATE a failed connection's message carries (libpq's verbose form, "FATAL:  28P01:
// ..."): the last one in it, "" when the server gave none (a failure on this side).
std::string ConnectSqlState(const std::string& libpqMessage);

// The bytes of a bytea value as the server writes it in text ("\x0aff..."), or the text
// itself when it is not in that form.
std::string BytesOfBytea(const std::string& text);
// The text form of bytes for a bytea parameter ("\x0aff...").
std::string ByteaText(const std::string& bytes);
// Text the server takes in a text column: valid UTF-8 as it is, any other byte as the
// character of its number (as DeviceTextUtf8 reads it), NUL bytes left out.
std::string ServerText(const std::string& bytes);
// A PostgreSQL array literal of the values (each quoted; none: NULL).
std::string ArrayLiteral(const std::vector<TParam>& values);

// Creates or upgrades the schema and the group role with its grants; says what it did.
TServerStatus InitWorkshop(TWorkshopDb& db, std::vector<std::string>& said);

// A bench's role name: letters, digits and "_", starting with a letter or "_", at most 63
// bytes; not a role of the server's own ("pg_..."), nor the group's name. Empty when it is
// good, otherwise why not.
std::string BenchNameProblem(const std::string& name);
// Creates the login role name (a member of vorlane_bench) or, when it is there, makes it
// one; with a password, sets it, hashed here (SCRAM) so that it never travels or is logged
// as itself.
TServerStatus AddBench(TWorkshopDb& db, const std::string& name,
                       const std::optional<std::string>& password, std::vector<std::string>& said);
