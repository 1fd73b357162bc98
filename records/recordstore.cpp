#include "records/recordstore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "records/schema.h"
#include "records/storesys.h"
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
        case SQLITE_NOTADB: return TStoreError::NotADatabase;
        case SQLITE_CORRUPT: return TStoreError::Damaged;
        case SQLITE_READONLY:
        case SQLITE_PERM: return TStoreError::ReadOnly;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return TStoreError::Busy;
        case SQLITE_FULL: return TStoreError::DiskFull;
        case SQLITE_CANTOPEN: return TStoreError::CannotOpen;
        default: return TStoreError::Other;
    }
}

// The same with what the system said: a write on a full disk may come back as a plain I/O
// error (the -shm's or the WAL's space), whose errno still tells.
TStoreError ErrorIn(sqlite3* db, int rc) {
    const TStoreError e = ErrorOf(rc);
    if (db && (e == TStoreError::Other || e == TStoreError::CannotOpen) &&
        IsDiskFullError(sqlite3_system_errno(db)))
        return TStoreError::DiskFull;
    return e;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

// The header of a file of ours: SQLite's magic and our application id (big-endian at 68).
// Read from the bytes themselves, so that a file whose schema page is damaged is still known
// as ours (damaged) rather than as someone else's.
bool HeaderIsOurs(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    char h[72] = {};
    if (!in.read(h, sizeof h)) return false;
    if (std::memcmp(h, "SQLite format 3", 16) != 0) return false;
    const auto b = [&h](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(h[i]));
    };
    const std::uint32_t id = b(68) << 24 | b(69) << 16 | b(70) << 8 | b(71);
    return id == static_cast<std::uint32_t>(kRecordsApplicationId);
}

// The files found damaged in this run, with what was found: never written again.
std::mutex gDamagedMutex;
std::map<std::string, std::string>& DamagedFiles() {
    static std::map<std::string, std::string> files;
    return files;
}
void MarkDamaged(const std::string& fileName, const std::string& detail) {
    std::lock_guard<std::mutex> lock(gDamagedMutex);
    DamagedFiles().emplace(fileName, detail);
}
std::optional<std::string> KnownDamaged(const std::string& fileName) {
    std::lock_guard<std::mutex> lock(gDamagedMutex);
    const auto it = DamagedFiles().find(fileName);
    if (it == DamagedFiles().end()) return std::nullopt;
    return it->second;
}

// The file as it stands: size, time of the last change and the side files a writer keeps
// ("w": a -wal, "j": a rollback journal); empty when it cannot be looked at.
std::string StampOf(const std::string& fileName) {
    const std::string changed = FileChangeStamp(fileName);
    if (changed.empty()) return {};
    return changed + (FileExists(fileName + "-wal") ? "w" : "") +
           (FileExists(fileName + "-journal") ? "j" : "");
}

bool InUse(const std::string& stamp) { return stamp.find_first_of("wj") != std::string::npos; }

// A copy of the file's bytes as a database in memory, read while nobody writes the file (no
// -wal, no journal, the same size and time before and after the read: a checkpoint that
// wrote into it meanwhile would show). nullptr with rc SQLITE_BUSY when it is in use, or
// with the reason it cannot be read.
sqlite3* CopyIntoMemory(const std::string& fileName, std::string& stamp, int& rc) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        stamp = StampOf(fileName);
        if (stamp.empty()) return rc = SQLITE_CANTOPEN, nullptr;
        if (InUse(stamp)) return rc = SQLITE_BUSY, nullptr;
        const std::uintmax_t size = FileSize(fileName);
        std::ifstream in(fileName, std::ios::binary);
        if (!in) return rc = SQLITE_CANTOPEN, nullptr;
        auto* bytes = static_cast<char*>(sqlite3_malloc64(size));
        if (!bytes) return rc = SQLITE_NOMEM, nullptr;
        in.read(bytes, static_cast<std::streamsize>(size));
        const bool whole = in.gcount() == static_cast<std::streamsize>(size);
        if (!whole || StampOf(fileName) != stamp) {
            sqlite3_free(bytes);
            continue;
        }
        // A WAL file's header says so (bytes 18 and 19 are 2); a copy in memory has no WAL,
        // and SQLite would refuse to read it as one.
        if (size >= 20 && bytes[18] == 2 && bytes[19] == 2) bytes[18] = bytes[19] = 1;
        sqlite3* db = nullptr;
        rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_free(bytes);
            sqlite3_close_v2(db);
            return nullptr;
        }
        rc = sqlite3_deserialize(db, "main", reinterpret_cast<unsigned char*>(bytes),
                                 static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size),
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
        if (rc != SQLITE_OK) {
            sqlite3_close_v2(db);
            return nullptr;
        }
        return db;
    }
    return rc = SQLITE_BUSY, nullptr;  // written all the time: read it beside the writer
}

// A database copied into memory (to be upgraded there, never in the file).
sqlite3* BackupIntoMemory(sqlite3* from, int& rc) {
    sqlite3* db = nullptr;
    rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* b = sqlite3_backup_init(db, "main", from, "main");
        if (!b) {
            rc = sqlite3_errcode(db);
        } else {
            rc = sqlite3_backup_step(b, -1);
            const int frc = sqlite3_backup_finish(b);
            rc = rc == SQLITE_DONE ? frc : rc;
        }
    }
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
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

// A check's finding for a one-line message: "Page 2: btreeInitPage() returns error code 11"
// (without the "*** in database main ***" line it starts with).
std::string OneLine(std::string text) {
    static const std::string kHead = "*** in database main ***";
    if (text.rfind(kHead, 0) == 0) text.erase(0, kHead.size());
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? text : text.substr(first);
}

