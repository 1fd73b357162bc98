// The store with the real world: two writers at once (threads and processes), a writer
// killed in the middle of its records, files that are not ours, newer, read-only, locked or
// on a full disk. Such a file gives one message naming it and is left byte for byte as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/recordstore.h"
#include "tests/records/recordstest.h"
#include "tests/support/childprocess.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

// Readings 0, 1, 2 ... in their gas values: a hole or a repeat shows at once.
std::string ReadingsSequence(TRecordStore& store, TVisitId v) {
    std::string out;
    int expected = 0;
    for (const auto& r : store.LoadVisit(v).value.readings) {
        const int n = static_cast<int>(std::lround(r.reading.gas * 100));
        if (n != expected) return "hole or repeat at " + std::to_string(expected);
        ++expected;
    }
    return std::to_string(expected) + " in order";
}

void WriteVisit(const std::string& file, int n, const char* port, std::atomic<int>* failures) {
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st);
    if (!store) {
        ADD_FAILURE() << st.message;
        ++*failures;
        return;
    }
    const TVisitId v = store->BeginVisit(Start(kWhen, port)).value;
    if (v == 0) ++*failures;
    for (int i = 0; i < n; ++i) {
        if (!store->AddReading(v, Reading(kWhen + i, i / 100.0)).Ok()) ++*failures;
        if (i % 10 == 0 &&
            !store->AddCommand(v, {kWhen + i, TCommandKind::ShowMethane, "CH4", true, "\r\n"}).Ok())
            ++*failures;
    }
    if (!store->EndVisit(v, kWhen + n).Ok()) ++*failures;
}

void ExpectTwoWholeVisits(const std::string& file, int n) {
    auto store = OpenOrFail(file, {TStoreAccess::Read});
    ASSERT_TRUE(store);
    const auto list = store->ListVisits().value;
    ASSERT_EQ(list.size(), 2u);
    for (const auto& s : list) {
        EXPECT_EQ(s.readings, n) << s.port;
        EXPECT_EQ(s.commands, n / 10) << s.port;
        EXPECT_TRUE(s.ended) << s.port;
        EXPECT_EQ(ReadingsSequence(*store, s.id), std::to_string(n) + " in order") << s.port;
    }
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
}

// Two connections from two threads write the same new file at once, both creating it:
// neither fails, nothing is lost, nothing is doubled.
TEST(RecordStoreSafety, TwoThreadsWriteAtOnce) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    const int n = 400;
    std::atomic<int> failures{0};
    std::thread a(WriteVisit, file, n, "/dev/ttyUSB0", &failures);
    std::thread b(WriteVisit, file, n, "/dev/ttyUSB1", &failures);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    ExpectTwoWholeVisits(file, n);
}

// The window and vorlane-cli: two processes, each with its own store on the file.
TEST(RecordStoreSafety, TwoProcessesWriteAtOnce) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    const int n = 400;
    auto child = [&](const char* port) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::atomic<int> failures{0};
            WriteVisit(file, n, port, &failures);
            ::_exit(failures.load() == 0 ? 0 : 1);
        }
        return pid;
    };
    const pid_t a = child("/dev/ttyUSB0");
    const pid_t b = child("/dev/ttyUSB1");
    for (pid_t p : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    ExpectTwoWholeVisits(file, n);
}

