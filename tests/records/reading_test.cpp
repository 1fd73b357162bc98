// Reading the records never writes them, and a damaged file is never written: the history
// and the report leave a file byte for byte as it was, with no -wal or -shm beside it, an
// empty file stays empty, an older one is read without being upgraded; damage is found
// before a record is written, said once with the file's name, and from then on this run
// writes nothing more into that file. The full check on request says what is damaged.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>

#include "records/recordstore.h"
#include "records/schema.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

// A closed file with one ended visit of three readings, a command and a configuration read.
void RecordOneVisit(const std::string& file) {
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    const TVisitId v = store->BeginVisit(Start()).value;
    ASSERT_NE(v, 0);
    ASSERT_TRUE(store->SetIdentity(v, "GASDET-000042 FW 2.1\r\n").Ok());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->AddReading(v, Reading(kWhen + i, 1.25)).Ok());
    ASSERT_TRUE(store->AddCommand(v, {kWhen, TCommandKind::Info, "Info", true, "GASDET"}).Ok());
    ASSERT_TRUE(store->AddConfigRead(v, {kWhen, kBlock, TConfigVerdict::Ok}).Ok());
    ASSERT_TRUE(store->EndVisit(v, kWhen + 10).Ok());
}

// The history (list, search, latest) and the report (load) read a healthy file: the file
// stays byte-identical and no side file is left, read once or read by two at once (while they
// read, SQLite's -wal and -shm are there as for any program reading it; the last to close
// takes them away).
TEST(RecordStoreReading, HistoryAndReportLeaveAHealthyFileAsItWas) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    RecordOneVisit(file);
    const std::string before = ReadFileText(file);
    const auto listing = FolderListing(dir.Path());
    ASSERT_EQ(listing, std::set<std::string>{"vorlane-records.db"});
    {
        auto a = OpenOrFail(file, {TStoreAccess::Read});
        auto b = OpenOrFail(file, {TStoreAccess::Read});
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->ListVisits().value.size(), 1u);
        TVisitFilter f;
        f.deviceText = "gasdet";
        EXPECT_EQ(b->ListVisits(f).value.size(), 1u);
        const TVisitId latest = a->LatestVisit().value;
        EXPECT_EQ(b->LoadVisit(latest).value.readings.size(), 3u);
    }
    EXPECT_TRUE(ReadFileText(file) == before) << "reading changed the file";
    EXPECT_EQ(FolderListing(dir.Path()), listing) << "a side file was left";
}

// A store opened to read sees what a recorder adds after it was opened.
TEST(RecordStoreReading, AReaderSeesRecordsAddedSince) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    RecordOneVisit(file);
    auto reader = OpenOrFail(file, {TStoreAccess::Read});
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->ListVisits().value.size(), 1u);
    RecordOneVisit(file);
    EXPECT_EQ(reader->ListVisits().value.size(), 2u);
    {
        // And beside a recorder that has the file open.
        auto writer = OpenOrFail(file);
        ASSERT_TRUE(writer);
        ASSERT_NE(writer->BeginVisit(Start(kWhen + 100)).value, 0);
        EXPECT_EQ(reader->ListVisits().value.size(), 3u);
    }
}

// A write asked of a store opened to read (the history's notes) opens the file for writing.
TEST(RecordStoreReading, AWriteAskedOfAReaderIsWritten) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    RecordOneVisit(file);
    auto reader = OpenOrFail(file, {TStoreAccess::Read});
    ASSERT_TRUE(reader);
    TVisitNotes n;
    n.technician = "A. Tester";
    const TStoreStatus st = reader->UpdateVisitNotes(1, n);
    ASSERT_TRUE(st.Ok()) << st.message;
    EXPECT_EQ(reader->LoadVisit(1).value.notes.technician, "A. Tester");
    EXPECT_EQ(Query(file, "SELECT technician FROM visits WHERE id = 1"), "A. Tester");
}

// An empty file is not made a database by reading it: it says so and stays empty.
TEST(RecordStoreReading, AnEmptyFileStaysEmpty) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    dir.Write("vorlane-records.db", "");
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st, {TStoreAccess::Read});
    EXPECT_FALSE(store);
    EXPECT_EQ(st.error, TStoreError::NotADatabase);
    EXPECT_EQ(st.message, "Could not open the service records file " + file +
                              ": it is not a service records database (the file is empty); it "
                              "is left as it is");
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(FolderListing(dir.Path()), std::set<std::string>{"vorlane-records.db"});
}

