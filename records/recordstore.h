#pragma once
// The service record store: one SQLite file beside the log (RecordsFileNameOf), written by
// the device session while it runs and read by the history and the report. Every call
// answers with a value (TStoreStatus, TStoreResult), never an exception.
//
// Safe with the real world: the file is in WAL mode with synchronous=NORMAL, so a kill or a
// crash at any moment loses at most the record being written and never damages the file;
// each record is one short IMMEDIATE transaction and every connection waits up to its busy
// time-out for another's, so the window and vorlane-cli may record into the same file at
// once and neither loses a record. A file that is not a database (or not ours), is of a newer
// schema than this program knows, is read-only, locked for longer than the time-out, or on a
// full disk gives one message that names the file; such a file is never deleted, never
// rewritten, and the caller goes on without records. Device text is bound as parameters and
// kept byte for byte as given.
//
// A damaged file (a page SQLite finds corrupt) is noticed before anything is written: opening
// for recording checks the visits and the other small tables (a few ms on a year's file; the
// readings are left to SQLite's own checks as they are met), and a damage met later by any
// statement counts the same. A statement's error or I/O error is damage only when a check of
// the file (SQLite's quick check, on a connection of its own) confirms it; otherwise it is a
// failure of that call, and the next call tries again. Damage confirmed: from then on this run
// never writes that file again while it stays as it was: every write is refused by the store
// itself, with a message naming the file, without touching it.
//
// Reading never writes: a store opened to read creates, upgrades or changes nothing and
// leaves no -wal or -shm beside the file. It reads the file in place through SQLite, with its
// locks, as any other program does, so that a program writing it meanwhile is never misread;
// SQLite's -wal and -shm, which a read of a WAL file needs, go again with the last connection
// to the file (this one's, when nobody else has it open). A file this program cannot write (a
// read-only file or share) is read beside its writer through SQLite, read-only, or, while
// nobody writes it, from a copy in memory taken under SQLite's shared lock. An older version
// is read from a copy in memory, upgraded there. Nothing of this program ever opens the file
// but SQLite: on Linux, closing any descriptor of a file drops every lock the process holds on
// it, and another program would then take this one's -wal and -shm for unused.
//
// One TRecordStore per thread; two stores (threads or processes) may share a file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/due.h"
#include "records/records.h"

struct sqlite3;

// The row ids of a visit's records in this file, in the order of TVisit's vectors: with the
// visit's UUID, a record's name in the workshop (stable across retries of a sync).
struct TSyncRecordIds {
    std::vector<std::int64_t> readings, configReads, configWrites, commands, errors;
    // The gas tests', in the order of TVisit::gasTests; each test's steps', in its steps'.
    std::vector<std::int64_t> gasTests;
    std::vector<std::vector<std::int64_t>> gasTestSteps;
};

// An ended visit the server has not yet committed at its current rev.
struct TPendingVisit {
    TVisit visit;  // whole, with its records
    TSyncRecordIds ids;
    std::int64_t rev = 0;  // what MarkSynced is given once the server has committed it
    // Its records are on the server already (a later edit of the visit: the visit's row is
    // sent again; its readings' test-gas marks come with it, as they may have changed).
    bool recordsSent = false;
};

// What the server committed of one visit: as MarkSynced's arguments.
struct TSyncedMark {
    TVisitId visit = 0;
    std::int64_t rev = 0;
    std::string certificate;  // empty: the visit keeps its own
};

// A visit the server refused at rev, with its reason (the server's words).
struct TSyncRefusal {
    TVisitId visit = 0;
    std::int64_t rev = 0;
    std::string reason;
};

// A visit set aside because the server refused it: which, and why.
struct TRefusedVisit {
    TVisitId visit = 0;
    std::optional<std::string> identity;
    std::string label;  // the device's serial as typed
    std::time_t started = 0;
    std::string reason;
};

enum class TStoreError {
    None = 0,
    NotADatabase,  // not a SQLite file, or a SQLite file of another program
    NewerSchema,   // made by a newer version of this program
    ReadOnly,      // the file (or its folder) cannot be written
    Busy,          // locked by another program for longer than the busy time-out
    DiskFull,
    Damaged,     // the file is a damaged database: never written again by this run
    CannotOpen,  // missing (when reading), or a folder that cannot be made
    NoSuchVisit,
    Other,
};