// The small tables checked page by page: what a record writes into besides the readings, a
// few ms on a year's file. The readings (nearly all of it) are left to SQLite's own checks
// as statements meet them. SQLITE_CORRUPT with the first line of the check when one fails.
int CheckSmallTables(sqlite3* db, std::string& detail) {
    for (const char* table : {"visits", "config_reads", "config_writes", "commands", "errors"}) {
        const std::string sql = std::string("PRAGMA quick_check(") + table + ")";
        TStmt s(db, sql.c_str());
        const int rc = s.Step();
        if (rc != SQLITE_ROW) return rc;
        const std::string first = s.ColText(0);
        if (first != "ok") {
            detail = OneLine(first);
            return SQLITE_CORRUPT;
        }
    }
    return SQLITE_OK;
}

// The device text as shown, for the history's search on it (device_text(identity)).
void DeviceTextSql(sqlite3_context* c, int, sqlite3_value** v) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
    const auto* p = static_cast<const char*>(sqlite3_value_blob(v[0]));
    const std::string shown = DeviceTextUtf8(
        p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v[0]))) : std::string());
    sqlite3_result_text(c, shown.data(), static_cast<int>(shown.size()), SQLITE_TRANSIENT);
}

// What opening found: a SQLite code, or a file to leave alone and why.
struct TPrepared {
    int rc = SQLITE_OK;
    TStoreError error = TStoreError::None;
    std::string detail;
    int version = 0;  // the file's, as found
};

// What is done on opening, from the first look to the last step, on the file or on a copy
// of it in memory. write: the file itself is to be written (WAL mode, read-only refused);
// upgrade: the steps the database lacks are run on it.
TPrepared Prepare(sqlite3* db, bool write, bool upgrade) {
    TPrepared p;
    // Looked at before anything is written: a file that is not ours, or newer than we
    // know, is left exactly as it is (not even switched to WAL).
    const TFileKind kind = ReadFileKind(db);
    if (kind.rc != SQLITE_OK) return p.rc = kind.rc, p;
    p.version = kind.version;
    if (!kind.ours) {
        p.error = TStoreError::NotADatabase;
        p.detail = "it holds another program's tables";
        return p;
    }
    const int known = TRecordStore::SchemaVersion();
    if (kind.version > known) {
        p.error = TStoreError::NewerSchema;
        p.detail = "schema version " + std::to_string(kind.version) + ", this program knows " +
                   std::to_string(known);
        return p;
    }
    // Damage is looked for before anything is written. A reader meets it at the statement
    // that reads a damaged page (SQLITE_CORRUPT), which says so as well.
    if (write && kind.version >= 1) {
        std::string detail;
        p.rc = CheckSmallTables(db, detail);
        if (p.rc == SQLITE_CORRUPT && !detail.empty()) {
            p.rc = SQLITE_OK;
            p.error = TStoreError::Damaged;
            p.detail = detail;
        }
        if (p.rc != SQLITE_OK || p.error != TStoreError::None) return p;
    }
    if (write && sqlite3_db_readonly(db, "main") == 1) {
        p.error = TStoreError::ReadOnly;
        return p;
    }
    if (write) {
        // WAL: readers never wait for the writer, a commit is one append, and a kill leaves
        // at most the last transaction unfinished, which the next opening rolls back.
        std::string mode;
        {
            TStmt s(db, "PRAGMA journal_mode=WAL");
            p.rc = s.Step();
            if (p.rc == SQLITE_ROW) mode = s.ColText(0);
        }
        if (p.rc != SQLITE_ROW) return p;
        p.rc = SQLITE_OK;
        // NORMAL is safe in WAL mode (a power cut may lose the last commits, never the
        // file's consistency); without WAL (no shared memory) every commit syncs.
        Exec(db, mode == "wal" ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
    }
    if (!upgrade) return p;
    // The steps the file lacks, each in a transaction of its own. The version is read
    // again inside it: another program may have upgraded the file meanwhile.
    for (const TSchemaStep& step : SchemaSteps()) {
        if (step.version <= kind.version) continue;
        int src = Exec(db, "BEGIN IMMEDIATE");
        if (src != SQLITE_OK) return p.rc = src, p;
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
            return p.rc = src, p;
        }
    }
    return p;
}