// Damage in the visits table is found on opening, before anything is written: recording is
// refused with one message naming the file, the file stays as it was, and so does every
// later try of this run. Reading it (the report) says it is damaged too.
TEST(RecordStoreDamage, DamageFoundOnOpeningStopsRecordingBeforeAnyWrite) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    RecordOneVisit(file);
    DamageRootPage(file, "visits");
    const std::string before = ReadFileText(file);
    const auto listing = FolderListing(dir.Path());
    for (TStoreAccess access : {TStoreAccess::Record, TStoreAccess::Read, TStoreAccess::Record}) {
        // Recording is refused at the opening; reading (the report, the history) says so at
        // the opening or at the first read of the visits.
        TStoreStatus st;
        auto store = TRecordStore::Open(file, st, {access});
        if (store && access == TStoreAccess::Read) {
            EXPECT_TRUE(st.Ok()) << st.message;
            st = store->ListVisits().status;
            EXPECT_EQ(store->LoadVisit(1).status.error, TStoreError::Damaged);
        } else {
            EXPECT_FALSE(store);
        }
        const std::string verb = store ? "read" : "open";
        EXPECT_EQ(st.error, TStoreError::Damaged) << st.message;
        EXPECT_EQ(
            st.message.rfind(
                "Could not " + verb + " the service records file " + file + ": it is damaged (", 0),
            0u)
            << st.message;
        EXPECT_EQ(st.message.find("not a service records database"), std::string::npos);
    }
    EXPECT_TRUE(ReadFileText(file) == before) << "the damaged file was written";
    EXPECT_EQ(FolderListing(dir.Path()), listing);
}

// Damage met by a record after the opening (the readings are not checked then): that record
// and every later one is refused by the store itself, the file left as it was.
TEST(RecordStoreDamage, DamageMetByARecordStopsEveryLaterWrite) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    RecordOneVisit(file);
    DamageRootPage(file, "readings");
    const std::string before = ReadFileText(file);
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    const TStoreStatus first = store->AddReading(1, Reading(kWhen + 20, 2.5));
    EXPECT_EQ(first.error, TStoreError::Damaged) << first.message;
    EXPECT_NE(first.message.find(file + ": it is damaged"), std::string::npos) << first.message;
    EXPECT_FALSE(first.repeated);
    const TStoreStatus later = store->AddCommand(1, {kWhen, TCommandKind::Info, "Info", true, ""});
    EXPECT_EQ(later.error, TStoreError::Damaged);
    EXPECT_TRUE(later.repeated) << later.message;
    EXPECT_EQ(store->BeginVisit(Start(kWhen + 50)).status.error, TStoreError::Damaged);
    store.reset();
    EXPECT_TRUE(ReadFileText(file) == before) << "the damaged file was written";
    // Known as damaged for the rest of the run: not opened for recording again.
    TStoreStatus st;
    EXPECT_FALSE(TRecordStore::Open(file, st));
    EXPECT_EQ(st.error, TStoreError::Damaged);
    EXPECT_TRUE(ReadFileText(file) == before);
}

// The full check: "ok" for a sound file, the check's lines for a damaged one, and why for a
// file it cannot check; nothing written either way.
TEST(RecordStoreDamage, TheFullCheckSaysWhatIsDamaged) {
    TTempDir dir;
    const std::string sound = dir.File("sound.db"), damaged = dir.File("damaged.db");
    RecordOneVisit(sound);
    RecordOneVisit(damaged);
    DamageRootPage(damaged, "readings");
    const std::string soundBytes = ReadFileText(sound), damagedBytes = ReadFileText(damaged);

    const auto ok = TRecordStore::CheckFile(sound);
    ASSERT_TRUE(ok.Ok()) << ok.status.message;
    EXPECT_EQ(ok.value, std::vector<std::string>{"ok"});

    const auto bad = TRecordStore::CheckFile(damaged);
    ASSERT_TRUE(bad.Ok()) << bad.status.message;
    ASSERT_FALSE(bad.value.empty());
    EXPECT_NE(bad.value[0], "ok");

    dir.Write("empty.db", "");
    dir.Write("text.db", "time,gas_percent\n");
    for (const char* name : {"empty.db", "text.db", "missing.db"}) {
        const auto r = TRecordStore::CheckFile(dir.File(name));
        EXPECT_FALSE(r.Ok()) << name;
        EXPECT_NE(r.status.message.find(dir.File(name)), std::string::npos) << r.status.message;
    }
    EXPECT_TRUE(ReadFileText(sound) == soundBytes);
    EXPECT_TRUE(ReadFileText(damaged) == damagedBytes);
    EXPECT_EQ(std::filesystem::file_size(dir.File("empty.db")), 0u);
}

