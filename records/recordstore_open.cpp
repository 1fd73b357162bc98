// Opening and checking the store's file: for recording (created, upgraded, checked for
// damage) or for reading (never written), and what the store does around every call.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "records/schema.h"
#include "records/storeinternal.h"
#include "records/storesys.h"
#include "shell/placement.h"

using namespace storedetail;

namespace {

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

}  // namespace

TStoreError storedetail::ErrorIn(sqlite3* db, int rc) {
    const TStoreError e = ErrorOf(rc);
    if (db && (e == TStoreError::Other || e == TStoreError::CannotOpen) &&
        IsDiskFullError(sqlite3_system_errno(db)))
        return TStoreError::DiskFull;
    return e;
}

namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

// The file opened by SQLite (read-only unless flags say otherwise), for a look at its bytes
// or a lock of its own. Its descriptor is SQLite's: on Linux, closing a descriptor of the file
// drops every lock this process holds on it, and SQLite keeps such closes until its other
// connections have let go of theirs (a descriptor of our own would drop their locks, and
// another program would then remove their -wal and -shm as unused). Never creates the file;
// opening reads nothing.
class TRawFile {
public:
    explicit TRawFile(const std::string& fileName, int flags = SQLITE_OPEN_READONLY) {
        if (sqlite3_open_v2(fileName.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            return;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK ||
            !file_ || !file_->pMethods)
            file_ = nullptr;
    }
    ~TRawFile() {
        Unlock();
        sqlite3_close_v2(db_);
    }
    TRawFile(const TRawFile&) = delete;
    TRawFile& operator=(const TRawFile&) = delete;

    bool Opened() const { return file_ != nullptr; }
    // SQLite's lock levels, one after the other (SHARED first); false when another holds it.
    bool Lock(int level) {
        if (!file_ || file_->pMethods->xLock(file_, level) != SQLITE_OK) return false;
        locked_ = true;
        return true;
    }
    void Unlock() {
        if (locked_) file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE);
        locked_ = false;
    }
    std::int64_t Size() {
        sqlite3_int64 n = -1;
        return file_ && file_->pMethods->xFileSize(file_, &n) == SQLITE_OK ? n : -1;
    }
    // n bytes from at, whole or false.
    bool Read(char* to, std::int64_t n, std::int64_t at) {
        constexpr std::int64_t kChunk = 1 << 20;
        for (std::int64_t done = 0; done < n; done += kChunk) {
            const int part = static_cast<int>(std::min(kChunk, n - done));
            if (!file_ || file_->pMethods->xRead(file_, to + done, part, at + done) != SQLITE_OK)
                return false;
        }
        return true;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_file* file_ = nullptr;
    bool locked_ = false;
};

// The header of a file of ours: SQLite's magic and our application id (big-endian at 68).
// Read from the bytes themselves, so that a file whose schema page is damaged is still known
// as ours (damaged) rather than as someone else's.
bool HeaderIsOurs(const std::string& fileName) {
    TRawFile file(fileName);
    char h[72] = {};
    if (file.Size() < static_cast<std::int64_t>(sizeof h) || !file.Read(h, sizeof h, 0))
        return false;
    if (std::memcmp(h, "SQLite format 3", 16) != 0) return false;
    const auto b = [&h](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(h[i]));
    };
    const std::uint32_t id = b(68) << 24 | b(69) << 16 | b(70) << 8 | b(71);
    return id == static_cast<std::uint32_t>(kRecordsApplicationId);
}

// The files found damaged in this run (a check of the file confirmed it), with what was found
// and the file as it was then (its own size and time, not its side files'): never written
// again while it stays so. A file changed since (put back from a backup, repaired) is looked
// at afresh by the next opening's check.
struct TDamage {
    std::string detail, stamp;
};
std::mutex gDamagedMutex;
std::map<std::string, TDamage>& DamagedFiles() {
    static std::map<std::string, TDamage> files;
    return files;
}

}  // namespace

void storedetail::MarkDamaged(const std::string& fileName, const std::string& detail) {
    const std::string stamp = FileChangeStamp(fileName);
    std::lock_guard<std::mutex> lock(gDamagedMutex);
    DamagedFiles().emplace(fileName, TDamage{detail, stamp});
}
std::optional<std::string> storedetail::KnownDamaged(const std::string& fileName) {
    const std::string stamp = FileChangeStamp(fileName);
    std::lock_guard<std::mutex> lock(gDamagedMutex);
    const auto it = DamagedFiles().find(fileName);
    if (it == DamagedFiles().end()) return std::nullopt;
    if (it->second.stamp != stamp) {
        DamagedFiles().erase(it);
        return std::nullopt;
    }
    return it->second.detail;
}