// Prepare, tried again while another program making or upgrading the file at the same moment
// makes SQLite answer "busy" at once, without waiting (a journal mode being switched, a WAL
// being recovered), until the busy time-out has passed.
TPrepared PrepareWaiting(sqlite3* db, bool write, bool upgrade, int busyTimeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    for (;;) {
        TPrepared p = Prepare(db, write, upgrade);
        if (ErrorOf(p.rc) != TStoreError::Busy || std::chrono::steady_clock::now() >= deadline)
            return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string BusyDetail(int busyTimeoutMs) {
    char waited[64];
    std::snprintf(waited, sizeof waited, "waited %.1f s", busyTimeoutMs / 1000.0);
    return waited;
}

// One way of opening: the connection, or none with the failure (and SQLite's words for it).
struct TOpened {
    sqlite3* db = nullptr;
    TStoreError error = TStoreError::None;
    std::string detail;
    bool copy = false;      // a copy in memory
    bool unlocked = false;  // the file read in place without locks
    std::string stamp;      // the file as copied, or as opened unlocked
};

TOpened Failed(sqlite3* db, TStoreError error, std::string detail) {
    if (db) sqlite3_close_v2(db);
    TOpened o;
    o.error = error;
    o.detail = std::move(detail);
    return o;
}

// A failure at the first look at a file: SQLite's "not a database" and "corrupt" are damage
// when the header is ours, and someone else's file otherwise.
TStoreError FirstLookError(sqlite3* db, int rc, const std::string& fileName) {
    const TStoreError e = ErrorIn(db, rc);
    if (e == TStoreError::NotADatabase || e == TStoreError::Damaged)
        return HeaderIsOurs(fileName) ? TStoreError::Damaged : TStoreError::NotADatabase;
    return e;
}

TOpened Prepared(sqlite3* db, const TPrepared& p, const std::string& fileName, int busyMs) {
    if (p.rc != SQLITE_OK) {
        const TStoreError e = FirstLookError(db, p.rc, fileName);
        return Failed(db, e, e == TStoreError::Busy ? BusyDetail(busyMs) : sqlite3_errmsg(db));
    }
    if (p.error != TStoreError::None) return Failed(db, p.error, p.detail);
    TOpened o;
    o.db = db;
    return o;
}

// The file locked as SQLite's writers lock it, through a connection of its own: held, no
// other connection has it open in WAL mode (each keeps a shared lock on it until it closes),
// and none can open it until this lets go. Never creates the file.
class TExclusive {
public:
    explicit TExclusive(const std::string& fileName) {
        if (sqlite3_open_v2(fileName.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK ||
            !file_ || !file_->pMethods) {
            file_ = nullptr;
            return;
        }
        if (file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED) != SQLITE_OK) return;
        shared_ = true;
        held_ = file_->pMethods->xLock(file_, SQLITE_LOCK_EXCLUSIVE) == SQLITE_OK;
    }
    ~TExclusive() {
        if (shared_) file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE);
        sqlite3_close_v2(db_);
    }
    TExclusive(const TExclusive&) = delete;
    TExclusive& operator=(const TExclusive&) = delete;
    bool Held() const { return held_; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_file* file_ = nullptr;
    bool shared_ = false, held_ = false;
};

// The file opened to be written; created (with its folder) when create says so.
TOpened OpenWriter(const std::string& fileName, const TStoreOptions& options, bool create) {
    const bool existed = FileExists(fileName);
    if (!existed && !create)
        return Failed(nullptr, TStoreError::CannotOpen, "there is no such file");
    if (!existed) {
        std::string error;
        if (!MakeFolders(FolderOf(fileName), error))
            return Failed(nullptr, TStoreError::CannotOpen,
                          "its folder cannot be made (" + error + ")");
    } else if (std::FILE* f = std::fopen(fileName.c_str(), "r+b")) {
        std::fclose(f);
    } else if (errno == EACCES || errno == EROFS || errno == EPERM) {
        // Said before SQLite opens it, which would read a WAL file through a -wal and -shm
        // of its own making and leave them behind.
        return Failed(nullptr, TStoreError::ReadOnly, {});
    }
    const std::string wal = fileName + "-wal", shm = fileName + "-shm";
    const bool walBefore = FileExists(wal), shmBefore = FileExists(shm);

    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(fileName.c_str(), &db, flags, nullptr);
    TOpened o;
    if (rc != SQLITE_OK) {
        o = Failed(db, ErrorIn(db, rc), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    } else {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, options.busyTimeoutMs);
        o = Prepared(db, PrepareWaiting(db, true, true, options.busyTimeoutMs), fileName,
                     options.busyTimeoutMs);
    }
    if (!o.db && (!existed || o.error == TStoreError::DiskFull) &&
        ((!walBefore && FileExists(wal)) || (!shmBefore && FileExists(shm)))) {
        // The side files this open made go with it. SQLite removes them itself on closing
        // unless it could not write (a full disk); a -wal only when it holds nothing or its
        // file was new, never one a writer of the file made before. Another program may have
        // opened the file since they were looked for and made them itself: they are removed
        // only while nobody else has the file open (a writer holds a lock on it as long as it
        // keeps its -wal), and left when that is not certain.
        TExclusive alone(fileName);
        if (alone.Held()) {
            if (!walBefore && FileExists(wal) && (!existed || FileSize(wal) == 0))
                std::remove(wal.c_str());
            if (!shmBefore && !FileExists(wal) && FileExists(shm)) std::remove(shm.c_str());
        }
    }
    return o;
}

// The file read in place without any lock (SQLite's immutable=1: it makes no -wal or -shm
// and writes nothing), for while nobody writes the file; nullptr when SQLite cannot open it
// so (a path it cannot put in a URI).
sqlite3* OpenUnlocked(const std::string& fileName) {
    sqlite3* db = nullptr;
    const std::string uri = FileUri(fileName) + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

// The file opened to be read, never written. While nobody writes it (no -wal, no journal)
// it is read in place without locks, and the store checks after each read that it did not
// change meanwhile (size, time, side files); an older version is read from a copy in memory,
// upgraded there. Beside a writer (its -wal is there) SQLite's read-only connection shares
// the writer's -wal and -shm. check: look at the kind and version of the file first.
TOpened OpenReader(const std::string& fileName, const TStoreOptions& options, bool check) {
    const int known = TRecordStore::SchemaVersion();
    bool older = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string stamp = StampOf(fileName);
        if (stamp.empty()) return Failed(nullptr, TStoreError::CannotOpen, "it cannot be read");
        if (InUse(stamp)) break;
        sqlite3* db = OpenUnlocked(fileName);
        if (!db) break;
        sqlite3_extended_result_codes(db, 1);
        const TPrepared p = check ? Prepare(db, false, false) : TPrepared{};
        if (StampOf(fileName) != stamp) {  // written meanwhile: looked at again
            sqlite3_close_v2(db);
            continue;
        }
        if (check && p.rc == SQLITE_OK && p.error == TStoreError::None && p.version >= 1 &&
            p.version < known) {
            sqlite3_close_v2(db);
            older = true;
            break;
        }
        TOpened o = Prepared(db, p, fileName, options.busyTimeoutMs);
        o.unlocked = o.db != nullptr;
        o.stamp = stamp;
        return o;
    }
    std::string stamp;
    int rc = SQLITE_BUSY;
    sqlite3* db = nullptr;
    if (older || !InUse(StampOf(fileName))) db = CopyIntoMemory(fileName, stamp, rc);
    const bool copy = db != nullptr;
    if (!db && rc == SQLITE_BUSY) {
        rc = sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    }
    if (rc != SQLITE_OK) {
        const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return Failed(db, ErrorIn(db, rc), detail);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    if (!check) {
        TOpened o;
        o.db = db;
        o.copy = copy;
        o.stamp = stamp;
        return o;
    }
    if (!copy) {
        // An older file read beside its writer: upgraded in a copy in memory.
        const TFileKind kind = ReadFileKind(db);
        if (kind.rc == SQLITE_OK && kind.ours && kind.version >= 1 && kind.version < known) {
            int brc = SQLITE_OK;
            sqlite3* mem = BackupIntoMemory(db, brc);
            if (!mem) {
                const TStoreError e = ErrorIn(db, brc);
                return Failed(db, e, sqlite3_errstr(brc));
            }
            sqlite3_close_v2(db);
            db = mem;
        }
    }
    TOpened o = Prepared(db, PrepareWaiting(db, false, true, options.busyTimeoutMs), fileName,
                         options.busyTimeoutMs);
    o.copy = copy;
    o.stamp = stamp;
    return o;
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
            why = "it is damaged (" + detail +
                  "); it is left as it is and nothing more is written to it";
            break;
        case TStoreError::CannotOpen:
        case TStoreError::NoSuchVisit:
        case TStoreError::Other: why = detail; break;
    }
    return "Could not " + std::string(verb) + " the service records file " + fileName + ": " + why;
}

int TRecordStore::SchemaVersion() { return SchemaSteps().back().version; }

TRecordStore::TRecordStore(std::string fileName, sqlite3* db, const TStoreOptions& options)
    : fileName_(std::move(fileName)), options_(options) {
    Adopt(db);
}

TRecordStore::~TRecordStore() {
    if (db_) sqlite3_close_v2(db_);
}

std::unique_ptr<TRecordStore> TRecordStore::Open(const std::string& fileName, TStoreStatus& status,
                                                 const TStoreOptions& options) {
    status = {};
    const bool record = options.access == TStoreAccess::Record;
    auto fail = [&](TStoreError e, const std::string& detail) {
        status.error = e;
        status.message = StoreMessage(fileName, "open", e, detail);
        return std::unique_ptr<TRecordStore>();
    };
    if (record) {
        if (const auto damage = KnownDamaged(fileName)) return fail(TStoreError::Damaged, *damage);
    } else {
        struct stat st {};
        if (::stat(fileName.c_str(), &st) != 0)
            return fail(TStoreError::CannotOpen, "there is no such file");
        // An empty file is nothing yet: reading it makes no database of it.
        if (st.st_size == 0) return fail(TStoreError::NotADatabase, "the file is empty");
    }
    const TOpened o =
        record ? OpenWriter(fileName, options, true) : OpenReader(fileName, options, true);
    if (!o.db) {
        if (o.error == TStoreError::Damaged) MarkDamaged(fileName, o.detail);
        return fail(o.error, o.detail);
    }
    auto store = std::unique_ptr<TRecordStore>(new TRecordStore(fileName, o.db, options));
    store->writer_ = record;
    store->copy_ = o.copy;
    store->unlocked_ = o.unlocked;
    store->stamp_ = o.stamp;
    return store;
}

TStoreResult<std::vector<std::string>> TRecordStore::CheckFile(const std::string& fileName) {
    TStoreResult<std::vector<std::string>> r;
    auto fail = [&](TStoreError e, const std::string& detail) {
        r.status.error = e;
        r.status.message = StoreMessage(fileName, "check", e, detail);
        return r;
    };
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        return fail(TStoreError::CannotOpen, "there is no such file");
    if (st.st_size == 0) return fail(TStoreError::NotADatabase, "the file is empty");
    for (int attempt = 0;; ++attempt) {
        const TOpened o = OpenReader(fileName, {TStoreAccess::Read}, false);
        if (!o.db) return fail(o.error, o.detail);
        r.value.clear();
        int rc;
        {
            TStmt s(o.db, "PRAGMA integrity_check");
            while ((rc = s.Step()) == SQLITE_ROW) r.value.push_back(s.ColText(0));
        }
        const std::string detail = sqlite3_errmsg(o.db);
        const TStoreError e =
            rc == SQLITE_DONE ? TStoreError::None : FirstLookError(o.db, rc, fileName);
        sqlite3_close_v2(o.db);
        // Checked without locks while a writer came: checked again.
        if (o.unlocked && attempt < 2 && StampOf(fileName) != o.stamp) continue;
        // Not even the check could read it: its header or its schema is gone.
        if (e == TStoreError::Damaged)
            r.value = {detail};
        else if (e != TStoreError::None)
            return fail(e, detail);
        break;
    }
    // Ours or not: a sound SQLite file of someone else's is no service records file.
    if (r.value.size() == 1 && r.value[0] == "ok" && !HeaderIsOurs(fileName))
        return fail(TStoreError::NotADatabase, "it is not ours");
    return r;
}

int TRecordStore::FileSchemaVersion() {
    TStmt s(db_, "PRAGMA user_version");
    return s.Step() == SQLITE_ROW ? static_cast<int>(s.ColInt(0)) : -1;
}

TStoreStatus TRecordStore::Fail(const char* verb, int code) {
    TStoreStatus s;
    s.error = ErrorIn(db_, code);
    if (s.error == TStoreError::None) s.error = TStoreError::Other;
    // The file was ours when it was opened: "not a database" now is damage too.
    if (s.error == TStoreError::NotADatabase) s.error = TStoreError::Damaged;
    const std::string detail =
        s.error == TStoreError::Busy ? "waited for it in vain" : sqlite3_errmsg(db_);
    // Remembered, unless a read without locks met a writer's change rather than damage.
    if (s.error == TStoreError::Damaged && (!unlocked_ || StampOf(fileName_) == stamp_))
        MarkDamaged(fileName_, detail);
    s.message = StoreMessage(fileName_, verb, s.error, detail);
    return s;
}

TStoreStatus TRecordStore::MayWrite() {
    TStoreStatus s;
    if (const auto damage = KnownDamaged(fileName_)) {
        s.error = TStoreError::Damaged;
        s.message = StoreMessage(fileName_, "write to", s.error, *damage);
        return s;
    }
    if (writer_) return s;
    const TOpened o = OpenWriter(fileName_, options_, false);
    if (!o.db) {
        if (o.error == TStoreError::Damaged) MarkDamaged(fileName_, o.detail);
        s.error = o.error;
        s.message = StoreMessage(fileName_, "write to", s.error, o.detail);
        return s;
    }
    Adopt(o.db);
    writer_ = true;
    copy_ = unlocked_ = false;
    return s;
}

void TRecordStore::Refresh() {
    if ((!copy_ && !unlocked_) || StampOf(fileName_) == stamp_) return;
    const TOpened o = OpenReader(fileName_, options_, true);
    if (!o.db) return;  // as it was; the next read tries again
    Adopt(o.db);
    copy_ = o.copy;
    unlocked_ = o.unlocked;
    stamp_ = o.stamp;
}

template <class Read>
auto TRecordStore::Reading(Read read) {
    for (int attempt = 0;; ++attempt) {
        Refresh();
        auto r = read();
        // Without locks a writer may have come and changed pages under the read: its result
        // stands only when the file is as it was (a writer makes a -wal at once).
        if (!unlocked_ || attempt == 2 || StampOf(fileName_) == stamp_) return r;
    }
}

void TRecordStore::Adopt(sqlite3* db) {
    if (db_ && db_ != db) sqlite3_close_v2(db_);
    db_ = db;
    // Deterministic: SQLite may evaluate it once per row and value.
    sqlite3_create_function(db_, "device_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            DeviceTextSql, nullptr, nullptr);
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
    if (TStoreStatus may = MayWrite(); !may.Ok()) return Judge(may);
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

// The next number in the order of the visit's configuration reads and writes (visit ?1): the
// time has whole seconds, and a read back in the second of its write must still come after it.
// Taken inside the record's IMMEDIATE transaction, so two programs recording into the file
// never take the same one.
constexpr const char* kNextConfigSeq =
    "(SELECT coalesce(max(s), 0) + 1 FROM (SELECT max(seq) AS s FROM config_reads WHERE "
    "visit = ?1 UNION ALL SELECT max(seq) FROM config_writes WHERE visit = ?1))";

// The visit's certificate number, given inside the transaction of the verdict that needs it
// (so two programs on one file never give the same): none when it has one or no verdict. The
// smallest number the server reserved for the bench, else the next of the file's own
// sequence with the visit's bench before it. A number a visit holds already (the server
// gave it) is passed over.
int GiveCertificate(sqlite3* db, TVisitId visit) {
    std::string bench;
    {
        TStmt s(db, "SELECT bench FROM visits WHERE id = ?1 AND certificate = '' AND verdict <> 0");
        const int rc = s.Int(1, visit).Step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_OK : rc;
        bench = s.ColText(0);
    }
    auto taken = [db](const std::string& number, int& rc) {
        TStmt s(db, "SELECT 1 FROM visits WHERE certificate = ?1");
        rc = s.Text(1, number).Step();
        const bool found = rc == SQLITE_ROW;
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
        return found;
    };
    std::string number;
    int rc = SQLITE_OK;
    while (number.empty()) {
        TStmt s(db,
                "SELECT number FROM certificate_numbers ORDER BY length(number), number LIMIT 1");
        rc = s.Step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return rc;
        const std::string reserved = s.ColText(0);
        TStmt del(db, "DELETE FROM certificate_numbers WHERE number = ?1");
        if ((rc = del.Text(1, reserved).Run()) != SQLITE_OK) return rc;
        if (!taken(reserved, rc)) number = reserved;
        if (rc != SQLITE_OK) return rc;
    }
    while (number.empty()) {
        std::int64_t seq = 0;
        {
            TStmt s(db, "UPDATE meta SET value = value + 1 WHERE key = ?1");
            if ((rc = s.Text(1, std::string(kCertificateSequenceKey)).Run()) != SQLITE_OK)
                return rc;
        }
        {
            TStmt s(db, "SELECT value FROM meta WHERE key = ?1");
            rc = s.Text(1, std::string(kCertificateSequenceKey)).Step();
            if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
            seq = s.ColInt(0);
        }
        char digits[32];
        std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(seq));
        const std::string candidate = (bench.empty() ? std::string("bench") : bench) + "-" + digits;
        if (!taken(candidate, rc)) number = candidate;
        if (rc != SQLITE_OK) return rc;
    }
    TStmt s(db, "UPDATE visits SET certificate = ?2 WHERE id = ?1");
    return s.Int(1, visit).Text(2, number).Run();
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
        TStmt s(db_, (std::string("INSERT INTO visits (identity, port, baud, bench, "
                                  "program_version, started, label, interval_days, uuid) VALUES "
                                  "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ") +
                      kNewUuidSql + ")")
                         .c_str());
        const int rc = s.Text(1, start.identity)
                           .Text(2, start.port)
                           .Int(3, start.baud)
                           .Text(4, start.bench)
                           .Text(5, start.programVersion)
                           .Int(6, start.started)
                           .Text(7, start.label)
                           .Int(8, std::max(0, start.intervalDays))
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
                (std::string("INSERT INTO config_reads (visit, at, block, verdict, zgo, lbo, "
                             "ht, lm19, batdiv, tempdiv, auto_cal, seq) VALUES (?1, ?2, ?3, ?4, "
                             "?5, ?6, ?7, ?8, ?9, ?10, ?11, ") +
                 kNextConfigSeq + ")")
                    .c_str());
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
        TStmt s(db_, (std::string("INSERT INTO config_writes (visit, at, before, after, verdict, "
                                  "seq) VALUES (?1, ?2, ?3, ?4, ?5, ") +
                      kNextConfigSeq + ")")
                         .c_str());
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
        TStmt s(db_, "UPDATE visits SET ended = ?2, rev = rev + 1 WHERE id = ?1");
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
                "verdict = ?9, notes = ?10, interval_days = ?11, rev = rev + 1 WHERE id = ?1");
        int rc = s.Int(1, visit)
                     .Text(2, n.label)
                     .Text(3, n.technician)
                     .Int(4, static_cast<int>(n.gasKind))
                     .Real(5, n.gasConcentration)
                     .Text(6, n.gasLot)
                     .Text(7, n.gasExpiry)
                     .Real(8, n.tolerancePercent)
                     .Int(9, static_cast<int>(n.verdict))
                     .Text(10, n.notes)
                     .Int(11, std::max(0, n.intervalDays))
                     .Run();
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0) {
            st = NoVisit(fileName_, "write to", visit);
            return rc;
        }
        if (rc == SQLITE_OK && n.verdict != TVisitVerdict::None) rc = GiveCertificate(db_, visit);
        return rc;
    });
}