// SQLite's own files, with reads of the main database file beyond its first page failing as
// a disk's read may fail once (an I/O error), while `fails` says so: installed as the default
// while it lives.
struct TFlakyReads {
    struct TFile {
        sqlite3_file base;
        sqlite3_file* real;  // right after this struct
        bool main;
    };
    static inline sqlite3_vfs* real = nullptr;
    static inline int fails = 0;
    static inline bool garbage = false;  // the failing read gives wrong bytes, not an error
    static inline int pageSize = 4096;
    static inline sqlite3_io_methods methods{};

    static TFile* Of(sqlite3_file* f) { return reinterpret_cast<TFile*>(f); }
    static int Read(sqlite3_file* f, void* to, int n, sqlite3_int64 at) {
        if (Of(f)->main && at >= pageSize && fails > 0) {
            --fails;
            if (!garbage) return SQLITE_IOERR_READ;
            auto* bytes = static_cast<unsigned char*>(to);
            for (int i = 0; i < n; ++i)
                bytes[i] = static_cast<unsigned char>((i * 7919 + 13) % 251);
            return SQLITE_OK;
        }
        return Of(f)->real->pMethods->xRead(Of(f)->real, to, n, at);
    }
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
        TFile* file = Of(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int rc = real->xOpen(real, name, file->real, flags, out);
        if (rc != SQLITE_OK || !file->real->pMethods) {
            f->pMethods = nullptr;
            return rc;
        }
        // The real file's methods, each called on the real file; xRead ours.
        static const sqlite3_io_methods* realMethods = file->real->pMethods;
        methods = *realMethods;
        methods.xClose = [](sqlite3_file* g) { return Of(g)->real->pMethods->xClose(Of(g)->real); };
        methods.xRead = &Read;
        methods.xWrite = [](sqlite3_file* g, const void* p, int n, sqlite3_int64 at) {
            return Of(g)->real->pMethods->xWrite(Of(g)->real, p, n, at);
        };
        methods.xTruncate = [](sqlite3_file* g, sqlite3_int64 n) {
            return Of(g)->real->pMethods->xTruncate(Of(g)->real, n);
        };
        methods.xSync = [](sqlite3_file* g, int x) {
            return Of(g)->real->pMethods->xSync(Of(g)->real, x);
        };
        methods.xFileSize = [](sqlite3_file* g, sqlite3_int64* n) {
            return Of(g)->real->pMethods->xFileSize(Of(g)->real, n);
        };
        methods.xLock = [](sqlite3_file* g, int x) {
            return Of(g)->real->pMethods->xLock(Of(g)->real, x);
        };
        methods.xUnlock = [](sqlite3_file* g, int x) {
            return Of(g)->real->pMethods->xUnlock(Of(g)->real, x);
        };
        methods.xCheckReservedLock = [](sqlite3_file* g, int* x) {
            return Of(g)->real->pMethods->xCheckReservedLock(Of(g)->real, x);
        };
        methods.xFileControl = [](sqlite3_file* g, int op, void* arg) {
            return Of(g)->real->pMethods->xFileControl(Of(g)->real, op, arg);
        };
        methods.xSectorSize = [](sqlite3_file* g) {
            return Of(g)->real->pMethods->xSectorSize(Of(g)->real);
        };
        methods.xDeviceCharacteristics = [](sqlite3_file* g) {
            return Of(g)->real->pMethods->xDeviceCharacteristics(Of(g)->real);
        };
        methods.xShmMap = [](sqlite3_file* g, int i, int n, int w, void volatile** p) {
            return Of(g)->real->pMethods->xShmMap(Of(g)->real, i, n, w, p);
        };
        methods.xShmLock = [](sqlite3_file* g, int o, int n, int fl) {
            return Of(g)->real->pMethods->xShmLock(Of(g)->real, o, n, fl);
        };
        methods.xShmBarrier = [](sqlite3_file* g) {
            Of(g)->real->pMethods->xShmBarrier(Of(g)->real);
        };
        methods.xShmUnmap = [](sqlite3_file* g, int d) {
            return Of(g)->real->pMethods->xShmUnmap(Of(g)->real, d);
        };
        methods.xFetch = [](sqlite3_file* g, sqlite3_int64 at, int n, void** p) {
            return Of(g)->real->pMethods->xFetch(Of(g)->real, at, n, p);
        };
        methods.xUnfetch = [](sqlite3_file* g, sqlite3_int64 at, void* p) {
            return Of(g)->real->pMethods->xUnfetch(Of(g)->real, at, p);
        };
        f->pMethods = &methods;
        return rc;
    }