struct TStoreStatus {
    TStoreError error = TStoreError::None;
    // "Could not open the service records file /x/vorlane-records.db: it is not a database
    // (left as it is; no service records are kept)"
    std::string message;
    // The same failure as the call before on this store: the caller has reported it already
    // (a full disk fails every record until there is room; the log wants one line).
    bool repeated = false;
    bool Ok() const { return error == TStoreError::None; }
};

template <class T>
struct TStoreResult {
    T value{};
    TStoreStatus status;
    bool Ok() const { return status.Ok(); }
};

enum class TStoreAccess {
    Record,  // created when missing (with its folder), upgraded, written
    // Never created, upgraded or written while only read; read-only files and folders are
    // fine. A write asked of such a store (the history's notes) opens the file for writing
    // first, as Record does but without creating it.
    Read,
};

struct TStoreOptions {
    TStoreAccess access = TStoreAccess::Record;
    int busyTimeoutMs = 8000;
};

class TRecordStore {
public:
    // The store, or none with the status saying why (the file untouched).
    static std::unique_ptr<TRecordStore> Open(const std::string& fileName, TStoreStatus& status,
                                              const TStoreOptions& options = {});
    ~TRecordStore();
    TRecordStore(const TRecordStore&) = delete;
    TRecordStore& operator=(const TRecordStore&) = delete;

    const std::string& FileName() const { return fileName_; }

    // Writer: each call is one transaction of its own.
    TStoreResult<TVisitId> BeginVisit(const TVisitStart& start);
    TStoreStatus SetIdentity(TVisitId visit, const std::string& identity);
    TStoreStatus AddReading(TVisitId visit, const TReading& reading, bool testGas = false);
    TStoreStatus AddConfigRead(TVisitId visit, const TConfigReadRecord& read);
    TStoreStatus AddConfigWrite(TVisitId visit, const TConfigWriteRecord& write);
    TStoreStatus AddCommand(TVisitId visit, const TCommandRecord& command);
    TStoreStatus AddError(TVisitId visit, const TErrorRecord& error);
    TStoreStatus EndVisit(TVisitId visit, std::time_t ended);
    // What the technician adds (from the window, the history or a script), all at once. A
    // verdict (Pass or Fail) on a visit without a certificate number gives it one in the same
    // transaction: the smallest number reserved from the server, else "<role>-<6-digit
    // sequence of this file>" (SetBenchRole; the visit's bench before the server was reached). A number once given is never changed here.
    TStoreStatus UpdateVisitNotes(TVisitId visit, const TVisitNotes& notes);
    // The device's serial number (the visit's label) alone.
    TStoreStatus SetLabel(TVisitId visit, const std::string& label);
    // Marks the readings from..to (inclusive, their times) as taken with the test gas or not;
    // how many readings changed.
    TStoreResult<int> MarkTestGas(TVisitId visit, std::time_t from, std::time_t to, bool on);

    // A gas test on the visit's device: begun (its kind, gas and settings; the figures are
    // left for its end), each step of its log as it comes, and its end with the figures
    // (which also brings the visit to the workshop's server again). The test's row id.
    TStoreResult<std::int64_t> BeginGasTest(TVisitId visit, const TGasTestRecord& test);
    TStoreStatus AddGasTestStep(std::int64_t test, const TGasTestStepRecord& step);
    TStoreStatus EndGasTest(std::int64_t test, const TGasTestRecord& result);

    // Reader.
    TStoreResult<std::vector<TVisitSummary>> ListVisits(const TVisitFilter& filter = {});
    TStoreResult<TVisit> LoadVisit(TVisitId visit);
    TStoreResult<TVisitId> LatestVisit();  // 0 in value when there is none