TStoreStatus TRecordStore::SetLabel(TVisitId visit, const std::string& label) {
    return Write([&](TStoreStatus& st) {
        TStmt s(db_, "UPDATE visits SET label = ?2, rev = rev + 1 WHERE id = ?1");
        const int rc = s.Int(1, visit).Text(2, label).Run();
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
        // Only the readings whose mark changes: the count says what was done, and a visit
        // whose marks stay as they were waits for no sync.
        TStmt s(db_,
                "UPDATE readings SET test_gas = ?4 WHERE visit = ?1 AND at BETWEEN ?2 AND ?3 "
                "AND test_gas <> ?4");
        int rc = s.Int(1, visit).Int(2, from).Int(3, to).Int(4, on ? 1 : 0).Run();
        if (rc == SQLITE_OK) r.value = sqlite3_changes(db_);
        if (rc == SQLITE_OK && r.value > 0) {
            TStmt bump(db_, "UPDATE visits SET rev = rev + 1 WHERE id = ?1");
            rc = bump.Int(1, visit).Run();
        }
        return rc;
    });
    return r;
}

TStoreResult<std::vector<TVisitSummary>> TRecordStore::ListVisits(const TVisitFilter& filter) {
    return Reading([&] { return ListVisitsNow(filter); });
}

TStoreResult<TVisitId> TRecordStore::LatestVisit() {
    return Reading([&] { return LatestVisitNow(); });
}