// A writer killed at an arbitrary moment of a run of records: the file opens, the visit
// before is whole, and every record the writer had been told was stored is there, in order.
TEST(RecordStoreSafety, AKillDuringWritesLosesAtMostTheRecordBeingWritten) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    TVisitId earlier = 0;
    {
        auto store = OpenOrFail(file);
        ASSERT_TRUE(store);
        earlier = store->BeginVisit(Start()).value;
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(store->AddReading(earlier, Reading(kWhen + i, i / 100.0)).Ok());
        ASSERT_TRUE(store->EndVisit(earlier, kWhen + 50).Ok());
    }
    for (int stopAfter : {1, 37, 300}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            TStoreStatus st;
            auto store = TRecordStore::Open(file, st);
            if (!store) ::_exit(2);
            const TVisitId v = store->BeginVisit(Start(kWhen + 1000)).value;
            (void)!::write(fds[1], &v, sizeof v);
            for (int i = 0;; ++i) {
                if (!store->AddReading(v, Reading(kWhen + i, i / 100.0)).Ok()) ::_exit(3);
                // Told after the commit: this many are stored.
                const int stored = i + 1;
                if (::write(fds[1], &stored, sizeof stored) != sizeof stored) ::_exit(4);
            }
        }
        ::close(fds[1]);
        TVisitId v = 0;
        ASSERT_EQ(::read(fds[0], &v, sizeof v), static_cast<ssize_t>(sizeof v));
        int stored = 0;
        while (stored < stopAfter && ::read(fds[0], &stored, sizeof stored) == sizeof stored) {
        }
        ::kill(pid, SIGKILL);  // somewhere in the next records' transactions
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        int told = stored;
        while (::read(fds[0], &stored, sizeof stored) == sizeof stored) told = stored;
        ::close(fds[0]);

        auto store = OpenOrFail(file);
        ASSERT_TRUE(store);
        EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(ReadingsSequence(*store, earlier), "50 in order");
        const auto loaded = store->LoadVisit(v);
        ASSERT_TRUE(loaded.Ok()) << loaded.status.message;
        const int n = static_cast<int>(loaded.value.readings.size());
        EXPECT_GE(n, told) << "a stored record was lost";
        EXPECT_LE(n, told + 1);
        EXPECT_EQ(ReadingsSequence(*store, v), std::to_string(n) + " in order");
        // The counts the history shows agree with the records.
        EXPECT_EQ(Query(file, "SELECT n_readings FROM visits WHERE id = " + std::to_string(v)),
                  std::to_string(n));
        // Left open by the kill: closed by this opening at its last record (or its start).
        ASSERT_TRUE(loaded.value.ended);
        EXPECT_EQ(*loaded.value.ended, std::max<std::time_t>(kWhen + 1000, kWhen + n - 1));
        EXPECT_TRUE(loaded.value.closedLater);
        // And the store goes on recording into the file.
        EXPECT_TRUE(store->AddReading(v, Reading(kWhen, n / 100.0)).Ok());
    }
}

// A visit left open by a program killed while recording it is closed the next time the file
// is opened for recording: ended at its last record, marked as closed later, and waiting for
// the workshop's server. A visit another program is recording at that moment (alive, its
// visit under way) is left open, and so is this program's own.
TEST(RecordStoreSafety, AVisitLeftOpenByAKillIsClosedAtTheNextOpeningOneUnderWayIsNot) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    const TVisitId mine = store->BeginVisit(Start(kWhen + 100)).value;
    ASSERT_NE(mine, 0);

    // The other program: its visit begun and recorded into, then it waits to be killed.
    int told[2], hold[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(told[0]);
        ::close(hold[1]);
        TStoreStatus st;
        auto other = TRecordStore::Open(file, st);
        if (!other) ::_exit(2);
        const TVisitId v = other->BeginVisit(Start(kWhen, "/dev/ttyUSB1")).value;
        if (!v || !other->AddReading(v, Reading(kWhen + 5, 1.0)).Ok() ||
            !other->AddCommand(v, {kWhen + 7, TCommandKind::Info, "Info", true, "X"}).Ok())
            ::_exit(3);
        (void)!::write(told[1], &v, sizeof v);
        char c;
        (void)!::read(hold[0], &c, 1);  // until killed
        ::_exit(0);
    }
    ::close(told[1]);
    ::close(hold[0]);
    TVisitId theirs = 0;
    ASSERT_EQ(::read(told[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    ::close(told[0]);

    // Under way in a running program: left open by another opening, as is this one's own.
    OpenOrFail(file).reset();
    EXPECT_EQ(Query(file, "SELECT coalesce(ended, 'open') FROM visits WHERE id = " +
                              std::to_string(theirs)),
              "open");

    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(hold[1]);
    ASSERT_EQ(store->CountPendingSync().value, 0);

    auto next = OpenOrFail(file);  // the next start
    ASSERT_TRUE(next);
    const TVisit closed = next->LoadVisit(theirs).value;
    ASSERT_TRUE(closed.ended) << "the killed program's visit is still open";
    EXPECT_EQ(*closed.ended, kWhen + 7) << "not at its last record";
    EXPECT_TRUE(closed.closedLater);
    EXPECT_EQ(closed.readings.size(), 1u);
    const auto pending = next->PendingSync(10, 1000).value;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].visit.id, theirs);
    EXPECT_FALSE(next->LoadVisit(mine).value.ended) << "this program's own visit was closed";
    EXPECT_TRUE(store->AddReading(mine, Reading(kWhen + 101, 0.5)).Ok());
}

