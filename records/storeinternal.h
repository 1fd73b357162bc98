#pragma once
// What the record store's files share (recordstore_open.cpp: opening and checking,
// recordstore_write.cpp, recordstore_read.cpp, recordstore_sync.cpp, recordstore_devices.cpp).
// Private to records/: the store's callers include records/recordstore.h.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "records/recordstore.h"

namespace storedetail {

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

inline int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// SQLite's code as the store's error, with what the system said: a write on a full disk may
// come back as a plain I/O error (the -shm's or the WAL's space), whose errno still tells.
TStoreError ErrorIn(sqlite3* db, int rc);

// The files found damaged in this run, with what was found: never written again.
void MarkDamaged(const std::string& fileName, const std::string& detail);
std::optional<std::string> KnownDamaged(const std::string& fileName);

// The file as it stands: size, time of the last change and the side files a writer keeps
// ("w": a -wal, "j": a rollback journal); empty when it cannot be looked at.
std::string StampOf(const std::string& fileName);

TStoreStatus NoVisit(const std::string& fileName, const char* verb, TVisitId visit);

// Before a write to the visit: SQLITE_ROW when it is in the file; SQLITE_DONE, with st saying
// there is no such visit, when it is not; SQLite's code on an error.
int FindVisitToWrite(sqlite3* db, const std::string& fileName, TVisitId visit, TStoreStatus& st);

// The visit's gas tests with their step logs, in the order they began (SQLite's code); with
// ids, their row ids and their steps' (as TSyncRecordIds keeps them).
int LoadGasTests(sqlite3* db, TVisitId visit, std::vector<TGasTestRecord>& out,
                 TSyncRecordIds* ids = nullptr);

}  // namespace storedetail

template <class Read>
auto TRecordStore::Reading(Read read) {
    Refresh();
    return read();
}

template <class Body>
TStoreStatus TRecordStore::Write(Body body) {
    if (TStoreStatus may = MayWrite(); !may.Ok()) return Judge(may);
    // IMMEDIATE: the write lock is taken (or waited for, up to the busy time-out) at BEGIN,
    // so a transaction never has to give up halfway because another writer came first.
    int rc = storedetail::Exec(db_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return Judge(Fail("write to", rc));
    TStoreStatus bodyStatus;
    rc = body(bodyStatus);
    if (rc == SQLITE_OK && bodyStatus.Ok()) rc = storedetail::Exec(db_, "COMMIT");
    if (rc != SQLITE_OK || !bodyStatus.Ok()) {
        TStoreStatus s = bodyStatus.Ok() ? Fail("write to", rc) : bodyStatus;
        if (!sqlite3_get_autocommit(db_)) storedetail::Exec(db_, "ROLLBACK");
        return Judge(s);
    }
    return Judge({});
}