TStoreResult<TVisit> TRecordStore::LoadVisit(TVisitId visit) {
    return Reading([&] { return LoadVisitNow(visit); });
}

TStoreResult<std::vector<TVisitSummary>> TRecordStore::ListVisitsNow(const TVisitFilter& filter) {
    TStoreResult<std::vector<TVisitSummary>> r;
    // The search text is a bound value compared with instr(): no LIKE pattern, so '%', '_'
    // and quotes in it are plain characters.
    TStmt s(db_,
            "SELECT id, identity, label, port, bench, started, ended, n_readings, "
            "n_config_reads, n_config_writes, n_commands, n_errors, command_kinds, verdict, "
            "uuid, certificate FROM visits WHERE (?1 = '' OR "
            "instr(lower(coalesce(device_text(identity), 'unidentified')), "
            "lower(?4)) > 0 OR instr(lower(label), lower(?1)) > 0) "
            "AND (?2 IS NULL OR started >= ?2) ORDER BY started DESC, id DESC LIMIT ?3");
    s.Text(1, filter.deviceText);
    if (filter.since)
        s.Int(2, *filter.since);
    else
        s.Null(2);
    s.Int(3, filter.limit > 0 ? filter.limit : -1);
    // The identity is searched as it is shown, by the text as it would be shown: "µé" and
    // the bytes B5 E9 both find the identity B5 E9 FF.
    s.Text(4, DeviceTextUtf8(filter.deviceText));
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
        v.uuid = s.ColText(14);
        v.certificate = s.ColText(15);
        r.value.push_back(std::move(v));
    }
    if (rc != SQLITE_DONE) {
        r.value.clear();
        r.status = Judge(Fail("read", rc));
    }
    return r;
}