// Files that are not a service records database, for both ways of opening: one message that
// names the file and says so, and the file and its folder exactly as they were.
TEST(RecordStoreSafety, AFileThatIsNotOursIsLeftAsItIs) {
    TTempDir dir;
    std::string random(8192, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 7919 + 13) % 251);
    std::string badHeader = std::string("SQLite format 3", 16) + std::string(4080, '\x5A');
    struct Case {
        const char* name;
        std::string content;  // empty: another program's SQLite file, made below
        TStoreError error;
    } cases[] = {
        {"garbage bytes", random, TStoreError::NotADatabase},
        {"a text file", "time,gas_percent\n2026-12-15T14:03:07,1.25\n", TStoreError::NotADatabase},
        {"a SQLite header over garbage", badHeader, TStoreError::NotADatabase},
        {"another program's database", "", TStoreError::NotADatabase},
        {"a newer schema of ours", "", TStoreError::NewerSchema},
    };
    for (auto& c : cases) {
        for (TStoreAccess access : {TStoreAccess::Record, TStoreAccess::Read}) {
            TTempDir d;
            const std::string file = d.File("vorlane-records.db");
            if (std::string(c.name) == "another program's database") {
                ASSERT_EQ(Exec(file,
                               "CREATE TABLE songs (title TEXT); "
                               "INSERT INTO songs VALUES ('x')"),
                          SQLITE_OK);
            } else if (c.error == TStoreError::NewerSchema) {
                OpenOrFail(file).reset();
                ASSERT_EQ(Exec(file, "PRAGMA journal_mode=DELETE; PRAGMA user_version=99"),
                          SQLITE_OK);
            } else {
                d.Write("vorlane-records.db", c.content);
            }
            const std::string before = ReadFileText(file);
            const auto listing = FolderListing(d.Path());
            TStoreStatus st;
            auto store = TRecordStore::Open(file, st, {access});
            EXPECT_FALSE(store) << c.name;
            EXPECT_EQ(st.error, c.error) << c.name;
            EXPECT_NE(st.message.find(file), std::string::npos) << st.message;
            EXPECT_NE(st.message.find("left as it is"), std::string::npos) << st.message;
            if (c.error == TStoreError::NewerSchema)
                EXPECT_NE(st.message.find("newer version"), std::string::npos) << st.message;
            else
                EXPECT_NE(st.message.find("not a service records database"), std::string::npos)
                    << st.message;
            EXPECT_TRUE(ReadFileText(file) == before) << c.name << ": the file was changed";
            EXPECT_EQ(FolderListing(d.Path()), listing) << c.name;
        }
    }
}

// In a child: what reading the file gives, as lines for the parent (readError, readVisits,
// readReadings of visit 1).
void ReportReading(FILE* report, const std::string& file) {
    TStoreStatus st;
    auto rd = TRecordStore::Open(file, st, {TStoreAccess::Read});
    std::fprintf(report, "readError %s\n", st.message.c_str());
    std::fprintf(report, "readVisits %d\n",
                 rd ? static_cast<int>(rd->ListVisits().value.size()) : -1);
    std::fprintf(report, "readReadings %d\n",
                 rd ? static_cast<int>(rd->LoadVisit(1).value.readings.size()) : -1);
}

