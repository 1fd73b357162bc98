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
#include <vector>

struct pg_conn;

enum class TServerError {
    None = 0,
    Unreachable,  // no connection (down, no route, timed out, dropped): try again later
    Refused,      // the server said no: password, certificate, role, missing schema
    NewerSchema,  // the server's schema is newer than this program knows
    Failed,       // a statement failed (a bad value, a broken rule): said, not retried blindly
};

struct TServerStatus {
    TServerError error = TServerError::None;
    std::string message;  // one line, for a person; never holds a password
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

class TWorkshopDb {
public:
    // Connects with conninfo (a libpq connection string or URI) within its connect_timeout
    // (ConnectTimeoutSeconds). stop, when given, is polled while connecting so that a caller
    // can give up at once.
    static std::unique_ptr<TWorkshopDb> Connect(const std::string& conninfo, TServerStatus& status,
                                                const std::atomic<bool>* stop = nullptr);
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
    // A script of statements without parameters (the schema's steps).
    TServerStatus RunScript(const std::string& sql);

    // The version of the server's schema: 0 when it has none yet.
    TServerResult<int> ServerSchemaVersion();
    // Ready for a bench: the schema is there and not newer than this program's.
    TServerStatus CheckSchema();

    // Asks the server to cancel the statement under way (from any thread).
    void Cancel();

    pg_conn* Raw() { return conn_; }
    const std::string& User() const { return user_; }

private:
    explicit TWorkshopDb(pg_conn* conn);
    TServerStatus StatusOf(const void* result, const std::string& what);

    pg_conn* conn_ = nullptr;
    void* cancel_ = nullptr;  // PGcancel, made once connected
    std::string user_;
};

// Classifies libpq's message for a connection that failed: Refused for a password, a
// certificate or a role the server would not take, Unreachable for everything else.
TServerError ClassifyConnectFailure(const std::string& libpqMessage);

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