TStoreResult<TVisitId> TRecordStore::LatestVisitNow() {
    TStoreResult<TVisitId> r;
    TStmt s(db_, "SELECT id FROM visits ORDER BY started DESC, id DESC LIMIT 1");
    const int rc = s.Step();
    if (rc == SQLITE_ROW)
        r.value = s.ColInt(0);
    else if (rc != SQLITE_DONE)
        r.status = Judge(Fail("read", rc));
    return r;
}

TStoreResult<TVisit> TRecordStore::LoadVisitNow(TVisitId visit, TSyncRecordIds* ids) {
    TStoreResult<TVisit> r;
    TVisit& v = r.value;
    // One read transaction: the visit and its records as of one moment, even while another
    // program goes on recording into it.
    int rc = Exec(db_, "BEGIN");
    auto failed = [&](int code) {
        if (!sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
        r.value = {};
        if (ids) *ids = {};
        r.status = Judge(Fail("read", code));
        return r;
    };
    if (rc != SQLITE_OK) return failed(rc);
    {
        TStmt s(db_,
                "SELECT identity, port, baud, bench, program_version, started, ended, label, "
                "technician, gas_kind, gas_concentration, gas_lot, gas_expiry, "
                "tolerance_percent, verdict, notes, uuid, certificate, interval_days "
                "FROM visits WHERE id = ?1");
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
        v.uuid = s.ColText(16);
        v.certificate = s.ColText(17);
        v.notes.intervalDays = static_cast<int>(s.ColInt(18));
        v.start.label = v.notes.label;
    }
    if (ids) *ids = {};
    {
        TStmt s(db_,
                "SELECT at, gas_centi, lpg, temperature_deci, battery_centi, test_gas, id "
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
            if (ids) ids->readings.push_back(s.ColInt(6));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_,
                "SELECT at, block, verdict, seq, id FROM config_reads WHERE visit = ?1 "
                "ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            v.configReads.push_back({s.ColInt(0), s.ColBlock(1),
                                     static_cast<TConfigVerdict>(s.ColInt(2)), s.ColInt(3)});
            if (ids) ids->configReads.push_back(s.ColInt(4));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_,
                "SELECT at, before, after, verdict, seq, id FROM config_writes WHERE visit = ?1 "
                "ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            TConfigWriteRecord w;
            w.when = s.ColInt(0);
            if (!s.ColNull(1)) w.before = s.ColBlock(1);
            w.after = s.ColBlock(2);
            w.verdict = static_cast<TConfigVerdict>(s.ColInt(3));
            w.seq = s.ColInt(4);  // NULL (recorded before it was kept): 0
            v.configWrites.push_back(w);
            if (ids) ids->configWrites.push_back(s.ColInt(5));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_,
                "SELECT at, kind, name, answered, reply, id FROM commands WHERE visit = ?1 "
                "ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            v.commands.push_back({s.ColInt(0), static_cast<TCommandKind>(s.ColInt(1)), s.ColText(2),
                                  s.ColInt(3) != 0, s.ColText(4)});
            if (ids) ids->commands.push_back(s.ColInt(5));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_, "SELECT at, kind, text, id FROM errors WHERE visit = ?1 ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            v.errors.push_back({s.ColInt(0), static_cast<TErrorKind>(s.ColInt(1)), s.ColText(2)});
            if (ids) ids->errors.push_back(s.ColInt(3));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    Exec(db_, "COMMIT");
    r.status = Judge({});
    return r;
}