    TFlakyReads() {
        real = sqlite3_vfs_find(nullptr);
        vfs_ = *real;
        vfs_.zName = "flaky";
        vfs_.szOsFile = static_cast<int>(sizeof(TFile)) + real->szOsFile;
        vfs_.xOpen = &Open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~TFlakyReads() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real, 1);
        fails = 0;
        garbage = false;
    }
    sqlite3_vfs vfs_{};
};

// A page the check on opening could not read (a disk's read failing once, SQLite's "unable
// to get the page. error code=266") is no damage: the file is looked at again, opens for
// recording, takes records, and stays known as sound to the rest of the run.
TEST(RecordStoreDamage, AReadThatFailsOnceIsNoDamage) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    RecordOneVisit(file);
    {
        TFlakyReads flaky;
        TFlakyReads::pageSize = std::stoi(Query(file, "PRAGMA page_size"));
        TFlakyReads::fails = 1;
        TStoreStatus st;
        auto store = TRecordStore::Open(file, st);
        ASSERT_TRUE(store) << st.message;
        EXPECT_EQ(TFlakyReads::fails, 0) << "no read failed: the test tried nothing";
        EXPECT_TRUE(store->AddReading(1, Reading(kWhen + 20, 2.5)).Ok());
    }
    TStoreStatus st;
    auto again = TRecordStore::Open(file, st);
    ASSERT_TRUE(again) << st.message;
    EXPECT_TRUE(again->AddReading(1, Reading(kWhen + 21, 2.5)).Ok());
    EXPECT_EQ(Query(file, "SELECT count(*) FROM readings"), "5");
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
}

// A read that met a page it could not make sense of (wrong bytes from the disk once) is a
// failed read, not damage, when a check of the file finds it sound: said so, nothing
// remembered, the file opened for recording as before.
TEST(RecordStoreDamage, ABadReadIsNoDamageWhenTheFileChecksSound) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    RecordOneVisit(file);
    {
        TFlakyReads flaky;
        TFlakyReads::pageSize = std::stoi(Query(file, "PRAGMA page_size"));
        auto reader = OpenOrFail(file, {TStoreAccess::Read});
        ASSERT_TRUE(reader);
        TFlakyReads::garbage = true;
        TFlakyReads::fails = 1;
        const auto listed = reader->ListVisits();
        EXPECT_EQ(TFlakyReads::fails, 0) << "no read went wrong: the test tried nothing";
        EXPECT_NE(listed.status.error, TStoreError::Damaged) << listed.status.message;
        if (!listed.Ok()) {
            EXPECT_NE(listed.status.message.find("the file itself checks as sound"),
                      std::string::npos)
                << listed.status.message;
        }
    }
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st);
    ASSERT_TRUE(store) << "taken for damage: " << st.message;
    EXPECT_TRUE(store->AddReading(1, Reading(kWhen + 20, 2.5)).Ok());
    EXPECT_EQ(LoadOrFail(file, 1).readings.size(), 4u);
}

}  // namespace