// Read-only: recording is refused with one message and the file is untouched; the history
// and the report still read it. Root writes any file, so there the file is bind-mounted
// read-only in a mount namespace of a child's own.
TEST(RecordStoreSafety, AReadOnlyFileIsReadButNotWritten) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    {
        auto store = OpenOrFail(file);
        ASSERT_TRUE(store);
        const TVisitId v = store->BeginVisit(Start()).value;
        ASSERT_TRUE(store->AddReading(v, Reading(kWhen, 1.25)).Ok());
    }
    const std::string before = ReadFileText(file);
    const auto listing = FolderListing(dir.Path());
    const TChildResult r = InChild([&](FILE* report) {
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0) return SkipChild(report, "no mount namespace");
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return SkipChild(report, "mounts not private");
            if (::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) != 0)
                return SkipChild(report,
                                 std::string("no read-only bind mount: ") + std::strerror(errno));
        } else if (::chmod(file.c_str(), 0444) != 0) {
            return SkipChild(report, "cannot chmod");
        }
        TStoreStatus st;
        auto w = TRecordStore::Open(file, st);
        std::fprintf(report, "sideFiles %d\n",
                     static_cast<int>(FolderListing(dir.Path()).size() - listing.size()));
        std::fprintf(report, "recordOpened %d\n", w ? 1 : 0);
        std::fprintf(report, "recordError %d\n", static_cast<int>(st.error));
        std::fprintf(report, "recordMessage %s\n", st.message.c_str());
        ReportReading(report, file);
        return 0;
    });
    ::chmod(file.c_str(), 0644);
    if (r.exitCode == 77) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.exitCode, 0) << r.text;
    EXPECT_EQ(r.values.at("sideFiles"), "0") << "the failed open left a -wal or -shm";
    EXPECT_EQ(r.values.at("recordOpened"), "0");
    EXPECT_EQ(r.values.at("recordError"), std::to_string(static_cast<int>(TStoreError::ReadOnly)));
    EXPECT_EQ(r.values.at("recordMessage"),
              "Could not open the service records file " + file + ": it is read-only");
    EXPECT_EQ(r.values.at("readVisits"), "1") << r.text;
    EXPECT_EQ(r.values.at("readReadings"), "1") << r.text;
    EXPECT_TRUE(ReadFileText(file) == before) << "the file was changed";
    EXPECT_EQ(FolderListing(dir.Path()), listing);
}

// A file in a folder the user cannot write (another user's, a read-only share) is read, and
// nothing is made beside it. Root may write anywhere, so there the reading is done as
// another user ("nobody") in a child; others make the folder and the file read-only.
TEST(RecordStoreSafety, AFileInAFolderTheUserCannotWriteIsRead) {
    TTempDir dir;
    const std::string folder = dir.File("share");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string file = folder + "/vorlane-records.db";
    {
        auto store = OpenOrFail(file);
        ASSERT_TRUE(store);
        const TVisitId v = store->BeginVisit(Start()).value;
        ASSERT_TRUE(store->AddReading(v, Reading(kWhen, 1.25)).Ok());
    }
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string before = ReadFileText(file);
    const TChildResult r = InChild([&](FILE* report) {
        if (::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return SkipChild(report, "cannot become another user");
        } else if (::chmod(file.c_str(), 0444) != 0 || ::chmod(folder.c_str(), 0555) != 0) {
            return SkipChild(report, "cannot chmod");
        }
        ReportReading(report, file);
        return 0;
    });
    ::chmod(folder.c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    if (r.exitCode == 77) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.exitCode, 0) << r.text;
    EXPECT_EQ(r.values.at("readVisits"), "1") << r.text;
    EXPECT_EQ(r.values.at("readReadings"), "1") << r.text;
    EXPECT_TRUE(ReadFileText(file) == before) << "the file was changed";
    EXPECT_EQ(FolderListing(folder), std::set<std::string>{"vorlane-records.db"});
}