std::string storedetail::StampOf(const std::string& fileName) {
    const std::string changed = FileChangeStamp(fileName);
    if (changed.empty()) return {};
    return changed + (FileExists(fileName + "-wal") ? "w" : "") +
           (FileExists(fileName + "-journal") ? "j" : "");
}

TStoreStatus storedetail::NoVisit(const std::string& fileName, const char* verb, TVisitId visit) {
    TStoreStatus s;
    s.error = TStoreError::NoSuchVisit;
    s.message = StoreMessage(fileName, verb, s.error, "there is no visit " + std::to_string(visit));
    return s;
}

int storedetail::FindVisitToWrite(sqlite3* db, const std::string& fileName, TVisitId visit,
                                  TStoreStatus& st) {
    TStmt v(db, "SELECT 1 FROM visits WHERE id = ?1");
    const int rc = v.Int(1, visit).Step();
    if (rc == SQLITE_DONE) st = NoVisit(fileName, "write to", visit);
    return rc;
}

namespace {

bool InUse(const std::string& stamp) { return stamp.find_first_of("wj") != std::string::npos; }

// A copy of the file's bytes as a database in memory, read while nobody writes the file, for
// a file this program cannot write (nor make side files beside). SQLite's shared lock is held
// through the copy: a writer in rollback mode cannot write meanwhile, and one in WAL mode,
// which changes the file only from its -wal, cannot remove that -wal; so no -wal and no
// journal before and after the copy means nobody wrote during it. nullptr with rc
// SQLITE_BUSY when it is in use, or with the reason it cannot be read.
sqlite3* CopyIntoMemory(const std::string& fileName, std::string& stamp, int& rc) {
    TRawFile file(fileName);
    if (!file.Opened()) return rc = SQLITE_CANTOPEN, nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!file.Lock(SQLITE_LOCK_SHARED)) return rc = SQLITE_BUSY, nullptr;
        stamp = StampOf(fileName);
        if (stamp.empty()) return rc = SQLITE_CANTOPEN, nullptr;
        if (InUse(stamp)) return rc = SQLITE_BUSY, nullptr;
        const std::int64_t size = file.Size();
        if (size < 0) return rc = SQLITE_CANTOPEN, nullptr;
        auto* bytes = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
        if (!bytes && size > 0) return rc = SQLITE_NOMEM, nullptr;
        const bool whole = file.Read(bytes, size, 0);
        const bool same = StampOf(fileName) == stamp;
        file.Unlock();
        if (!whole || !same) {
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
            // "Page 2: unable to get the page. error code=522": a page the check could not
            // read (an I/O error, SQLite's code in it), which says nothing of the file.
            const std::size_t at = first.find("error code=");
            if (at != std::string::npos &&
                (std::atoi(first.c_str() + at + 11) & 0xFF) == SQLITE_IOERR)
                return SQLITE_IOERR;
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
            p.detail = sqlite3_errmsg(db);  // before the rollback clears it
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
    bool copy = false;  // a copy in memory
    std::string stamp;  // the file as copied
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
        return Failed(db, e,
                      e == TStoreError::Busy ? BusyDetail(busyMs)
                      : p.detail.empty()     ? std::string(sqlite3_errmsg(db))
                                             : p.detail);
    }
    if (p.error != TStoreError::None) return Failed(db, p.error, p.detail);
    TOpened o;
    o.db = db;
    return o;
}

// A visit left open by a crash or a kill: ended at its last record (or its start), marked as
// closed later, and waiting for the workshop's server again.
constexpr const char* kCloseLeftOpen =
    "UPDATE visits SET ended = max(started, "
    "coalesce((SELECT max(at) FROM readings WHERE visit = ?1), 0), "
    "coalesce((SELECT max(at) FROM config_reads WHERE visit = ?1), 0), "
    "coalesce((SELECT max(at) FROM config_writes WHERE visit = ?1), 0), "
    "coalesce((SELECT max(at) FROM commands WHERE visit = ?1), 0), "
    "coalesce((SELECT max(at) FROM errors WHERE visit = ?1), 0), "
    "coalesce((SELECT max(coalesce(ended, started)) FROM gas_tests WHERE visit = ?1), 0)), "
    "closed_later = 1, rev = rev + 1 WHERE id = ?1 AND ended IS NULL";