// ---- The workshop's sync ----

namespace {

// An ended visit waits for the server while its rev is above the one the server committed.
constexpr const char* kWaiting = "ended IS NOT NULL AND rev > synced_rev";

}  // namespace

TStoreResult<std::vector<TPendingVisit>> TRecordStore::PendingSync(int maxVisits, int maxRecords) {
    return Reading([&] {
        TStoreResult<std::vector<TPendingVisit>> r;
        struct TWaiting {
            TVisitId id;
            std::int64_t rev;
            bool recordsSent;
        };
        std::vector<TWaiting> chosen;
        {
            // Each visit's records counted from its own counts, not from the records.
            TStmt s(db_, (std::string("SELECT id, rev, records_synced, n_readings + "
                                      "n_config_reads + n_config_writes + n_commands + n_errors "
                                      "FROM visits WHERE ") +
                          kWaiting + " ORDER BY id LIMIT ?1")
                             .c_str());
            s.Int(1, std::max(1, maxVisits));
            std::int64_t records = 0;
            int rc;
            while ((rc = s.Step()) == SQLITE_ROW) {
                const bool sent = s.ColInt(2) != 0;
                const std::int64_t n = sent ? 1 : std::max<std::int64_t>(1, s.ColInt(3));
                if (!chosen.empty() && records + n > maxRecords) break;
                records += n;
                chosen.push_back({s.ColInt(0), s.ColInt(1), sent});
            }
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
                r.status = Judge(Fail("read", rc));
                return r;
            }
        }
        // Each visit read as of one moment. An edit that comes after its rev was read is
        // read with it: the server is then told an older rev than it got, and the visit is
        // sent once more, never the other way round.
        for (const TWaiting& w : chosen) {
            TPendingVisit p;
            auto loaded = LoadVisitNow(w.id, &p.ids);
            if (!loaded.Ok()) {
                if (loaded.status.error == TStoreError::NoSuchVisit) continue;
                r.value.clear();
                r.status = loaded.status;
                return r;
            }
            p.visit = std::move(loaded.value);
            p.rev = w.rev;
            p.recordsSent = w.recordsSent;
            r.value.push_back(std::move(p));
        }
        r.status = Judge({});
        return r;
    });
}