// A disk already full when recording starts, into a file recorded before or a new one: "the
// disk is full" (not SQLite's "disk I/O error"), naming the file, and no -wal or -shm left.
TEST(RecordStoreSafety, ADiskAlreadyFullIsSaidSoAndLeavesNoSideFiles) {
    TTempDir dir;
    const std::string mnt = dir.Path();
    const TChildResult r = OnSmallDisk(
        mnt,
        [&](FILE* report) {
            const std::string old = mnt + "/old-records.db", fresh = mnt + "/vorlane-records.db";
            {
                TStoreStatus st;
                auto store = TRecordStore::Open(old, st);
                if (!store) return SkipChild(report, "no store on the small disk: " + st.message);
                store->BeginVisit(Start());
            }
            FillDisk(mnt);
            for (const auto& [key, file] : {std::pair{"old", old}, std::pair{"fresh", fresh}}) {
                TStoreStatus st;
                auto store = TRecordStore::Open(file, st);
                std::fprintf(report, "%sOpened %d\n", key, store ? 1 : 0);
                std::fprintf(report, "%sMessage %s\n", key, st.message.c_str());
                std::fprintf(report, "%sSideFiles %d\n", key,
                             (::access((file + "-wal").c_str(), F_OK) == 0 ? 1 : 0) +
                                 (::access((file + "-shm").c_str(), F_OK) == 0 ? 1 : 0));
            }
            return 0;
        },
        "1m");
    if (r.exitCode == 77) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.exitCode, 0) << r.text;
    for (const std::string key : {"old", "fresh"}) {
        const std::string name = key == "old" ? "old-records.db" : "vorlane-records.db";
        EXPECT_EQ(r.values.at(key + "Opened"), "0") << key;
        EXPECT_EQ(r.values.at(key + "Message"), "Could not open the service records file " + mnt +
                                                    "/" + name + ": the disk is full")
            << key;
        EXPECT_EQ(r.values.at(key + "SideFiles"), "0") << key;
    }
}

// SQLite's own files as usual, with one program's hand in between: the first time the file
// named is opened as a database, Meanwhile runs before it is, as another program's open
// would come in at that very moment.
struct TRacingVfs {
    static inline sqlite3_vfs* real = nullptr;
    static inline std::string name;
    static inline std::function<void()> meanwhile;

    static int Open(sqlite3_vfs*, sqlite3_filename file, sqlite3_file* f, int flags, int* out) {
        if ((flags & SQLITE_OPEN_MAIN_DB) && file && name == file && meanwhile) {
            auto run = std::move(meanwhile);
            meanwhile = nullptr;
            run();
        }
        return real->xOpen(real, file, f, flags, out);
    }

    // Installed as the default while it lives.
    TRacingVfs(const std::string& fileName, std::function<void()> run) {
        real = sqlite3_vfs_find(nullptr);
        name = fileName;
        meanwhile = std::move(run);
        vfs_ = *real;
        vfs_.zName = "racing";
        vfs_.xOpen = &Open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~TRacingVfs() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real, 1);
        meanwhile = nullptr;
    }
    sqlite3_vfs vfs_{};
};

// A new file that another program makes and writes at the moment this one opens it: this
// open fails (the file is not ours), and the other program's -wal and -shm, with what it
// wrote, are left to it.
TEST(RecordStoreSafety, AFailedOpenLeavesAnotherWritersSideFiles) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    sqlite3* other = nullptr;
    TStoreStatus st;
    {
        TRacingVfs racing(file, [&] {
            ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other,
                                   "PRAGMA journal_mode=WAL; CREATE TABLE theirs (x); "
                                   "INSERT INTO theirs VALUES (42)",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
        });
        EXPECT_FALSE(TRecordStore::Open(file, st));
    }
    ASSERT_TRUE(other);
    EXPECT_EQ(st.error, TStoreError::NotADatabase) << st.message;
    EXPECT_TRUE(FileExists(file + "-wal"));
    EXPECT_TRUE(FileExists(file + "-shm"));
    // What the other program wrote is there for everyone while it has the file open.
    EXPECT_EQ(Query(file, "SELECT x FROM theirs"), "42");
    sqlite3_close(other);
    EXPECT_EQ(Query(file, "SELECT x FROM theirs"), "42");
}

