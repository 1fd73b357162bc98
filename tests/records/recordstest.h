#pragma once
// What the tests of the records share (here, the report's, the history's and the session's):
// a visit's start, readings with given values, a store opened and a visit loaded, a look at a
// store file through SQLite itself (not through the store under test), another program
// holding its write lock, a page of it damaged, and the names in a folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "records/recordstore.h"

namespace recordstest {

constexpr std::time_t kWhen = 1797343387;  // 2026-12-15 14:03:07 UTC

// First half 01 2C 1E 02 58 01 90 0A, second 14 01 64 6E 78 82 8C 6B: zgo 300, lbo 600,
// ht 30, lm19 400, batdiv 10, tempdiv 20, auto on, CRC 107.
inline const TConfigBlock kBlock = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                                    0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};

inline TVisitStart Start(std::time_t started = kWhen, const char* port = "/dev/ttyUSB0") {
    TVisitStart s;
    s.port = port;
    s.baud = 19200;
    s.bench = "bench-7";
    s.programVersion = "1.0";
    s.started = started;
    return s;
}

inline TReading Reading(std::time_t when, double gas, bool lpg = false, double temp = 21.5,
                        double battery = 3.71) {
    TReading r;
    r.when = when;
    r.gas = gas;
    r.lpg = lpg;
    r.temperature = temp;
    r.battery = battery;
    return r;
}

inline std::unique_ptr<TRecordStore> OpenOrFail(const std::string& file,
                                                const TStoreOptions& o = {}) {
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st, o);
    if (!store) ADD_FAILURE() << st.message;
    return store;
}

// How many of the visit's readings are marked as taken with the test gas.
inline int MarkedReadings(const TVisit& v) {
    int n = 0;
    for (const auto& r : v.readings) n += r.testGas ? 1 : 0;
    return n;
}

// Visit id of the file, loaded through a read-only store of its own, as the history and the
// report load it; an empty visit, and the test failed, when it cannot be.
inline TVisit LoadOrFail(const std::string& file, TVisitId id) {
    auto store = OpenOrFail(file, {TStoreAccess::Read});
    if (!store) return {};
    auto loaded = store->LoadVisit(id);
    EXPECT_TRUE(loaded.Ok()) << loaded.status.message;
    return loaded.value;
}

// A single value from the file, read with a connection of its own. Opened for writing where
// it may be (never created): SQLite then removes the -wal and -shm it made on closing, which
// a read-only connection leaves behind.
inline std::string Query(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out = "<error>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                const auto* t = sqlite3_column_text(s, 0);
                out = t ? reinterpret_cast<const char*>(t) : "<null>";
            } else if (rc == SQLITE_DONE) {
                out = "<none>";
            }
        }
        sqlite3_finalize(s);
    }
    sqlite3_close_v2(db);
    return out;
}

inline int Exec(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc;
}

// Another program's connection holding the file's write lock, as vorlane-cli does while it
// records or a backup while it copies: until Release or the end of its life.
class THolder {
public:
    explicit THolder(const std::string& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~THolder() { Release(); }
    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;
    void Release() {
        if (!db_) return;
        EXPECT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

// Garbage over one whole page of the file, the root page of table, as a bad sector or a torn
// copy leaves it.
inline void DamageRootPage(const std::string& file, const std::string& table) {
    const long pageSize = std::stol(Query(file, "PRAGMA page_size"));
    const long root =
        std::stol(Query(file, "SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "'"));
    ASSERT_GT(root, 1);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    f.seekp((root - 1) * pageSize);
    std::string garbage(static_cast<std::size_t>(pageSize), '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(f.good());
}

// The names in a folder: a side file left beside a records file shows.
inline std::set<std::string> FolderListing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace recordstest
