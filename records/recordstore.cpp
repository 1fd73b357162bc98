#include "records/recordstore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "records/schema.h"
#include "shell/placement.h"

namespace {

// RAII over one prepared statement; Step's codes are SQLite's.
class TStmt {
public:
    TStmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~TStmt() { sqlite3_finalize(s_); }
    TStmt(const TStmt&) = delete;
    TStmt& operator=(const TStmt&) = delete;

    int Prepared() const { return rc_; }
    TStmt& Int(int i, std::int64_t v) {
        Bind(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    TStmt& Real(int i, double v) {
        Bind(sqlite3_bind_double(s_, i, v));
        return *this;
    }
    TStmt& Null(int i) {
        Bind(sqlite3_bind_null(s_, i));
        return *this;
    }
    // Text and blobs are bound as they are, with their length: embedded quotes, NULs and
    // bytes that are not UTF-8 stay data.
    TStmt& Text(int i, const std::string& v) {
        Bind(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    TStmt& Text(int i, const std::optional<std::string>& v) { return v ? Text(i, *v) : Null(i); }
    TStmt& Blob(int i, const void* p, std::size_t n) {
        // A zero-length blob, not NULL, for an empty reply.
        Bind(n ? sqlite3_bind_blob(s_, i, p, static_cast<int>(n), SQLITE_TRANSIENT)
               : sqlite3_bind_zeroblob(s_, i, 0));
        return *this;
    }
    int Step() { return rc_ != SQLITE_OK ? rc_ : sqlite3_step(s_); }
    // A whole statement that returns no rows: SQLITE_DONE becomes SQLITE_OK.
    int Run() {
        const int rc = Step();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    std::int64_t ColInt(int i) const { return sqlite3_column_int64(s_, i); }
    double ColReal(int i) const { return sqlite3_column_double(s_, i); }
    bool ColNull(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
    std::string ColText(int i) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, i)))
                 : std::string();
    }
    std::optional<std::string> ColOptText(int i) const {
        if (ColNull(i)) return std::nullopt;
        return ColText(i);
    }
    TConfigBlock ColBlock(int i) const {
        TConfigBlock b{};
        const std::string bytes = ColText(i);
        std::memcpy(b.data(), bytes.data(), std::min(bytes.size(), b.size()));
        return b;
    }

private:
    void Bind(int rc) {
        if (rc_ == SQLITE_OK && rc != SQLITE_OK) rc_ = rc;
    }
    sqlite3_stmt* s_ = nullptr;
    int rc_ = SQLITE_OK;
};

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

std::int64_t Centi(double v) { return std::llround(v * 100.0); }
std::int64_t Deci(double v) { return std::llround(v * 10.0); }

TStoreError ErrorOf(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW: return TStoreError::None;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT: return TStoreError::NotADatabase;
        case SQLITE_READONLY:
        case SQLITE_PERM: return TStoreError::ReadOnly;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return TStoreError::Busy;
        case SQLITE_FULL: return TStoreError::DiskFull;
        case SQLITE_CANTOPEN: return TStoreError::CannotOpen;
        default: return TStoreError::Other;
    }
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The file's schema version and whether it is ours; a SQLite code when it cannot be read.
struct TFileKind {
    int rc = SQLITE_OK;
    int version = 0;
    bool ours = true;
};

TFileKind ReadFileKind(sqlite3* db) {
    TFileKind k;
    // One statement, so one snapshot: another program making the file meanwhile is seen
    // either before its first step or after it, never halfway.
    TStmt s(db,
            "SELECT (SELECT user_version FROM pragma_user_version), "
            "(SELECT application_id FROM pragma_application_id), "
            "(SELECT count(*) FROM sqlite_master)");
    const int rc = s.Step();
    if (rc != SQLITE_ROW) return k.rc = rc, k;
    k.version = static_cast<int>(s.ColInt(0));
    const std::int64_t appId = s.ColInt(1), tables = s.ColInt(2);
    // A file of ours carries our application id from its first step on; an empty file (no
    // tables, no version) becomes ours. Anything else belongs to someone else.
    k.ours = k.version == 0 ? tables == 0 : appId == kRecordsApplicationId;
    return k;
}

}  // namespace

std::string StoreMessage(const std::string& fileName, const char* verb, TStoreError error,
                         const std::string& detail) {
    std::string why;
    switch (error) {
        case TStoreError::None: return {};
        case TStoreError::NotADatabase:
            why = "it is not a service records database (" + detail + "); it is left as it is";
            break;
        case TStoreError::NewerSchema:
            why = "it was made by a newer version of the program (" + detail +
                  "); it is left as it is";
            break;
        case TStoreError::ReadOnly: why = "it is read-only"; break;
        case TStoreError::Busy:
            why = "another program has kept it locked for too long (" + detail + ")";
            break;
        case TStoreError::DiskFull: why = "the disk is full"; break;
        case TStoreError::Damaged:
            why = "it is damaged (" + detail + "); it is left as it is and no service records are kept";
            break;
        case TStoreError::CannotOpen:
        case TStoreError::NoSuchVisit:
        case TStoreError::Other: why = detail; break;
    }
    return "Could not " + std::string(verb) + " the service records file " + fileName + ": " + why;
}

int TRecordStore::SchemaVersion() { return SchemaSteps().back().version; }

TRecordStore::TRecordStore(std::string fileName, sqlite3* db)
    : fileName_(std::move(fileName)), db_(db) {}

TRecordStore::~TRecordStore() {
    if (db_) sqlite3_close_v2(db_);
}

std::unique_ptr<TRecordStore> TRecordStore::Open(const std::string& fileName, TStoreStatus& status,
                                                 const TStoreOptions& options) {
    status = {};
    const bool record = options.access == TStoreAccess::Record;
    auto fail = [&](TStoreError e, const std::string& detail, sqlite3* db) {
        if (db) sqlite3_close_v2(db);
        status.error = e;
        status.message = StoreMessage(fileName, "open", e, detail);
        return std::unique_ptr<TRecordStore>();
    };
    const bool exists = FileExists(fileName);
    if (!exists && !record) return fail(TStoreError::CannotOpen, "there is no such file", nullptr);
    if (!exists) {
        std::string error;
        if (!MakeFolders(FolderOf(fileName), error))
            return fail(TStoreError::CannotOpen, "its folder cannot be made (" + error + ")",
                        nullptr);
    }

    // Read-write when it may be written (created when recording); read-only otherwise, which
    // SQLite falls back to by itself for a file that is write-protected.
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (record ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(fileName.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK && !record) {
        sqlite3_close_v2(db);
        db = nullptr;
        rc = sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    }
    if (rc != SQLITE_OK) {
        const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return fail(ErrorOf(rc), detail, db);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    char waited[64];
    std::snprintf(waited, sizeof waited, "waited %.1f s", options.busyTimeoutMs / 1000.0);
    const std::string busyDetail = waited;

    // What is done on opening, from the first look to the last step. Another program making
    // or upgrading the file at the same moment may make SQLite answer "busy" at once, without
    // waiting (a journal mode being switched, a WAL being recovered): then all of it is tried
    // again, until the busy time-out has passed.
    std::string failDetail;
    TStoreError failError = TStoreError::None;
    auto setup = [&]() -> int {
        // Looked at before anything is written: a file that is not ours, or newer than we
        // know, is left exactly as it is (not even switched to WAL).
        const TFileKind kind = ReadFileKind(db);
        if (kind.rc != SQLITE_OK) return kind.rc;
        if (!kind.ours) {
            failError = TStoreError::NotADatabase;
            failDetail = "it holds another program's tables";
            return SQLITE_OK;
        }
        const int known = SchemaVersion();
        if (kind.version > known) {
            failError = TStoreError::NewerSchema;
            failDetail = "schema version " + std::to_string(kind.version) +
                         ", this program knows " + std::to_string(known);
            return SQLITE_OK;
        }
        const bool readOnly = sqlite3_db_readonly(db, "main") == 1;
        if (readOnly) {
            if (record || kind.version < known) failError = TStoreError::ReadOnly;
            return SQLITE_OK;
        }
        // WAL: readers never wait for the writer, a commit is one append, and a kill leaves
        // at most the last transaction unfinished, which the next opening rolls back.
        if (record || kind.version < known) {
            std::string mode;
            int prc;
            {
                TStmt s(db, "PRAGMA journal_mode=WAL");
                prc = s.Step();
                if (prc == SQLITE_ROW) mode = s.ColText(0);
            }
            if (prc != SQLITE_ROW) return prc;
            // NORMAL is safe in WAL mode (a power cut may lose the last commits, never the
            // file's consistency); without WAL (no shared memory) every commit syncs.
            Exec(db, mode == "wal" ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
        }
        // The steps the file lacks, each in a transaction of its own. The version is read
        // again inside it: another program may have upgraded the file meanwhile.
        for (const TSchemaStep& step : SchemaSteps()) {
            if (step.version <= kind.version) continue;
            int src = Exec(db, "BEGIN IMMEDIATE");
            if (src != SQLITE_OK) return src;
            const TFileKind now = ReadFileKind(db);
            src = now.rc;
            if (src == SQLITE_OK && now.version < step.version) {
                src = Exec(db, step.sql);
                if (src == SQLITE_OK) {
                    const std::string set =
                        "PRAGMA user_version=" + std::to_string(step.version) +
                        "; PRAGMA application_id=" + std::to_string(kRecordsApplicationId);
                    src = Exec(db, set.c_str());
                }
            }
            if (src == SQLITE_OK) src = Exec(db, "COMMIT");
            if (src != SQLITE_OK) {
                Exec(db, "ROLLBACK");
                return src;
            }
        }
        return SQLITE_OK;
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.busyTimeoutMs);
    for (;;) {
        failError = TStoreError::None;
        rc = setup();
        if (ErrorOf(rc) != TStoreError::Busy || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (rc != SQLITE_OK) {
        const TStoreError e = ErrorOf(rc);
        return fail(e, e == TStoreError::Busy ? busyDetail : sqlite3_errmsg(db), db);
    }
    if (failError != TStoreError::None) return fail(failError, failDetail, db);
    return std::unique_ptr<TRecordStore>(new TRecordStore(fileName, db));
}

int TRecordStore::FileSchemaVersion() {
    TStmt s(db_, "PRAGMA user_version");
    return s.Step() == SQLITE_ROW ? static_cast<int>(s.ColInt(0)) : -1;
}

TStoreStatus TRecordStore::Fail(const char* verb, int code) {
    TStoreStatus s;
    s.error = ErrorOf(code);
    if (s.error == TStoreError::None) s.error = TStoreError::Other;
    const std::string detail =
        s.error == TStoreError::Busy ? "waited for it in vain" : sqlite3_errmsg(db_);
    s.message = StoreMessage(fileName_, verb, s.error, detail);
    return s;
}

TStoreStatus TRecordStore::Judge(TStoreStatus s) {
    if (s.Ok()) {
        lastFailure_.clear();
        return s;
    }
    s.repeated = s.message == lastFailure_;
    lastFailure_ = s.message;
    return s;
}

template <class Body>
TStoreStatus TRecordStore::Write(Body body) {
    // IMMEDIATE: the write lock is taken (or waited for, up to the busy time-out) at BEGIN,
    // so a transaction never has to give up halfway because another writer came first.
    int rc = Exec(db_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return Judge(Fail("write to", rc));
    TStoreStatus bodyStatus;
    rc = body(bodyStatus);
    if (rc == SQLITE_OK && bodyStatus.Ok()) rc = Exec(db_, "COMMIT");
    if (rc != SQLITE_OK || !bodyStatus.Ok()) {
        TStoreStatus s = bodyStatus.Ok() ? Fail("write to", rc) : bodyStatus;
        if (!sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
        return Judge(s);
    }
    return Judge({});
}

namespace {

// The visit's counts go up with each record, in the record's own transaction, so the history
// lists what was done without counting a million readings. No row: there is no such visit.
int CountRecord(sqlite3* db, const char* column, TVisitId visit, unsigned kindBit,
                TStoreStatus& status, const std::string& fileName) {
    const std::string sql = std::string("UPDATE visits SET ") + column + " = " + column +
                            " + 1, command_kinds = command_kinds | ?2 WHERE id = ?1";
    TStmt s(db, sql.c_str());
    const int rc = s.Int(1, visit).Int(2, kindBit).Run();
    if (rc == SQLITE_OK && sqlite3_changes(db) == 0) {
        status.error = TStoreError::NoSuchVisit;
        status.message = StoreMessage(fileName, "write to", status.error,
                                      "there is no visit " + std::to_string(visit));
    }
    return rc;
}

TStoreStatus NoVisit(const std::string& fileName, const char* verb, TVisitId visit) {
    TStoreStatus s;
    s.error = TStoreError::NoSuchVisit;
    s.message = StoreMessage(fileName, verb, s.error, "there is no visit " + std::to_string(visit));
    return s;
}

}  // namespace

TStoreResult<TVisitId> TRecordStore::BeginVisit(const TVisitStart& start) {
    TStoreResult<TVisitId> r;
    r.status = Write([&](TStoreStatus&) {
        TStmt s(db_,
                "INSERT INTO visits (identity, port, baud, bench, program_version, started) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        const int rc = s.Text(1, start.identity)
                           .Text(2, start.port)
                           .Int(3, start.baud)
                           .Text(4, start.bench)
                           .Text(5, start.programVersion)
                           .Int(6, start.started)
                           .Run();
        if (rc == SQLITE_OK) r.value = sqlite3_last_insert_rowid(db_);
        return rc;
    });
    if (!r.Ok()) r.value = 0;
    return r;
}

TStoreStatus TRecordStore::SetIdentity(TVisitId visit, const std::string& identity) {
    return Write([&](TStoreStatus& st) {
        TStmt s(db_, "UPDATE visits SET identity = ?2 WHERE id = ?1");
        const int rc = s.Int(1, visit).Text(2, identity).Run();
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0)
            st = NoVisit(fileName_, "write to", visit);
        return rc;
    });
}

TStoreStatus TRecordStore::AddReading(TVisitId visit, const TReading& reading, bool testGas) {
    return Write([&](TStoreStatus& st) {
        int rc = CountRecord(db_, "n_readings", visit, 0, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        TStmt s(db_,
                "INSERT INTO readings (visit, at, gas_centi, lpg, temperature_deci, "
                "battery_centi, test_gas) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        return s.Int(1, visit)
            .Int(2, reading.when)
            .Int(3, Centi(reading.gas))
            .Int(4, reading.lpg ? 1 : 0)
            .Int(5, Deci(reading.temperature))
            .Int(6, Centi(reading.battery))
            .Int(7, testGas ? 1 : 0)
            .Run();
    });
}

TStoreStatus TRecordStore::AddConfigRead(TVisitId visit, const TConfigReadRecord& read) {
    return Write([&](TStoreStatus& st) {
        int rc = CountRecord(db_, "n_config_reads", visit, 0, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        const TConfigValues v = BlockToValues(read.block);
        TStmt s(db_,
                "INSERT INTO config_reads (visit, at, block, verdict, zgo, lbo, ht, lm19, "
                "batdiv, tempdiv, auto_cal) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                "?11)");
        return s.Int(1, visit)
            .Int(2, read.when)
            .Blob(3, read.block.data(), read.block.size())
            .Int(4, static_cast<int>(read.verdict))
            .Int(5, v.zgo)
            .Int(6, v.lbo)
            .Int(7, v.ht)
            .Int(8, v.lm19)
            .Int(9, v.batdiv)
            .Int(10, v.tempdiv)
            .Int(11, v.autoCal ? 1 : 0)
            .Run();
    });
}

TStoreStatus TRecordStore::AddConfigWrite(TVisitId visit, const TConfigWriteRecord& write) {
    return Write([&](TStoreStatus& st) {
        int rc = CountRecord(db_, "n_config_writes", visit, 0, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        TStmt s(db_,
                "INSERT INTO config_writes (visit, at, before, after, verdict) "
                "VALUES (?1, ?2, ?3, ?4, ?5)");
        s.Int(1, visit).Int(2, write.when);
        if (write.before)
            s.Blob(3, write.before->data(), write.before->size());
        else
            s.Null(3);
        return s.Blob(4, write.after.data(), write.after.size())
            .Int(5, static_cast<int>(write.verdict))
            .Run();
    });
}

TStoreStatus TRecordStore::AddCommand(TVisitId visit, const TCommandRecord& command) {
    return Write([&](TStoreStatus& st) {
        const unsigned bit = 1u << static_cast<unsigned>(command.kind);
        int rc = CountRecord(db_, "n_commands", visit, bit, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        TStmt s(db_,
                "INSERT INTO commands (visit, at, kind, name, answered, reply) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        return s.Int(1, visit)
            .Int(2, command.when)
            .Int(3, static_cast<int>(command.kind))
            .Text(4, command.name)
            .Int(5, command.answered ? 1 : 0)
            .Blob(6, command.reply.data(), command.reply.size())
            .Run();
    });
}

TStoreStatus TRecordStore::AddError(TVisitId visit, const TErrorRecord& error) {
    return Write([&](TStoreStatus& st) {
        int rc = CountRecord(db_, "n_errors", visit, 0, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        TStmt s(db_, "INSERT INTO errors (visit, at, kind, text) VALUES (?1, ?2, ?3, ?4)");
        return s.Int(1, visit)
            .Int(2, error.when)
            .Int(3, static_cast<int>(error.kind))
            .Text(4, error.text)
            .Run();
    });
}

TStoreStatus TRecordStore::EndVisit(TVisitId visit, std::time_t ended) {
    return Write([&](TStoreStatus& st) {
        TStmt s(db_, "UPDATE visits SET ended = ?2 WHERE id = ?1");
        const int rc = s.Int(1, visit).Int(2, ended).Run();
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0)
            st = NoVisit(fileName_, "write to", visit);
        return rc;
    });
}

TStoreStatus TRecordStore::UpdateVisitNotes(TVisitId visit, const TVisitNotes& n) {
    return Write([&](TStoreStatus& st) {
        TStmt s(db_,
                "UPDATE visits SET label = ?2, technician = ?3, gas_kind = ?4, "
                "gas_concentration = ?5, gas_lot = ?6, gas_expiry = ?7, tolerance_percent = ?8, "
                "verdict = ?9, notes = ?10 WHERE id = ?1");
        const int rc = s.Int(1, visit)
                           .Text(2, n.label)
                           .Text(3, n.technician)
                           .Int(4, static_cast<int>(n.gasKind))
                           .Real(5, n.gasConcentration)
                           .Text(6, n.gasLot)
                           .Text(7, n.gasExpiry)
                           .Real(8, n.tolerancePercent)
                           .Int(9, static_cast<int>(n.verdict))
                           .Text(10, n.notes)
                           .Run();
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0)
            st = NoVisit(fileName_, "write to", visit);
        return rc;
    });
}

TStoreResult<int> TRecordStore::MarkTestGas(TVisitId visit, std::time_t from, std::time_t to,
                                            bool on) {
    TStoreResult<int> r;
    r.status = Write([&](TStoreStatus& st) {
        {
            TStmt v(db_, "SELECT 1 FROM visits WHERE id = ?1");
            const int rc = v.Int(1, visit).Step();
            if (rc == SQLITE_DONE) st = NoVisit(fileName_, "write to", visit);
            if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        TStmt s(db_, "UPDATE readings SET test_gas = ?4 WHERE visit = ?1 AND at BETWEEN ?2 AND ?3");
        const int rc = s.Int(1, visit).Int(2, from).Int(3, to).Int(4, on ? 1 : 0).Run();
        if (rc == SQLITE_OK) r.value = sqlite3_changes(db_);
        return rc;
    });
    return r;
}

TStoreResult<std::vector<TVisitSummary>> TRecordStore::ListVisits(const TVisitFilter& filter) {
    TStoreResult<std::vector<TVisitSummary>> r;
    // The search text is a bound value compared with instr(): no LIKE pattern, so '%', '_'
    // and quotes in it are plain characters.
    TStmt s(db_,
            "SELECT id, identity, label, port, bench, started, ended, n_readings, "
            "n_config_reads, n_config_writes, n_commands, n_errors, command_kinds, verdict "
            "FROM visits WHERE (?1 = '' OR instr(lower(coalesce(identity, 'unidentified')), "
            "lower(?1)) > 0 OR instr(lower(label), lower(?1)) > 0) "
            "AND (?2 IS NULL OR started >= ?2) ORDER BY started DESC, id DESC LIMIT ?3");
    s.Text(1, filter.deviceText);
    if (filter.since)
        s.Int(2, *filter.since);
    else
        s.Null(2);
    s.Int(3, filter.limit > 0 ? filter.limit : -1);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        TVisitSummary v;
        v.id = s.ColInt(0);
        v.identity = s.ColOptText(1);
        v.label = s.ColText(2);
        v.port = s.ColText(3);
        v.bench = s.ColText(4);
        v.started = s.ColInt(5);
        if (!s.ColNull(6)) v.ended = s.ColInt(6);
        v.readings = static_cast<int>(s.ColInt(7));
        v.configReads = static_cast<int>(s.ColInt(8));
        v.configWrites = static_cast<int>(s.ColInt(9));
        v.commands = static_cast<int>(s.ColInt(10));
        v.errors = static_cast<int>(s.ColInt(11));
        v.commandKinds = static_cast<unsigned>(s.ColInt(12));
        v.verdict = static_cast<TVisitVerdict>(s.ColInt(13));
        r.value.push_back(std::move(v));
    }
    if (rc != SQLITE_DONE) {
        r.value.clear();
        r.status = Judge(Fail("read", rc));
    }
    return r;
}

TStoreResult<TVisitId> TRecordStore::LatestVisit() {
    TStoreResult<TVisitId> r;
    TStmt s(db_, "SELECT id FROM visits ORDER BY started DESC, id DESC LIMIT 1");
    const int rc = s.Step();
    if (rc == SQLITE_ROW)
        r.value = s.ColInt(0);
    else if (rc != SQLITE_DONE)
        r.status = Judge(Fail("read", rc));
    return r;
}

TStoreResult<TVisit> TRecordStore::LoadVisit(TVisitId visit) {
    TStoreResult<TVisit> r;
    TVisit& v = r.value;
    // One read transaction: the visit and its records as of one moment, even while another
    // program goes on recording into it.
    int rc = Exec(db_, "BEGIN");
    auto failed = [&](int code) {
        if (!sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
        r.value = {};
        r.status = Judge(Fail("read", code));
        return r;
    };
    if (rc != SQLITE_OK) return failed(rc);
    {
        TStmt s(db_,
                "SELECT identity, port, baud, bench, program_version, started, ended, label, "
                "technician, gas_kind, gas_concentration, gas_lot, gas_expiry, "
                "tolerance_percent, verdict, notes FROM visits WHERE id = ?1");
        rc = s.Int(1, visit).Step();
        if (rc == SQLITE_DONE) {
            Exec(db_, "ROLLBACK");
            r.status = Judge(NoVisit(fileName_, "read", visit));
            return r;
        }
        if (rc != SQLITE_ROW) return failed(rc);
        v.id = visit;
        v.start.identity = s.ColOptText(0);
        v.start.port = s.ColText(1);
        v.start.baud = static_cast<int>(s.ColInt(2));
        v.start.bench = s.ColText(3);
        v.start.programVersion = s.ColText(4);
        v.start.started = s.ColInt(5);
        if (!s.ColNull(6)) v.ended = s.ColInt(6);
        v.notes.label = s.ColText(7);
        v.notes.technician = s.ColText(8);
        v.notes.gasKind = static_cast<TTestGasKind>(s.ColInt(9));
        v.notes.gasConcentration = s.ColReal(10);
        v.notes.gasLot = s.ColText(11);
        v.notes.gasExpiry = s.ColText(12);
        v.notes.tolerancePercent = s.ColReal(13);
        v.notes.verdict = static_cast<TVisitVerdict>(s.ColInt(14));
        v.notes.notes = s.ColText(15);
    }
    {
        TStmt s(db_,
                "SELECT at, gas_centi, lpg, temperature_deci, battery_centi, test_gas "
                "FROM readings WHERE visit = ?1 ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            TRecordedReading x;
            x.reading.when = s.ColInt(0);
            x.reading.gas = static_cast<double>(s.ColInt(1)) / 100.0;
            x.reading.lpg = s.ColInt(2) != 0;
            x.reading.temperature = static_cast<double>(s.ColInt(3)) / 10.0;
            x.reading.battery = static_cast<double>(s.ColInt(4)) / 100.0;
            x.testGas = s.ColInt(5) != 0;
            v.readings.push_back(x);
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_, "SELECT at, block, verdict FROM config_reads WHERE visit = ?1 ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW)
            v.configReads.push_back(
                {s.ColInt(0), s.ColBlock(1), static_cast<TConfigVerdict>(s.ColInt(2))});
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_,
                "SELECT at, before, after, verdict FROM config_writes WHERE visit = ?1 "
                "ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            TConfigWriteRecord w;
            w.when = s.ColInt(0);
            if (!s.ColNull(1)) w.before = s.ColBlock(1);
            w.after = s.ColBlock(2);
            w.verdict = static_cast<TConfigVerdict>(s.ColInt(3));
            v.configWrites.push_back(w);
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_,
                "SELECT at, kind, name, answered, reply FROM commands WHERE visit = ?1 "
                "ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW)
            v.commands.push_back({s.ColInt(0), static_cast<TCommandKind>(s.ColInt(1)), s.ColText(2),
                                  s.ColInt(3) != 0, s.ColText(4)});
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_, "SELECT at, kind, text FROM errors WHERE visit = ?1 ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW)
            v.errors.push_back({s.ColInt(0), static_cast<TErrorKind>(s.ColInt(1)), s.ColText(2)});
        if (rc != SQLITE_DONE) return failed(rc);
    }
    Exec(db_, "COMMIT");
    r.status = Judge({});
    return r;
}