TStoreResult<int> TRecordStore::CountPendingSync() {
    return Reading([&] {
        TStoreResult<int> r;
        TStmt s(db_, (std::string("SELECT count(*) FROM visits WHERE ") + kWaiting).c_str());
        const int rc = s.Step();
        if (rc == SQLITE_ROW)
            r.value = static_cast<int>(s.ColInt(0));
        else
            r.status = Judge(Fail("read", rc));
        return r;
    });
}

TStoreStatus TRecordStore::MarkSynced(TVisitId visit, std::int64_t rev,
                                      const std::string& certificate) {
    return Write([&](TStoreStatus& st) {
        // Never back, and never past the visit's own rev.
        TStmt s(db_,
                "UPDATE visits SET synced_rev = max(synced_rev, min(rev, ?2)), "
                "records_synced = 1, certificate = CASE WHEN ?3 = '' THEN certificate ELSE ?3 "
                "END WHERE id = ?1");
        const int rc = s.Int(1, visit).Int(2, rev).Text(3, certificate).Run();
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0)
            st = NoVisit(fileName_, "write to", visit);
        return rc;
    });
}

TStoreStatus TRecordStore::AddCertificateNumbers(const std::vector<std::string>& numbers) {
    return Write([&](TStoreStatus&) {
        for (const std::string& n : numbers) {
            TStmt s(db_,
                    "INSERT OR IGNORE INTO certificate_numbers (number) SELECT ?1 WHERE ?1 <> '' "
                    "AND NOT EXISTS (SELECT 1 FROM visits WHERE certificate = ?1)");
            const int rc = s.Text(1, n).Run();
            if (rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    });
}

TStoreResult<int> TRecordStore::CertificateNumbersLeft() {
    return Reading([&] {
        TStoreResult<int> r;
        TStmt s(db_, "SELECT count(*) FROM certificate_numbers");
        const int rc = s.Step();
        if (rc == SQLITE_ROW)
            r.value = static_cast<int>(s.ColInt(0));
        else
            r.status = Judge(Fail("read", rc));
        return r;
    });
}

// ---- What is due ----

TStoreResult<std::vector<TDeviceFacts>> TRecordStore::DeviceFacts() {
    return Reading([&] { return DeviceFactsNow(std::nullopt); });
}

TStoreResult<std::optional<TDeviceFacts>> TRecordStore::DeviceFactsOf(const std::string& serial) {
    TStoreResult<std::optional<TDeviceFacts>> r;
    const std::size_t from = serial.find_first_not_of(" \t");
    if (from == std::string::npos) return r;
    const std::string trimmed = serial.substr(from, serial.find_last_not_of(" \t") - from + 1);
    auto all = Reading([&] { return DeviceFactsNow(trimmed); });
    r.status = all.status;
    if (all.Ok() && !all.value.empty()) r.value = std::move(all.value.front());
    return r;
}

TStoreResult<std::vector<TDeviceFacts>> TRecordStore::DeviceFactsNow(
    const std::optional<std::string>& only) {
    TStoreResult<std::vector<TDeviceFacts>> r;
    // One scan of the visits, summed up per device here: SQL's grouping would need a
    // pass of its own for each "latest" (visit, pass, interval) and join them, several
    // times slower on a year's file.
    struct TSum {
        TDeviceFacts facts;
        TVisitId latestId = 0, passId = 0, intervalId = 0;
        std::time_t intervalAt = 0;
    };
    std::map<std::pair<std::string, std::optional<std::string>>, TSum> devices;
    // Later: by start, then by the order the visits were made.
    auto later = [](std::time_t t, TVisitId id, std::time_t than, TVisitId thanId) {
        return t != than ? t > than : id > thanId;
    };
    TStmt s(db_,
            "SELECT id, label, identity, bench, started, verdict, certificate, interval_days "
            "FROM visits WHERE ?1 IS NULL OR trim(label, ' ' || char(9)) = ?1");
    if (only)
        s.Text(1, *only);
    else
        s.Null(1);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        const TVisitId id = s.ColInt(0);
        std::string serial = s.ColText(1);
        const std::size_t from = serial.find_first_not_of(" \t");
        serial = from == std::string::npos
                     ? std::string()
                     : serial.substr(from, serial.find_last_not_of(" \t") - from + 1);
        std::optional<std::string> identity = s.ColOptText(2);
        const std::time_t started = s.ColInt(4);
        // Visits without a serial: one device per identity.
        TSum& d = devices[{serial, serial.empty() ? identity : std::nullopt}];
        TDeviceFacts& f = d.facts;
        if (!d.latestId || later(started, id, f.lastVisit, d.latestId)) {
            if (!d.latestId) f.firstVisit = started;
            f.serial = serial;
            f.identity = std::move(identity);
            f.bench = s.ColText(3);
            f.lastVisit = started;
            d.latestId = id;
        }
        f.firstVisit = std::min(f.firstVisit, started);
        if (s.ColInt(5) == static_cast<int>(TVisitVerdict::Pass) &&
            (!d.passId || later(started, id, *f.lastPass, d.passId))) {
            f.lastPass = started;
            f.certificate = s.ColText(6);
            d.passId = id;
        }
        const int interval = static_cast<int>(s.ColInt(7));
        if (interval > 0 && (!d.intervalId || later(started, id, d.intervalAt, d.intervalId))) {
            f.intervalDays = interval;
            d.intervalAt = started;
            d.intervalId = id;
        }
    }
    if (rc != SQLITE_DONE) {
        r.status = Judge(Fail("read", rc));
        return r;
    }
    r.value.reserve(devices.size());
    for (auto& [key, d] : devices) r.value.push_back(std::move(d.facts));
    r.status = Judge({});
    return r;
}