    // The workshop's sync. A visit's rev goes up with its end and with every later change of
    // it (notes, label, test-gas marks); it waits for the server while rev > synced_rev.
    //
    // Ended visits whose rev the server has not committed, oldest first, at most maxVisits
    // and (but at least one visit) about maxRecords records in all (a visit whose records
    // were sent counts as one).
    TStoreResult<std::vector<TPendingVisit>> PendingSync(int maxVisits, int maxRecords);
    TStoreResult<int> CountPendingSync();
    // The server committed this visit at rev (and its records); certificate: the number the
    // server gave it, or empty to keep the visit's own. An older rev than one committed
    // before changes nothing; an edit made since rev keeps the visit waiting.
    TStoreStatus MarkSynced(TVisitId visit, std::int64_t rev, const std::string& certificate);
    // The marks of a whole batch the server committed, in one short transaction, each as
    // MarkSynced makes it. A visit not in the file is passed over (the status names the
    // first such), the others are marked all the same.
    TStoreStatus MarkSyncedBatch(const std::vector<TSyncedMark>& marks);
    // Visits the server refused, each at the rev it was sent at: set aside, neither pending
    // nor counted as waiting, until the visit changes (its rev goes up) or RetrySyncRefused.
    TStoreStatus MarkSyncRefused(const std::vector<TSyncRefusal>& refusals);
    // The visits set aside now, oldest first.
    TStoreResult<std::vector<TRefusedVisit>> SyncRefused();
    // Every visit set aside waits again (a sync asked for by hand).
    TStoreStatus RetrySyncRefused();
    // Certificate numbers the server reserved for this bench; numbers already held or
    // already given to a visit are skipped.
    TStoreStatus AddCertificateNumbers(const std::vector<std::string>& numbers);
    TStoreResult<int> CertificateNumbersLeft();
    // The role the bench logs in to the server as: from then on its own certificate numbers
    // are "<role>-NNNNNN" (before, "<bench>-NNNNNN"). A role other than the one kept before
    // (a file copied to another bench) drops the reserve: those numbers are another role's.
    TStoreStatus SetBenchRole(const std::string& role);

    // Every device of the file summed up, for what is due: one per serial number (the visits'
    // labels, spaces around them trimmed), and one per identity among the visits without a
    // serial (serial empty). In no particular order.
    TStoreResult<std::vector<TDeviceFacts>> DeviceFacts();
    // The facts of the device with this serial (spaces around it ignored); none when no visit
    // has it, or for an empty serial.
    TStoreResult<std::optional<TDeviceFacts>> DeviceFactsOf(const std::string& serial);

    // The schema version this program writes, and the file's (as read: a copy of an older
    // file read in memory gives the version it was upgraded to there).
    static int SchemaVersion();
    int FileSchemaVersion();

    // The whole file checked (SQLite's integrity check), read only: {"ok"} when it is sound,
    // otherwise the check's lines saying what is damaged. The status says why it could not be
    // checked at all (no such file, not a service records file).
    static TStoreResult<std::vector<std::string>> CheckFile(const std::string& fileName);

private:
    TRecordStore(std::string fileName, sqlite3* db, const TStoreOptions& options);
    // A write of one record: runs body in an IMMEDIATE transaction; the status of the whole.
    template <class Body>
    TStoreStatus Write(Body body);
    TStoreStatus Fail(const char* verb, int code);
    TStoreStatus Judge(TStoreStatus s);  // sets repeated, remembers the last failure
    // Before a write: the store may write (a read store is opened for writing first), and the
    // file is not known to be damaged.
    TStoreStatus MayWrite();
    // Before a read of a copy: copied anew when the file has changed since.
    void Refresh();
    // A read, of a copy brought up to date first.
    template <class Read>
    auto Reading(Read read);
    TStoreResult<std::vector<TVisitSummary>> ListVisitsNow(const TVisitFilter& filter);
    TStoreResult<TVisit> LoadVisitNow(TVisitId visit, TSyncRecordIds* ids = nullptr);
    TStoreResult<TVisitId> LatestVisitNow();
    // The devices of the visits with this serial (trimmed), or of every visit when none.
    TStoreResult<std::vector<TDeviceFacts>> DeviceFactsNow(
        const std::optional<std::string>& serial);
    void Adopt(sqlite3* db);  // db_ from now on (the one before closed)

    std::string fileName_;
    sqlite3* db_ = nullptr;
    TStoreOptions options_;
    bool writer_ = false;  // db_ is the file opened for writing
    bool copy_ = false;    // db_ is a copy of the file in memory
    std::string stamp_;    // the file as copied (size, time, side files)
    std::string lastFailure_;
};

// A store's message for a failure, naming the file: verb is "open", "write to", "read".
std::string StoreMessage(const std::string& fileName, const char* verb, TStoreError error,
                         const std::string& detail);