// The visits left open by a program that no longer runs, closed: those whose recording
// process surely ended, and, when nobody else has the file open (alone), those whose process
// cannot be told (recorded on another machine, or before the owner was kept). A visit another
// program records now is left to it. When the file is held just now nothing is done: the next
// opening tries again.
void CloseLeftOpen(sqlite3* db, bool alone) {
    std::vector<std::int64_t> left;
    {
        TStmt s(db, "SELECT id, owner FROM visits WHERE ended IS NULL");
        while (s.Step() == SQLITE_ROW) {
            const TOwnerState state = OwnerState(s.ColText(1));
            if (state == TOwnerState::Ended || (state == TOwnerState::Unknown && alone))
                left.push_back(s.ColInt(0));
        }
    }
    if (left.empty() || Exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return;
    for (const std::int64_t id : left) {
        TStmt s(db, kCloseLeftOpen);
        if (s.Int(1, id).Run() != SQLITE_OK) {
            Exec(db, "ROLLBACK");
            return;
        }
    }
    if (Exec(db, "COMMIT") != SQLITE_OK) Exec(db, "ROLLBACK");
}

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
    } else if (const int e = WriteAccessError(fileName); e == EACCES || e == EROFS || e == EPERM) {
        // Said before SQLite opens it, which would read a WAL file through a -wal and -shm
        // of its own making and leave them behind.
        return Failed(nullptr, TStoreError::ReadOnly, {});
    }
    const std::string wal = fileName + "-wal", shm = fileName + "-shm";
    const bool walBefore = FileExists(wal), shmBefore = FileExists(shm);

    // Nobody else has the file open (every connection to a WAL file keeps a shared lock on
    // it while it is open): no visit of it can be under way in another program.
    bool alone = false;
    if (existed) {
        TRawFile probe(fileName, SQLITE_OPEN_READWRITE);
        alone = probe.Lock(SQLITE_LOCK_SHARED) && probe.Lock(SQLITE_LOCK_EXCLUSIVE);
    }
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    TOpened o;
    // Damage found by the check, or a page it could not read, is looked for once more on a
    // connection of its own: only what the file itself holds stops recording into it, never
    // one connection's bad read.
    for (int look = 0; look < 2; ++look) {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(fileName.c_str(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            o = Failed(db, ErrorIn(db, rc), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        } else {
            sqlite3_extended_result_codes(db, 1);
            sqlite3_busy_timeout(db, options.busyTimeoutMs);
            o = Prepared(db, PrepareWaiting(db, true, true, options.busyTimeoutMs), fileName,
                         options.busyTimeoutMs);
        }
        if (o.error != TStoreError::Damaged && o.error != TStoreError::Other) break;
    }
    if (o.db) CloseLeftOpen(o.db, alone);
    if (!o.db && (!existed || o.error == TStoreError::DiskFull) &&
        ((!walBefore && FileExists(wal)) || (!shmBefore && FileExists(shm)))) {
        // The side files this open made go with it. SQLite removes them itself on closing
        // unless it could not write (a full disk); a -wal only when it holds nothing or its
        // file was new, never one a writer of the file made before. Another program may have
        // opened the file since they were looked for and made them itself: they are removed
        // only while nobody else has the file open (a writer holds a lock on it as long as it
        // keeps its -wal), and left when that is not certain.
        // Locked as SQLite's writers lock it: held, no other connection has it open in WAL
        // mode (each keeps a shared lock on it until it closes), and none can open it until
        // this lets go.
        TRawFile only(fileName, SQLITE_OPEN_READWRITE);
        if (only.Lock(SQLITE_LOCK_SHARED) && only.Lock(SQLITE_LOCK_EXCLUSIVE)) {
            if (!walBefore && FileExists(wal) && (!existed || FileSize(wal) == 0))
                std::remove(wal.c_str());
            if (!shmBefore && !FileExists(wal) && FileExists(shm)) std::remove(shm.c_str());
        }
    }
    return o;
}

// The file opened to be read, never written by this program's statements. In place through
// SQLite, with its locks, as any program reads it, wherever the side files a read of a WAL file
// needs can be made or are there: the -wal and -shm it makes go again with the last
// connection to the file, this one's when nobody else has it open. A file this program cannot
// write, with nobody writing it, is read from a copy in memory; an older version from a copy in
// memory, upgraded there. check: look at the kind and version of the file first.
TOpened OpenReader(const std::string& fileName, const TStoreOptions& options, bool check) {
    const int known = TRecordStore::SchemaVersion();
    const bool sideFilesThere = FileExists(fileName + "-wal") && FileExists(fileName + "-shm");
    const bool inPlace = WriteAccessError(fileName) == 0 &&
                         (sideFilesThere || WriteAccessError(FolderOf(fileName)) == 0);
    std::string stamp;
    int rc = SQLITE_BUSY;
    sqlite3* db = nullptr;
    if (!inPlace) db = CopyIntoMemory(fileName, stamp, rc);
    const bool copy = db != nullptr;
    if (!db && rc == SQLITE_BUSY) {
        // Read-write for SQLite's sake (it can then take its -wal and -shm away on closing),
        // never written: query_only refuses every statement that would.
        rc = sqlite3_open_v2(
            fileName.c_str(), &db,
            (inPlace ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX,
            nullptr);
        if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA query_only=1");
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
        // An older file (or an empty database): upgraded in a copy in memory, never in place.
        const TFileKind kind = ReadFileKind(db);
        if (kind.rc == SQLITE_OK && kind.ours && kind.version < known) {
            stamp = StampOf(fileName);
            int brc = SQLITE_OK;
            sqlite3* mem = BackupIntoMemory(db, brc);
            if (!mem) {
                const TStoreError e = ErrorIn(db, brc);
                return Failed(db, e, sqlite3_errstr(brc));
            }
            sqlite3_close_v2(db);
            db = mem;
            TOpened o = Prepared(db, PrepareWaiting(db, false, true, options.busyTimeoutMs),
                                 fileName, options.busyTimeoutMs);
            o.copy = true;
            o.stamp = stamp;
            return o;
        }
    }
    // The file in place is never upgraded; a copy is.
    TOpened o = Prepared(db, PrepareWaiting(db, false, copy, options.busyTimeoutMs), fileName,
                         options.busyTimeoutMs);
    o.copy = copy;
    o.stamp = stamp;
    return o;
}

// What a check of the whole file (SQLite's quick check, on a connection of its own) finds
// damaged; none when it is sound or could not be checked (held, unreadable just now).
std::optional<std::string> DamageConfirmed(const std::string& fileName,
                                           const TStoreOptions& options) {
    const TOpened o = OpenReader(fileName, options, false);
    if (!o.db) return o.error == TStoreError::Damaged ? std::optional(o.detail) : std::nullopt;
    std::optional<std::string> found;
    {
        TStmt s(o.db, "PRAGMA quick_check(1)");
        const int rc = s.Step();
        if (rc == SQLITE_ROW && s.ColText(0) != "ok")
            found = OneLine(s.ColText(0));
        else if (rc != SQLITE_ROW && FirstLookError(o.db, rc, fileName) == TStoreError::Damaged)
            found = std::string(sqlite3_errmsg(o.db));
    }
    sqlite3_close_v2(o.db);
    return found;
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
    const TOpened o = OpenReader(fileName, {TStoreAccess::Read}, false);
    if (!o.db) return fail(o.error, o.detail);
    int rc;
    {
        TStmt s(o.db, "PRAGMA integrity_check");
        while ((rc = s.Step()) == SQLITE_ROW) r.value.push_back(s.ColText(0));
    }
    const std::string detail = sqlite3_errmsg(o.db);
    const TStoreError e =
        rc == SQLITE_DONE ? TStoreError::None : FirstLookError(o.db, rc, fileName);
    sqlite3_close_v2(o.db);
    // Not even the check could read it: its header or its schema is gone.
    if (e == TStoreError::Damaged)
        r.value = {detail};
    else if (e != TStoreError::None)
        return fail(e, detail);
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
    std::string detail =
        s.error == TStoreError::Busy ? "waited for it in vain" : sqlite3_errmsg(db_);
    // A statement that met a damaged page or could not read one is damage only when a check
    // of the file says so; otherwise the file is sound and the next call tries again.
    if (s.error == TStoreError::Damaged || (code & 0xFF) == SQLITE_IOERR) {
        if (const auto found = DamageConfirmed(fileName_, options_)) {
            s.error = TStoreError::Damaged;
            detail = *found;
            MarkDamaged(fileName_, detail);
        } else if (s.error == TStoreError::Damaged) {
            s.error = TStoreError::Other;
            detail += "; the file itself checks as sound";
        }
    }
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
    copy_ = false;
    return s;
}

void TRecordStore::Refresh() {
    if (!copy_ || StampOf(fileName_) == stamp_) return;
    const TOpened o = OpenReader(fileName_, options_, true);
    if (!o.db) return;  // as it was; the next read tries again
    Adopt(o.db);
    copy_ = o.copy;
    stamp_ = o.stamp;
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