// Another program holds the write lock for longer than the busy time-out: the record is
// refused with a message naming the file, once (the next refusal is marked as a repeat), and
// recording goes on once the lock is gone.
TEST(RecordStoreSafety, ALockHeldTooLongGivesOneMessageAndRecordingGoesOn) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    auto store = OpenOrFail(file, {TStoreAccess::Record, 200});
    ASSERT_TRUE(store);
    const TVisitId v = store->BeginVisit(Start()).value;
    ASSERT_TRUE(store->AddReading(v, Reading(kWhen, 0.00)).Ok());

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TStoreStatus first = store->AddReading(v, Reading(kWhen + 1, 0.01));
    const TStoreStatus second = store->AddReading(v, Reading(kWhen + 2, 0.01));
    EXPECT_EQ(first.error, TStoreError::Busy);
    EXPECT_NE(first.message.find(file), std::string::npos) << first.message;
    EXPECT_NE(first.message.find("locked"), std::string::npos) << first.message;
    EXPECT_FALSE(first.repeated);
    EXPECT_EQ(second.error, TStoreError::Busy);
    EXPECT_TRUE(second.repeated);
    // Reading goes on beside the writer in WAL mode.
    EXPECT_EQ(store->ListVisits().value.size(), 1u);
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);

    const TStoreStatus after = store->AddReading(v, Reading(kWhen + 3, 0.01));
    EXPECT_TRUE(after.Ok()) << after.message;
    EXPECT_EQ(ReadingsSequence(*store, v), "2 in order");
}

// A full disk: the record is refused with "the disk is full" naming the file, the later
// refusals are repeats, the records before are whole, and with room again recording goes on.
TEST(RecordStoreSafety, AFullDiskRefusesRecordsAndLosesNoneBefore) {
    TTempDir dir;
    const std::string mnt = dir.Path();
    const TChildResult r = OnSmallDisk(
        mnt,
        [&](FILE* report) {
            const std::string file = mnt + "/vorlane-records.db";
            TStoreStatus st;
            auto store = TRecordStore::Open(file, st);
            if (!store) return SkipChild(report, "no store on the small disk: " + st.message);
            const TVisitId v = store->BeginVisit(Start()).value;
            int stored = 0;
            for (; stored < 100; ++stored)
                if (!store->AddReading(v, Reading(kWhen + stored, stored / 100.0)).Ok()) return 5;
            FillDisk(mnt);
            TStoreStatus full;
            int refused = 0, repeats = 0;
            for (int i = 0; i < 100000 && refused < 3; ++i) {
                const TStoreStatus s =
                    store->AddReading(v, Reading(kWhen + stored, stored / 100.0));
                if (s.Ok()) {
                    ++stored;  // the WAL's pages had room for it
                    continue;
                }
                if (refused++ == 0) full = s;
                repeats += s.repeated ? 1 : 0;
            }
            std::fprintf(report, "error %d\n", static_cast<int>(full.error));
            std::fprintf(report, "message %s\n", full.message.c_str());
            std::fprintf(report, "refused %d\n", refused);
            std::fprintf(report, "repeats %d\n", repeats);
            ::unlink((mnt + "/filler").c_str());
            const TStoreStatus again =
                store->AddReading(v, Reading(kWhen + stored, stored / 100.0));
            std::fprintf(report, "again %s\n", again.Ok() ? "ok" : again.message.c_str());
            if (again.Ok()) ++stored;
            store.reset();
            std::fprintf(report, "integrity %s\n", Query(file, "PRAGMA integrity_check").c_str());
            auto reader = TRecordStore::Open(file, st, {TStoreAccess::Read});
            std::fprintf(report, "sequence %s\n",
                         reader ? ReadingsSequence(*reader, v).c_str() : st.message.c_str());
            std::fprintf(report, "stored %d\n", stored);
            return 0;
        },
        "8m");  // room for the WAL, which grows to some MB between checkpoints
    if (r.exitCode == 77) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.exitCode, 0) << r.text;
    EXPECT_EQ(r.values.at("error"), std::to_string(static_cast<int>(TStoreError::DiskFull)))
        << r.text;
    EXPECT_NE(r.values.at("message").find("vorlane-records.db: the disk is full"),
              std::string::npos)
        << r.text;
    EXPECT_EQ(r.values.at("refused"), "3");
    EXPECT_EQ(r.values.at("repeats"), "2");
    EXPECT_EQ(r.values.at("again"), "ok");
    EXPECT_EQ(r.values.at("integrity"), "ok");
    EXPECT_EQ(r.values.at("sequence"), r.values.at("stored") + " in order");
}

}  // namespace
