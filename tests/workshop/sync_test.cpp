// The sync from real records files to the real server: two benches at once, the server
// stopped in the middle of a sync, a bench offline for many visits, device text byte for byte,
// a wrong password, and vorlane-cli's sync, workshop and history --workshop commands.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "records/recordstore.h"
#include "tests/records/recordstest.h"
#include "tests/support/process.h"
#include "tests/workshop/workshoptest.h"
#include "workshop/sync.h"
#include "workshop/syncworker.h"
#include "workshop/workshopreader.h"

namespace {

using std::chrono::milliseconds;

const std::time_t kT0 = 1760000000;

struct TVisitPlan {
    std::string bench;
    int readings = 10;
    TVisitVerdict verdict = TVisitVerdict::None;
    std::optional<std::string> identity = std::string("GS-200 v2.1");
    std::string label;
    std::string reply = "\x01\x02";
    std::string errorText = "Receive error!";
};

TVisitPlan P(std::string bench, int readings, TVisitVerdict verdict = TVisitVerdict::None,
             std::optional<std::string> identity = std::string("GS-200 v2.1"),
             std::string label = {}) {
    TVisitPlan p;
    p.bench = std::move(bench);
    p.readings = readings;
    p.verdict = verdict;
    p.identity = std::move(identity);
    p.label = std::move(label);
    return p;
}

// One ended visit recorded into file as the session records it; its id.
TVisitId Record(TRecordStore& store, const TVisitPlan& plan, std::time_t started) {
    TVisitStart start;
    start.identity = plan.identity;
    start.port = "/dev/ttyUSB0";
    start.bench = plan.bench;
    start.programVersion = "vorlane 1.0";
    start.started = started;
    start.label = plan.label;
    const auto id = store.BeginVisit(start);
    EXPECT_TRUE(id.Ok()) << id.status.message;
    for (int i = 0; i < plan.readings; ++i) {
        TReading r;
        r.when = started + i;
        r.gas = 0.25 * i;
        r.lpg = i % 2;
        r.temperature = -17.5 + i;
        r.battery = 3.71;
        EXPECT_TRUE(store.AddReading(id.value, r, i == 1).Ok());
    }
    TCommandRecord c;
    c.when = started;
    c.kind = TCommandKind::Info;
    c.name = "info";
    c.answered = true;
    c.reply = plan.reply;
    EXPECT_TRUE(store.AddCommand(id.value, c).Ok());
    TConfigReadRecord cr;
    cr.when = started + 1;
    for (std::size_t i = 0; i < cr.block.size(); ++i)
        cr.block[i] = static_cast<std::uint8_t>(250 + i);
    EXPECT_TRUE(store.AddConfigRead(id.value, cr).Ok());
    TErrorRecord e;
    e.when = started + 2;
    e.text = plan.errorText;
    EXPECT_TRUE(store.AddError(id.value, e).Ok());
    EXPECT_TRUE(store.EndVisit(id.value, started + plan.readings + 5).Ok());
    if (plan.verdict != TVisitVerdict::None || !plan.label.empty()) {
        TVisitNotes n;
        n.label = plan.label;
        n.technician = "Ana";
        n.verdict = plan.verdict;
        EXPECT_TRUE(store.UpdateVisitNotes(id.value, n).Ok());
    }
    return id.value;
}

using recordstest::OpenOrFail;

class SyncTest : public WorkshopTest {
protected:
    void SetUp() override {
        WorkshopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        bench1 = Bench("bench1");
        bench2 = Bench("bench2");
        ::setenv("PGPASSFILE", PassFile("bench1").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PGPASSFILE"); }
    void UseBench(const std::string& name) { ::setenv("PGPASSFILE", PassFile(name).c_str(), 1); }

    std::string bench1, bench2;
};

TEST_F(SyncTest, TwoBenchesRecordingAndSyncingAtOnceAreListedWhole) {
    // Two processes, each its own bench and file, record visits and sync after every few.
    const int kVisits = 40;
    std::vector<pid_t> children;
    for (const std::string name : {"bench1", "bench2"}) {
        const std::string file = dir.File(name + ".db");
        const std::string conninfo = pg->BenchConninfo(name, db);
        const std::string pass = PassFile(name);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("PGPASSFILE", pass.c_str(), 1);
            TStoreStatus s;
            auto store = TRecordStore::Open(file, s);
            int bad = store ? 0 : 1;
            for (int i = 0; store && i < kVisits; ++i) {
                TVisitPlan plan;
                plan.bench = name;
                plan.readings = 20;
                Record(*store, plan, kT0 + i * 100);
                if (i % 7 == 6) {
                    TSyncOptions o;
                    o.batchVisits = 3;
                    const TSyncResult r = SyncRecords(conninfo, file, o);
                    if (!r.status.Ok() || !r.localFailure.empty()) bad = 2;
                }
            }
            const TSyncResult r = SyncRecords(conninfo, file);
            if (!r.status.Ok() || r.visitsWaiting != 0) bad = 3;
            ::_exit(bad);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "bench child " << status;
    }
    // A third bench lists both: every visit once, each bench's count whole.
    const std::string bench3 = Bench("bench3");
    UseBench("bench3");
    TServerStatus s;
    auto reader = TWorkshopReader::Open(bench3, s);
    ASSERT_TRUE(reader) << s.message;
    const auto visits = reader->ListVisits();
    ASSERT_TRUE(visits.Ok()) << visits.status.message;
    int per[2] = {0, 0};
    std::set<std::string> uuids;
    for (const TVisitSummary& v : visits.value) {
        per[v.bench == "bench2" ? 1 : 0]++;
        uuids.insert(v.uuid);
        EXPECT_EQ(v.readings, 20);
        EXPECT_EQ(v.configReads, 1);
        EXPECT_EQ(v.configWrites, 0);
        EXPECT_EQ(v.commands, 1);
        EXPECT_EQ(v.errors, 1);
        EXPECT_EQ(v.commandKinds, 1u << static_cast<unsigned>(TCommandKind::Info));
    }
    EXPECT_EQ(per[0], kVisits);
    EXPECT_EQ(per[1], kVisits);
    EXPECT_EQ(uuids.size(), static_cast<std::size_t>(2 * kVisits));
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.readings"), std::to_string(2 * kVisits * 20));
    EXPECT_EQ(Admin("SELECT count(DISTINCT bench_role) FROM vorlane.visits"), "2");
}

TEST_F(SyncTest, AServerStoppedInTheMiddleOfASyncLosesNothingAndDuplicatesNothing) {
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        ASSERT_TRUE(store);
        for (int i = 0; i < 60; ++i) Record(*store, P("bench1", 200), kT0 + i * 1000);
    }
    TSyncOptions o;
    o.batchVisits = 10;
    // The second batch's statements are on the server, its commit under way: the server
    // goes down as a crash would (pg_ctl stop -m immediate).
    HoldCommitOf(11);
    TSyncResult r;
    std::thread sync([&] { r = SyncRecords(bench1, file, o); });
    const bool held = CommitHeld();
    const bool stopped = held && pg->Stop();
    sync.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(r.status.error, TServerError::Unreachable) << r.status.message;
    EXPECT_EQ(r.visitsSent, 10);
    EXPECT_EQ(r.recordsSent, 10 * 203);
    ASSERT_TRUE(pg->Start());
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "10");
    AdminRuns("DROP TRIGGER hold_commit ON vorlane.visits");
    r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 50);
    EXPECT_EQ(r.visitsWaiting, 0);
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "60");
    EXPECT_EQ(
        Admin("SELECT count(*) || '/' || count(DISTINCT (visit, row_id)) FROM vorlane.readings"),
        "12000/12000");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.commands"), "60");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.errors"), "60");
    // The bench's file intact.
    const auto check = TRecordStore::CheckFile(file);
    ASSERT_TRUE(check.Ok());
    EXPECT_EQ(check.value, std::vector<std::string>{"ok"});
    // Sent again whole, records and all (as after a lost answer to a COMMIT, the bench's
    // marks never written): nothing added twice, nothing refused.
    const std::string before = Admin(
        "SELECT count(*) || '/' || sum(readings) || '/' || string_agg(technician || rev, ',' "
        "ORDER BY local_id) FROM vorlane.visits");
    ASSERT_EQ(recordstest::Exec(file, "UPDATE visits SET synced_rev = 0, records_synced = 0"),
              SQLITE_OK);
    {
        auto store = OpenOrFail(file);
        auto pending = store->PendingSync(100, 1000000);
        ASSERT_TRUE(pending.Ok());
        EXPECT_EQ(pending.value.size(), 60u);
    }
    r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 60);
    EXPECT_EQ(r.recordsSent, 60 * 203);
    EXPECT_EQ(r.visitsRefused, 0);
    EXPECT_TRUE(r.setAside.empty());
    EXPECT_EQ(r.visitsWaiting, 0);
    EXPECT_EQ(Admin("SELECT count(*) || '/' || sum(readings) || '/' || string_agg(technician || "
                    "rev, ',' ORDER BY local_id) FROM vorlane.visits"),
              before);
    EXPECT_EQ(
        Admin("SELECT count(*) || '/' || count(DISTINCT (visit, row_id)) FROM vorlane.readings"),
        "12000/12000");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.config_reads"), "60");
    EXPECT_EQ(SyncRecords(bench1, file).visitsSent, 0);
}

TEST_F(SyncTest, ABenchOfflineForManyVisitsSendsThemInOrderWithItsCertificates) {
    const std::string file = dir.File("bench1.db");
    // Online once: the bench reserves its numbers from the server's sequence.
    {
        auto store = OpenOrFail(file);
        ASSERT_TRUE(store);
    }
    TSyncResult r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.numbersAdded, 20);
    ASSERT_TRUE(pg->Stop());
    // Offline: 30 visits with verdicts; 20 take reserved numbers, the rest the bench's own.
    std::vector<TVisitId> ids;
    {
        auto store = OpenOrFail(file);
        for (int i = 0; i < 30; ++i)
            ids.push_back(
                Record(*store,
                       P("bench1", 5, i % 3 == 2 ? TVisitVerdict::Fail : TVisitVerdict::Pass,
                         std::string("GS-200"), "SN-" + std::to_string(i)),
                       kT0 + i * 1000));
    }
    r = SyncRecords(bench1, file);
    EXPECT_EQ(r.status.error, TServerError::Unreachable);
    // What waits is counted on the bench, server or not (the window's panel says it).
    EXPECT_EQ(r.visitsWaiting, 30);
    EXPECT_EQ(WorkshopPanelText({TWorkshopState::Unreachable, r.visitsWaiting, ""}),
              "Workshop: server unreachable (30 visits waiting)");
    ASSERT_TRUE(pg->Start());

    TSyncOptions o;
    o.batchVisits = 4;
    r = SyncRecords(bench1, file, o);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 30);
    EXPECT_EQ(r.visitsWaiting, 0);
    // Each visit's number on the server is the one it was given offline.
    std::set<std::string> certificates;
    auto store = OpenOrFail(file);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto v = store->LoadVisit(ids[i]);
        ASSERT_TRUE(v.Ok());
        ASSERT_FALSE(v.value.certificate.empty());
        certificates.insert(v.value.certificate);
        EXPECT_EQ(
            Admin("SELECT certificate FROM vorlane.visits WHERE uuid = '" + v.value.uuid + "'"),
            v.value.certificate);
        EXPECT_EQ(v.value.certificate.rfind(i < 20 ? "W-0000" : "bench1-", 0), 0u)
            << v.value.certificate;
    }
    EXPECT_EQ(certificates.size(), 30u);
    // In order: oldest first, each batch's visits committed together, batches in turn.
    EXPECT_EQ(Admin("SELECT bool_and(ok) FROM (SELECT received >= lag(received, 1, received) "
                    "OVER (ORDER BY local_id) AS ok FROM vorlane.visits) x"),
              "t");
    EXPECT_EQ(Admin("SELECT count(DISTINCT received) FROM vorlane.visits"), "8");
    // The reserve topped up again.
    EXPECT_EQ(store->CertificateNumbersLeft().value, 20);
}

TEST_F(SyncTest, DeviceTextArrivesByteForByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    TVisitPlan plan;
    plan.bench = "bench1";
    plan.identity =
        std::string("O'Brien \"GS\" 100% ; \\x00 DROP TABLE x; -- \xb5\xe9\xff\x01 \xc3\xa9");
    plan.label = std::string("SN;'%\"\xff\xfe", 9);
    plan.reply = all;
    plan.errorText = "port \xff gone; 'x' \"y\" %s";
    const std::string file = dir.File("bench1.db");
    TVisitId id;
    {
        auto store = OpenOrFail(file);
        id = Record(*store, plan, kT0);
    }
    const TSyncResult r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    auto local = OpenOrFail(file)->LoadVisit(id);
    ASSERT_TRUE(local.Ok());
    TServerStatus s;
    auto reader = TWorkshopReader::Open(bench1, s);
    ASSERT_TRUE(reader) << s.message;
    const auto remote = reader->LoadVisit(local.value.uuid);
    ASSERT_TRUE(remote.Ok()) << remote.status.message;
    const TVisit& a = local.value;
    const TVisit& b = remote.value;
    EXPECT_EQ(b.start.identity, a.start.identity);
    EXPECT_EQ(b.notes.label, a.notes.label);
    ASSERT_EQ(b.commands.size(), 1u);
    EXPECT_EQ(b.commands[0].reply, all);
    ASSERT_EQ(b.errors.size(), 1u);
    EXPECT_EQ(b.errors[0].text, plan.errorText);
    ASSERT_EQ(b.readings.size(), a.readings.size());
    for (std::size_t i = 0; i < a.readings.size(); ++i) {
        EXPECT_EQ(b.readings[i].reading.gas, a.readings[i].reading.gas);
        EXPECT_EQ(b.readings[i].reading.temperature, a.readings[i].reading.temperature);
        EXPECT_EQ(b.readings[i].reading.when, a.readings[i].reading.when);
        EXPECT_EQ(b.readings[i].testGas, a.readings[i].testGas);
    }
    ASSERT_EQ(b.configReads.size(), 1u);
    EXPECT_EQ(b.configReads[0].block, a.configReads[0].block);
    EXPECT_EQ(b.start.bench, "bench1");
    EXPECT_EQ(b.notes.technician, "Ana");
    // Searched as the local history searches: the identity as shown, the label.
    for (const std::string& needle :
         {std::string("o'brien"), std::string("100%"), std::string("sn;'%")}) {
        TVisitFilter f;
        f.deviceText = needle;
        EXPECT_EQ(reader->ListVisits(f).value.size(), 1u) << needle;
    }
    TVisitFilter none;
    none.deviceText = "_";
    EXPECT_TRUE(reader->ListVisits(none).value.empty());
}

TEST_F(SyncTest, AnEditAfterTheSyncSendsTheVisitAgainAndTheAuditKeepsIt) {
    const std::string file = dir.File("bench1.db");
    TVisitId id;
    {
        auto store = OpenOrFail(file);
        id = Record(*store, P("bench1", 5), kT0);
    }
    ASSERT_TRUE(SyncRecords(bench1, file).status.Ok());
    {
        auto store = OpenOrFail(file);
        TVisitNotes n;
        n.technician = "Ben";
        n.verdict = TVisitVerdict::Pass;
        ASSERT_TRUE(store->UpdateVisitNotes(id, n).Ok());
        ASSERT_TRUE(store->MarkTestGas(id, kT0 + 3, kT0 + 4, true).Ok());
    }
    const TSyncResult r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 1);
    EXPECT_EQ(r.recordsSent, 0);
    EXPECT_EQ(Admin("SELECT technician || verdict FROM vorlane.visits"), "Ben1");
    EXPECT_EQ(Admin("SELECT string_agg(row_id::text, ',' ORDER BY row_id) FROM vorlane.readings "
                    "WHERE test_gas"),
              Admin("SELECT string_agg(row_id::text, ',' ORDER BY row_id) FROM vorlane.readings "
                    "WHERE at IN (" +
                    std::to_string(kT0 + 1) + "," + std::to_string(kT0 + 3) + "," +
                    std::to_string(kT0 + 4) + ")"));
    EXPECT_EQ(Admin("SELECT string_agg(DISTINCT who, ',') FROM vorlane.audit"), "bench1");
    EXPECT_NE(Admin("SELECT count(*) FROM vorlane.audit WHERE field = 'verdict'"), "0");
}

TEST_F(SyncTest, AWrongPasswordIsSaidOnceAndNotTriedAgainUntilAskedByHand) {
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 3), kT0);
    }
    ::setenv("PGPASSFILE", pg->PasswordFile("bench1", "wrong", dir.Path() + "/..").c_str(), 1);
    TWorkshopSettings settings;
    settings.server = bench1;
    std::atomic<int> wakes{0};
    TSyncWorker worker(settings, file, [&] { ++wakes; });
    ASSERT_TRUE(worker.WaitFor(
        [](const TWorkshopStatus& s, int) { return s.state == TWorkshopState::Refused; },
        milliseconds(30000)));
    for (int i = 0; i < 5; ++i) worker.Nudge();
    worker.SyncNow();
    ASSERT_TRUE(
        worker.WaitFor([&](const TWorkshopStatus& s,
                           int syncs) { return s.state == TWorkshopState::Refused && syncs >= 2; },
                       milliseconds(30000)));
    EXPECT_EQ(worker.SyncsDone(), 2);  // the nudges asked nothing of the server
    const auto messages = worker.TakeMessages();
    ASSERT_EQ(messages.size(), 2u);  // once, and once more for the sync asked by hand
    EXPECT_NE(messages[0].find("password authentication failed"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].find("wrong"), std::string::npos);
    EXPECT_EQ(WorkshopPanelText(worker.Status()), "Workshop: refused by the server");
    EXPECT_GT(wakes.load(), 0);
}

TEST_F(SyncTest, TheWorkerSyncsWhenNudgedAndStopsPromptly) {
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 3), kT0);
    }
    TWorkshopSettings settings;
    settings.server = bench1;
    auto worker = std::make_unique<TSyncWorker>(settings, file, [] {});
    ASSERT_TRUE(worker->WaitFor(
        [](const TWorkshopStatus& s, int) { return s.state == TWorkshopState::UpToDate; },
        milliseconds(30000)));
    EXPECT_EQ(WorkshopPanelText(worker->Status()), "Workshop: up to date");
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 3), kT0 + 100);
    }
    const int before = worker->SyncsDone();
    worker->Nudge();
    ASSERT_TRUE(worker->WaitFor(
        [&](const TWorkshopStatus& s, int syncs) {
            return syncs > before && s.state == TWorkshopState::UpToDate;
        },
        milliseconds(30000)));
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "2");
    // The server gone: unreachable, the visit waiting, said once.
    ASSERT_TRUE(pg->Stop());
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 3), kT0 + 200);
    }
    worker->Nudge();
    ASSERT_TRUE(worker->WaitFor(
        [](const TWorkshopStatus& s, int) { return s.state == TWorkshopState::Unreachable; },
        milliseconds(30000)));
    EXPECT_NE(WorkshopPanelText(worker->Status()).find("server unreachable"), std::string::npos);
    // Back again: the worker tries after its pause by itself, no nudge needed.
    ASSERT_TRUE(pg->Start());
    ASSERT_TRUE(worker->WaitFor(
        [](const TWorkshopStatus& s, int) { return s.state == TWorkshopState::UpToDate; },
        milliseconds(30000)));
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "3");
    const auto messages = worker->TakeMessages();
    EXPECT_EQ(std::count_if(
                  messages.begin(), messages.end(),
                  [](const std::string& m) { return m.find("unreachable") != std::string::npos; }),
              1);
    // Stopped while it waits out a pause: at once.
    ASSERT_TRUE(pg->Stop());
    worker->Nudge();
    worker->SyncNow();
    ASSERT_TRUE(worker->WaitFor(
        [](const TWorkshopStatus& s, int) { return s.state == TWorkshopState::Unreachable; },
        milliseconds(30000)));
    worker.reset();  // while it waits out its pause: returns at once
    ASSERT_TRUE(pg->Start());
}

TEST_F(SyncTest, TheWorkerStoppedInTheMiddleOfASyncLeavesWholeBatches) {
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        for (int i = 0; i < 300; ++i) Record(*store, P("bench1", 50), kT0 + i * 100);
    }
    TWorkshopSettings settings;
    settings.server = bench1;
    TSyncOptions options;
    options.batchVisits = 5;
    // The fifth batch's commit held on the server: the worker is stopped there.
    HoldCommitOf(21);
    auto worker = std::make_unique<TSyncWorker>(
        settings, file, [] {}, options);
    ASSERT_TRUE(CommitHeld());
    worker.reset();  // returns, the statement under way given up, its connection closed
    // The server's side of it ends (it would at its sleep's end): never committed.
    Admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
    ASSERT_TRUE(PollUntil([&] { return Admin("SELECT count(*) FROM pg_stat_activity WHERE "
                                             "wait_event = 'PgSleep'") == "0"; },
                          std::chrono::seconds(30)));
    const int sent = std::stoi(Admin("SELECT count(*) FROM vorlane.visits"));
    EXPECT_EQ(sent, 20);  // the four batches before, whole; nothing of the fifth
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.readings"), std::to_string(sent * 50));
    // Marked in the bench's file, in one transaction per batch.
    EXPECT_EQ(recordstest::Query(file, "SELECT count(*) FROM visits WHERE synced_rev > 0"), "20");
    AdminRuns("DROP TRIGGER hold_commit ON vorlane.visits");
    // What the server has is marked, what it has not waits: the next sync sends the rest.
    const TSyncResult r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 300 - sent);
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.readings"), "15000");
}

TEST(SyncBackoff, DoublesFromOneSecondToFiveMinutes) {
    const std::pair<int, long> cases[] = {{0, 0},      {1, 1000},    {2, 2000},   {3, 4000},
                                          {9, 256000}, {10, 300000}, {50, 300000}};
    for (auto [failures, ms] : cases) EXPECT_EQ(SyncBackoff(failures).count(), ms) << failures;
}

TEST(SyncSummary, SaysWhatWasSent) {
    TSyncResult r;
    EXPECT_EQ(SyncSummary(r), "up to date");
    r.visitsSent = 12;
    r.recordsSent = 3400;
    EXPECT_EQ(SyncSummary(r), "12 visits sent to the workshop server (3,400 records)");
    r.visitsSent = 1;
    r.recordsSent = 1234567;
    EXPECT_EQ(SyncSummary(r), "1 visit sent to the workshop server (1,234,567 records)");
}

// vorlane-cli as a process: the administrator's commands, sync and the workshop's history.
TEST_F(SyncTest, TheCliSyncsListsAndFallsBackToTheBench) {
    const std::string cli = VORLANE_CLI_PROGRAM;
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        for (int i = 0; i < 12; ++i)
            Record(
                *store,
                P("bench1", 10, TVisitVerdict::None, std::string("GS-200 #") + std::to_string(i)),
                kT0 + i * 100);
    }
    {
        TProcess p(cli, {"sync", "--server", bench1, "--records", file});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_EQ(p.Out(), "12 visits sent to the workshop server (156 records)\n");
    }
    {
        TProcess p(cli, {"sync", "--server", bench1, "--records", file});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_EQ(p.Out(), "up to date\n");
    }
    {
        // No records file: nothing sent, none made.
        const std::string none = dir.File("none.db");
        TProcess p(cli, {"sync", "--server", bench1, "--records", none});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_EQ(p.Out(), "up to date\n");
        EXPECT_NE(p.Err().find("no service records in"), std::string::npos) << p.Err();
        EXPECT_NE(::access(none.c_str(), F_OK), 0);
    }
    {
        TProcess p(cli, {"sync", "--records", file, "--server", ""});
        EXPECT_EQ(p.Wait(), 2);
    }
    {
        TProcess p(cli, {"history", "--workshop", "--server", bench1, "--device", "#11",
                         "--records", file});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_NE(p.Out().find("GS-200 #11"), std::string::npos) << p.Out();
        EXPECT_NE(p.Out().find("bench1"), std::string::npos);
        EXPECT_EQ(std::count(p.Out().begin(), p.Out().end(), '\n'), 1);
    }
    ASSERT_TRUE(pg->Stop());
    {
        TProcess p(cli, {"history", "--workshop", "--server", bench1, "--records", file});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_NE(p.Err().find("The workshop server could not be read (workshop server "
                               "unreachable: "),
                  std::string::npos)
            << p.Err();
        EXPECT_NE(p.Err().find("): this bench's records only."), std::string::npos) << p.Err();
        EXPECT_EQ(std::count(p.Out().begin(), p.Out().end(), '\n'), 12);
    }
    {
        TProcess p(cli, {"sync", "--server", bench1, "--records", file});
        EXPECT_EQ(p.Wait(), 3);
        EXPECT_NE(p.Err().find("workshop server unreachable"), std::string::npos) << p.Err();
    }
    ASSERT_TRUE(pg->Start());
}

TEST_F(WorkshopTest, TheCliMakesTheServerAndItsBenches) {
    const std::string cli = VORLANE_CLI_PROGRAM;
    const std::string fresh = pg->NewDatabase("fresh");
    const std::string adminInfo = pg->AdminConninfo(fresh);
    {
        TProcess p(cli, {"workshop", "init", "--server", adminInfo});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_NE(p.Out().find("made"), std::string::npos) << p.Out();
    }
    {
        // The password from standard input only; never echoed or logged.
        TProcess p("/bin/sh", {"-c",
                               "printf 'Se cret;pw\\n' | \"$0\" workshop add-bench bench_cli "
                               "--password-stdin --server \"$1\"",
                               cli, adminInfo});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_NE(p.Out().find("bench_cli added"), std::string::npos) << p.Out();
        EXPECT_EQ((p.Out() + p.Err()).find("Se cret"), std::string::npos);
    }
    const std::string pass = pg->PasswordFile("bench_cli", "Se cret;pw", dir.Path());
    const TPsqlResult r = pg->Psql(pg->BenchConninfo("bench_cli", fresh),
                                   "SELECT count(*) FROM vorlane.visits", pass);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0");
    {
        TProcess p(cli, {"workshop", "add-bench", "x\";DROP", "--server", adminInfo});
        EXPECT_EQ(p.Wait(), 2);
        EXPECT_NE(p.Err().find("only letters, digits"), std::string::npos) << p.Err();
    }
}

}  // namespace

namespace {

// The server's facts of the devices are the bench's own, once every visit is there, and sum
// up every bench's visits.
TEST_F(SyncTest, TheServerSumsUpTheDevicesAsTheBenchDoes) {
    const std::string file1 = dir.File("bench1.db"), file2 = dir.File("bench2.db");
    {
        auto store = OpenOrFail(file1);
        Record(*store, P("bench1", 2, TVisitVerdict::Pass, std::string("GS-200"), "SN-1"), kT0);
        Record(*store, P("bench1", 2, TVisitVerdict::Fail, std::string("GS-200"), " SN-1\t"),
               kT0 + 100);
        Record(*store, P("bench1", 2, TVisitVerdict::None, std::string("GS-300"), ""), kT0 + 200);
        Record(*store, P("bench1", 2, TVisitVerdict::Pass, std::nullopt, "SN-2"), kT0 + 300);
    }
    ASSERT_TRUE(SyncRecords(bench1, file1).status.Ok());
    const auto local = OpenOrFail(file1)->DeviceFacts();
    ASSERT_TRUE(local.Ok());
    TServerStatus s;
    auto reader = TWorkshopReader::Open(bench1, s);
    ASSERT_TRUE(reader) << s.message;
    auto remote = reader->DeviceFacts();
    ASSERT_TRUE(remote.Ok()) << remote.status.message;
    auto key = [](const TDeviceFacts& f) {
        return f.serial + "|" + f.identity.value_or("-") + "|" + f.bench + "|" +
               std::to_string(f.lastVisit) + "|" +
               (f.lastPass ? std::to_string(*f.lastPass) : "-") + "|" + f.certificate + "|" +
               std::to_string(f.intervalDays) + "|" + std::to_string(f.firstVisit);
    };
    std::vector<std::string> a, b;
    for (const auto& f : local.value) a.push_back(key(f));
    for (const auto& f : remote.value) b.push_back(key(f));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.size(), 3u);
    // Another bench's later visit of SN-1 is the device's latest.
    UseBench("bench2");
    {
        auto store = OpenOrFail(file2);
        Record(*store, P("bench2", 2, TVisitVerdict::Pass, std::string("GS-200b"), "SN-1"),
               kT0 + 1000);
    }
    ASSERT_TRUE(SyncRecords(bench2, file2).status.Ok());
    UseBench("bench1");
    remote = reader->DeviceFacts();
    ASSERT_TRUE(remote.Ok());
    bool seen = false;
    for (const auto& f : remote.value) {
        if (f.serial != "SN-1") continue;
        seen = true;
        EXPECT_EQ(f.bench, "bench2");
        EXPECT_EQ(f.lastPass, kT0 + 1000);
        EXPECT_EQ(f.firstVisit, kT0);
    }
    EXPECT_TRUE(seen);
}

}  // namespace

namespace {

// due with a server: the devices of every bench, and this bench's own recorded and not yet
// sent (from its records file, --records), said which; without the server, this bench's
// alone, said so.
TEST_F(SyncTest, TheCliListsWhatIsDueFromEveryBench) {
    const std::string cli = VORLANE_CLI_PROGRAM;
    const std::string file1 = dir.File("bench1.db"), file2 = dir.File("bench2.db");
    {
        auto store = OpenOrFail(file1);
        Record(*store, P("bench1", 2, TVisitVerdict::Pass, std::string("GS-200"), "SN-1"), kT0);
    }
    ASSERT_TRUE(SyncRecords(bench1, file1).status.Ok());
    UseBench("bench2");
    {
        auto store = OpenOrFail(file2);
        Record(*store, P("bench2", 2, TVisitVerdict::Fail, std::string("GS-300"), "SN-2"), kT0);
    }
    ASSERT_TRUE(SyncRecords(bench2, file2).status.Ok());
    UseBench("bench1");
    {
        // Recorded here since, not sent.
        auto store = OpenOrFail(file1);
        Record(*store, P("bench1", 2, TVisitVerdict::Fail, std::string("GS-400"), "SN-3"),
               kT0 + 50);
    }
    {
        TProcess p(cli, {"due", "--server", bench1, "--records", file1});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_EQ(p.Err(), "");
        EXPECT_NE(p.Out().find("SN-1\tGS-200\tbench1"), std::string::npos) << p.Out();
        EXPECT_NE(p.Out().find("SN-2\tGS-300\tbench2"), std::string::npos) << p.Out();
        EXPECT_NE(p.Out().find("\tSN-3\tGS-400\tbench1\tnever passed\t-\tevery 180 days\t"
                               "not yet sent\n"),
                  std::string::npos)
            << p.Out();
        EXPECT_NE(p.Out().find("every 180 days\ton the server\n"), std::string::npos) << p.Out();
        EXPECT_EQ(std::count(p.Out().begin(), p.Out().end(), '\n'), 3) << p.Out();
    }
    {
        TProcess p(cli, {"--json", "due", "--server", bench1, "--records", file1});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_NE(p.Out().find("\"source\":\"server\""), std::string::npos) << p.Out();
        EXPECT_NE(p.Out().find("\"serial\":\"SN-2\""), std::string::npos) << p.Out();
        const std::size_t sn3 = p.Out().find("\"serial\":\"SN-3\"");
        ASSERT_NE(sn3, std::string::npos) << p.Out();
        // SN-3's alone.
        const std::size_t unsent = p.Out().find("\"unsent\":true");
        EXPECT_GT(unsent, sn3) << p.Out();
        EXPECT_LT(unsent, p.Out().find("\"serial\"", sn3 + 1)) << p.Out();
        EXPECT_EQ(p.Out().find("\"unsent\":true", unsent + 1), std::string::npos) << p.Out();
    }
    ASSERT_TRUE(pg->Stop());
    {
        TProcess p(cli, {"due", "--server", bench1, "--records", file1});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_NE(p.Err().find("The workshop server could not be read (workshop server "
                               "unreachable: "),
                  std::string::npos)
            << p.Err();
        EXPECT_NE(p.Err().find("): this bench's records only."), std::string::npos) << p.Err();
        EXPECT_NE(p.Out().find("SN-1"), std::string::npos) << p.Out();
        EXPECT_NE(p.Out().find("SN-3"), std::string::npos) << p.Out();
        EXPECT_EQ(p.Out().find("SN-2"), std::string::npos) << p.Out();
        EXPECT_EQ(p.Out().find("on the server"), std::string::npos) << p.Out();
    }
    ASSERT_TRUE(pg->Start());
}

}  // namespace

namespace {

// The file as it is now, as a second syncer of it would read it: a copy (its -wal folded in).
void CopyRecordsFile(const std::string& from, const std::string& to) {
    ASSERT_EQ(recordstest::Exec(from, "VACUUM INTO '" + to + "'"), SQLITE_OK);
}

// A rule of the server's (as an administrator's check would be) that refuses one visit: the
// label "SN-BAD".
void RefuseBadLabels(WorkshopTest& t) {
    t.AdminRuns("ALTER TABLE vorlane.visits ADD CONSTRAINT no_bad_labels CHECK "
                "(convert_from(label, 'UTF8') <> 'SN-BAD')");
}

TEST_F(SyncTest, AVisitTheServerRefusesIsSetAsideWithItsReasonAndTheOthersGo) {
    RefuseBadLabels(*this);
    const std::string file = dir.File("bench1.db");
    TVisitId bad;
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 3, TVisitVerdict::Pass, std::string("GS-200"), "SN-1"), kT0);
        bad = Record(*store, P("bench1", 3, TVisitVerdict::Pass, std::string("GS-200"), "SN-BAD"),
                     kT0 + 100);
        for (int i = 2; i < 5; ++i)
            Record(*store,
                   P("bench1", 3, TVisitVerdict::Pass, std::string("GS-200"),
                     "SN-" + std::to_string(i)),
                   kT0 + i * 100);
    }
    TSyncResult r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 4);
    EXPECT_EQ(r.visitsRefused, 1);
    EXPECT_EQ(r.visitsWaiting, 0);
    ASSERT_EQ(r.setAside.size(), 1u);
    EXPECT_EQ(r.setAside[0].visit, bad);
    EXPECT_NE(r.setAside[0].reason.find("no_bad_labels"), std::string::npos) << r.setAside[0].reason;
    EXPECT_EQ(SyncSummary(r),
              "4 visits sent to the workshop server (24 records); 1 visit refused by the "
              "workshop server");
    EXPECT_EQ(RefusedVisitText(r.setAside[0]).rfind(
                  "refused by the workshop server: the visit of GS-200 [SN-BAD] of ", 0),
              0u)
        << RefusedVisitText(r.setAside[0]);
    EXPECT_EQ(Admin("SELECT string_agg(convert_from(label, 'UTF8'), ',' ORDER BY local_id) FROM "
                    "vorlane.visits"),
              "SN-1,SN-2,SN-3,SN-4");
    // Not sent again by itself: set aside in the bench's file, the reason kept.
    r = SyncRecords(bench1, file);
    EXPECT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent + r.visitsRefused, 0);
    EXPECT_EQ(r.setAside.size(), 1u);
    // Asked for by hand: tried again (and refused again).
    TSyncOptions byHand;
    byHand.retryRefused = true;
    r = SyncRecords(bench1, file, byHand);
    EXPECT_EQ(r.visitsRefused, 1);
    EXPECT_EQ(r.setAside.size(), 1u);
    // Edited: sent again, taken.
    {
        auto store = OpenOrFail(file);
        TVisitNotes n = store->LoadVisit(bad).value.notes;
        n.label = "SN-5";
        ASSERT_TRUE(store->UpdateVisitNotes(bad, n).Ok());
    }
    r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 1);
    EXPECT_TRUE(r.setAside.empty());
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "5");
}

// vorlane-cli sync says the visit refused, with the server's reason, after what it sent.
TEST_F(SyncTest, TheCliSaysWhichVisitWasRefusedAndWhy) {
    RefuseBadLabels(*this);
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 2, TVisitVerdict::None, std::string("GS-200"), "SN-BAD"), kT0);
        Record(*store, P("bench1", 2, TVisitVerdict::None, std::string("GS-200"), "SN-1"),
               kT0 + 100);
    }
    for (int run = 0; run < 2; ++run) {
        TProcess p(VORLANE_CLI_PROGRAM, {"sync", "--server", bench1, "--records", file});
        EXPECT_EQ(p.Wait(), 1) << p.Err();
        const std::vector<std::string> lines = Lines(p.Out());
        ASSERT_EQ(lines.size(), 2u) << p.Out();
        EXPECT_EQ(lines[0], run == 0 ? "1 visit sent to the workshop server (5 records); 1 visit "
                                       "refused by the workshop server"
                                     : "up to date; 1 visit refused by the workshop server");
        EXPECT_EQ(lines[1].rfind("refused by the workshop server: the visit of GS-200 [SN-BAD] of ",
                                 0),
                  0u)
            << lines[1];
        EXPECT_NE(lines[1].find("no_bad_labels"), std::string::npos) << lines[1];
        EXPECT_EQ(p.Err(), "vorlane-cli: sync: 1 visit refused by the workshop server\n");
    }
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "1");
}

// Told apart by SQLSTATE and the connection's state, whatever language the server speaks:
// the same table with the server's messages in English and in German.
TEST_F(SyncTest, FailuresAreToldApartByTheServersCodeInAnyLanguage) {
    RefuseBadLabels(*this);
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 3, TVisitVerdict::None, std::string("GS-200"), "SN-BAD"), kT0);
        Record(*store, P("bench1", 3, TVisitVerdict::None, std::string("GS-200"), "SN-1"),
               kT0 + 100);
    }
    const std::string wrongPass = pg->PasswordFile("bench1", "wrong", dir.Path() + "/..");
    struct TReset {
        WorkshopTest& t;
        ~TReset() {
            t.AdminRuns("ALTER SYSTEM RESET lc_messages");
            t.AdminRuns("SELECT pg_reload_conf()");
            t.AdminRuns("ALTER ROLE bench1 CONNECTION LIMIT -1");
        }
    } reset{*this};
    for (const std::string language : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(language);
        AdminRuns("ALTER SYSTEM SET lc_messages = '" + language + "'");
        AdminRuns("SELECT pg_reload_conf()");
        ASSERT_TRUE(PollUntil(
            [&] {
                return pg->Psql(pg->AdminConninfo(db), "SHOW lc_messages").out == language;
            },
            std::chrono::seconds(20)));
        // A wrong password: refused.
        UseBench("bench1");
        ::setenv("PGPASSFILE", wrongPass.c_str(), 1);
        TSyncResult r = SyncRecords(bench1, file);
        EXPECT_EQ(r.status.error, TServerError::Refused) << r.status.message;
        EXPECT_EQ(r.status.message.rfind("the workshop server refused this bench: ", 0), 0u)
            << r.status.message;
        UseBench("bench1");
        // Too many connections: busy for now, tried again later.
        AdminRuns("ALTER ROLE bench1 CONNECTION LIMIT 0");
        r = SyncRecords(bench1, file);
        EXPECT_EQ(r.status.error, TServerError::Busy) << r.status.message;
        AdminRuns("ALTER ROLE bench1 CONNECTION LIMIT -1");
        // No such database: refused.
        r = SyncRecords(pg->BenchConninfo("bench1", "no_such_db"), file);
        EXPECT_EQ(r.status.error, TServerError::Refused) << r.status.message;
        // A rule of the server's: that visit set aside, the other sent.
        TSyncOptions byHand;
        byHand.retryRefused = true;
        r = SyncRecords(bench1, file, byHand);
        EXPECT_TRUE(r.status.Ok()) << r.status.message;
        EXPECT_EQ(r.visitsRefused, 1);
        EXPECT_EQ(r.setAside.size(), 1u);
        if (language != "C") {
            ASSERT_EQ(r.setAside.size(), 1u);
            EXPECT_EQ(r.setAside[0].reason.find("violates"), std::string::npos)
                << "the server spoke English: " << r.setAside[0].reason;
        }
    }
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "1");
}

TEST(SyncClassify, TheServersCodeSaysWhatAFailureIs) {
    const std::pair<const char*, TServerError> cases[] = {
        {"08006", TServerError::Unreachable}, {"08001", TServerError::Unreachable},
        {"57P01", TServerError::Unreachable}, {"57P02", TServerError::Unreachable},
        {"25P03", TServerError::Unreachable}, {"53300", TServerError::Busy},
        {"53100", TServerError::Busy},        {"57P03", TServerError::Busy},
        {"57014", TServerError::Busy},        {"55P03", TServerError::Busy},
        {"40001", TServerError::Busy},        {"40P01", TServerError::Busy},
        {"XX000", TServerError::Busy},        {"28P01", TServerError::Refused},
        {"28000", TServerError::Refused},     {"3D000", TServerError::Refused},
        {"42501", TServerError::Refused},     {"23514", TServerError::Failed},
        {"23505", TServerError::Failed},      {"22003", TServerError::Failed},
        {"P0001", TServerError::Failed},      {"", TServerError::Failed},
    };
    for (const auto& [state, error] : cases) EXPECT_EQ(ClassifySqlState(state), error) << state;
    EXPECT_TRUE(Temporary(TServerError::Busy));
    EXPECT_TRUE(Temporary(TServerError::Unreachable));
    EXPECT_FALSE(Temporary(TServerError::Failed));
    const std::pair<const char*, const char*> messages[] = {
        {"connection to server at \"localhost\" (127.0.0.1), port 5432 failed: FATAL:  28P01: "
         "Passwort-Authentifizierung für Benutzer »bench1« fehlgeschlagen\nORT:  auth_failed",
         "28P01"},
        {"FATAL:  53300: too many connections for role \"bench1\"", "53300"},
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused", ""},
        {"FATAL:  28000: x\nFATAL:  3D000: database \"x\" does not exist", "3D000"},
    };
    for (const auto& [text, state] : messages) EXPECT_EQ(ConnectSqlState(text), state) << text;
}

// Two syncers of one file (the window's and vorlane-cli) commit out of order: the older
// send changes nothing the newer one put on the server, the visit's fields nor its readings'
// test-gas marks.
TEST_F(SyncTest, AnOlderSendNeverOverwritesANewerOne) {
    const std::string file = dir.File("bench1.db"), older = dir.File("older.db");
    TVisitId id;
    {
        auto store = OpenOrFail(file);
        id = Record(*store, P("bench1", 6), kT0);
    }
    ASSERT_TRUE(SyncRecords(bench1, file).status.Ok());
    {
        auto store = OpenOrFail(file);
        TVisitNotes n = store->LoadVisit(id).value.notes;
        n.technician = "Older";
        ASSERT_TRUE(store->UpdateVisitNotes(id, n).Ok());
        ASSERT_TRUE(store->MarkTestGas(id, kT0 + 4, kT0 + 5, true).Ok());
    }
    // What the slower syncer read: this rev.
    ASSERT_NO_FATAL_FAILURE(CopyRecordsFile(file, older));
    {
        auto store = OpenOrFail(file);
        TVisitNotes n = store->LoadVisit(id).value.notes;
        n.technician = "Newer";
        ASSERT_TRUE(store->UpdateVisitNotes(id, n).Ok());
        ASSERT_TRUE(store->MarkTestGas(id, kT0 + 4, kT0 + 5, false).Ok());
        ASSERT_TRUE(store->MarkTestGas(id, kT0 + 2, kT0 + 2, true).Ok());
    }
    ASSERT_TRUE(SyncRecords(bench1, file).status.Ok());
    const std::string marks =
        "SELECT string_agg((at - " + std::to_string(kT0) +
        ")::text, ',' ORDER BY at) FROM vorlane.readings WHERE test_gas";
    EXPECT_EQ(Admin("SELECT technician FROM vorlane.visits"), "Newer");
    EXPECT_EQ(Admin(marks), "1,2");
    // The older send commits last.
    const TSyncResult r = SyncRecords(bench1, older);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 1);
    EXPECT_EQ(Admin("SELECT technician FROM vorlane.visits"), "Newer");
    EXPECT_EQ(Admin(marks), "1,2");
}

// A visit the server holds another certificate number for (given it by another syncer of the
// visit): the bench's file takes the server's, so that its report prints the number the
// workshop has.
TEST_F(SyncTest, TheBenchTakesTheCertificateNumberTheServerHolds) {
    const std::string file = dir.File("bench1.db"), other = dir.File("other.db");
    TVisitId id;
    {
        auto store = OpenOrFail(file);
        id = Record(*store, P("bench1", 2), kT0);
    }
    ASSERT_NO_FATAL_FAILURE(CopyRecordsFile(file, other));
    // The copy syncs (and reserves numbers), then gives the visit a verdict: one of them.
    ASSERT_TRUE(SyncRecords(bench1, other).status.Ok());
    {
        auto store = OpenOrFail(other);
        TVisitNotes n = store->LoadVisit(id).value.notes;
        n.verdict = TVisitVerdict::Pass;
        ASSERT_TRUE(store->UpdateVisitNotes(id, n).Ok());
    }
    ASSERT_TRUE(SyncRecords(bench1, other).status.Ok());
    const std::string given = OpenOrFail(other)->LoadVisit(id).value.certificate;
    ASSERT_EQ(given.rfind("W-", 0), 0u) << given;
    EXPECT_EQ(Admin("SELECT certificate FROM vorlane.visits"), given);
    // The bench's own file, with no number reserved, gives the same visit a verdict and a
    // number of its own series; and a later note.
    {
        auto store = OpenOrFail(file);
        TVisitNotes n = store->LoadVisit(id).value.notes;
        n.verdict = TVisitVerdict::Pass;
        ASSERT_TRUE(store->UpdateVisitNotes(id, n).Ok());
        n.notes = "later";
        ASSERT_TRUE(store->UpdateVisitNotes(id, n).Ok());
        ASSERT_NE(store->LoadVisit(id).value.certificate, given);
        ASSERT_FALSE(store->LoadVisit(id).value.certificate.empty());
    }
    const TSyncResult r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(Admin("SELECT certificate || ' ' || notes FROM vorlane.visits"), given + " later");
    EXPECT_EQ(OpenOrFail(file)->LoadVisit(id).value.certificate, given);
}

TEST(WorkshopPanelText, SaysTheStateAndWhatWaitsOrWasRefused) {
    const struct {
        TWorkshopStatus status;
        const char* text;
    } cases[] = {
        {{TWorkshopState::Off, 0, "", 0}, ""},
        {{TWorkshopState::Syncing, 0, "", 0}, "Workshop: syncing"},
        {{TWorkshopState::UpToDate, 0, "", 0}, "Workshop: up to date"},
        {{TWorkshopState::Waiting, 3, "", 0}, "Workshop: 3 visits waiting"},
        {{TWorkshopState::Waiting, 0, "", 0}, "Workshop: up to date"},
        {{TWorkshopState::UpToDate, 0, "", 1}, "Workshop: up to date (1 visit refused by the server)"},
        {{TWorkshopState::Waiting, 1, "", 2}, "Workshop: 1 visit waiting (2 visits refused by the server)"},
        {{TWorkshopState::Unreachable, 0, "", 0}, "Workshop: server unreachable"},
        {{TWorkshopState::Unreachable, 3, "", 1},
         "Workshop: server unreachable (3 visits waiting, 1 refused by the server)"},
        {{TWorkshopState::Busy, 2, "", 0}, "Workshop: server busy (2 visits waiting)"},
        {{TWorkshopState::Refused, 2, "", 0}, "Workshop: refused by the server"},
    };
    for (const auto& c : cases) EXPECT_EQ(WorkshopPanelText(c.status), c.text) << c.text;
}

// Before its first sync has said anything, the worker is syncing, not "0 visits waiting".
TEST(SyncWorker, StartsSyncing) {
    TMuteServer mute;
    TTempDir dir;
    TWorkshopSettings settings;
    settings.server = mute.Conninfo();
    TSyncWorker worker(settings, dir.File("bench.db"), [] {});
    EXPECT_EQ(WorkshopPanelText(worker.Status()), "Workshop: syncing");
}

// The worker's owner goes at once, whatever the server does: here a server that took the
// connection and never answers its statement (nor a cancel). Timing: the bound is generous.
TEST(SyncWorker, IsDestroyedAtOnceWhileTheServerNeverAnswers) {
    TMuteServer mute;
    TTempDir dir;
    {
        auto store = recordstest::OpenOrFail(dir.File("bench.db"));
        ASSERT_TRUE(store);
    }
    TWorkshopSettings settings;
    settings.server = mute.Conninfo();
    auto worker = std::make_unique<TSyncWorker>(settings, dir.File("bench.db"), [] {});
    ASSERT_TRUE(WorkshopTest::PollUntil([&] { return mute.Statements() > 0; },
                                        std::chrono::seconds(20)));
    // On a thread of its own, so that a destructor that hangs fails the test, not the run.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread([done, w = worker.release()] {
        delete w;
        done->store(true);
    }).detach();
    const bool ended = WorkshopTest::PollUntil([&] { return done->load(); }, std::chrono::seconds(10));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(ended) << "the worker was not destroyed within 10 s";
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

// The window's reads give up at once at the program's end, whatever the server does: here a
// statement a server never answers.
TEST(WindowReads, GiveUpAtOnceWhenStopped) {
    TMuteServer mute;
    TServerStatus s;
    auto conn = TWorkshopDb::Connect(mute.Conninfo(), s, nullptr, WindowReadLimits());
    ASSERT_TRUE(conn) << s.message;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<TServerStatus>();
    std::thread([done, result, c = conn.release()] {
        *result = c->Run("SELECT 1");
        delete c;
        done->store(true);
    }).detach();
    ASSERT_TRUE(WorkshopTest::PollUntil([&] { return mute.Statements() > 0; },
                                        std::chrono::seconds(20)));
    StopWindowReads();
    const bool ended = WorkshopTest::PollUntil([&] { return done->load(); }, std::chrono::seconds(10));
    StopWindowReads(false);
    ASSERT_TRUE(ended) << "the read did not give up (its own limit is 35 s)";
    EXPECT_EQ(result->error, TServerError::Unreachable) << result->message;
}

// A row another connection holds locked is waited on for lock_timeout (5 s), not without
// end: the sync says the server is busy, and gets through once the lock is let go.
TEST_F(SyncTest, ALockAnotherHoldsIsWaitedOnForItsTimeLimitOnly) {
    const std::string file = dir.File("bench1.db");
    TVisitId id;
    {
        auto store = OpenOrFail(file);
        id = Record(*store, P("bench1", 2), kT0);
    }
    ASSERT_TRUE(SyncRecords(bench1, file).status.Ok());
    {
        auto store = OpenOrFail(file);
        TVisitNotes n = store->LoadVisit(id).value.notes;
        n.technician = "Ben";
        ASSERT_TRUE(store->UpdateVisitNotes(id, n).Ok());
    }
    ASSERT_TRUE(admin->Run("BEGIN").Ok());
    ASSERT_TRUE(admin->Run("SELECT 1 FROM vorlane.visits FOR UPDATE").Ok());
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<TSyncResult>();
    std::thread([=, server = bench1] {
        *result = SyncRecords(server, file);
        done->store(true);
    }).detach();
    const bool ended = PollUntil([&] { return done->load(); }, std::chrono::seconds(30));
    ASSERT_TRUE(admin->Run("ROLLBACK").Ok());
    ASSERT_TRUE(ended) << "the sync still waits on the lock after 30 s";
    EXPECT_EQ(result->status.error, TServerError::Busy) << result->status.message;
    EXPECT_EQ(result->visitsWaiting, 1);
    const TSyncResult r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(Admin("SELECT technician FROM vorlane.visits"), "Ben");
}

// Too many connections is for now: the worker tries again by itself and gets through.
TEST_F(SyncTest, TheWorkerTriesAgainAfterTooManyConnections) {
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 3), kT0);
    }
    AdminRuns("ALTER ROLE bench1 CONNECTION LIMIT 0");
    TWorkshopSettings settings;
    settings.server = bench1;
    TSyncWorker worker(settings, file, [] {});
    ASSERT_TRUE(worker.WaitFor([](const TWorkshopStatus&, int syncs) { return syncs >= 1; },
                               milliseconds(30000)));
    EXPECT_EQ(worker.Status().state, TWorkshopState::Busy) << worker.Status().message;
    EXPECT_EQ(WorkshopPanelText(worker.Status()), "Workshop: server busy (1 visit waiting)");
    AdminRuns("ALTER ROLE bench1 CONNECTION LIMIT -1");
    EXPECT_TRUE(worker.WaitFor(
        [](const TWorkshopStatus& s, int) { return s.state == TWorkshopState::UpToDate; },
        milliseconds(30000)))
        << WorkshopPanelText(worker.Status());
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "1");
}

// A refused server is asked again: with new settings, by hand, and rarely by itself.
TEST_F(SyncTest, TheWorkerAsksARefusedServerAgain) {
    const std::string file = dir.File("bench1.db");
    {
        auto store = OpenOrFail(file);
        Record(*store, P("bench1", 3), kT0);
    }
    // A database with no workshop records yet: refused until its administrator runs init.
    const std::string bare = pg->NewDatabase("bare");
    TWorkshopSettings settings;
    settings.server = pg->BenchConninfo("bench1", bare);
    TSyncPace pace;
    pace.refusedRetry = std::chrono::milliseconds(200);
    auto refusedOnce = [](const TWorkshopStatus& s, int syncs) {
        return syncs >= 1 && s.state == TWorkshopState::Refused;
    };
    {
        // New settings: at once, with them.
        TSyncWorker worker(settings, file, [] {});
        ASSERT_TRUE(worker.WaitFor(refusedOnce, milliseconds(30000)));
        for (int i = 0; i < 3; ++i) worker.Nudge();
        settings.server = bench1;
        worker.SetSettings(settings);
        ASSERT_TRUE(worker.WaitFor(
            [](const TWorkshopStatus& s, int) { return s.state == TWorkshopState::UpToDate; },
            milliseconds(30000)))
            << worker.Status().message;
        EXPECT_EQ(worker.SyncsDone(), 2);  // the nudges asked nothing of the refused server
    }
    // By itself, rarely: the server initialised meanwhile.
    settings.server = pg->BenchConninfo("bench1", bare);
    TSyncWorker worker(settings, file, [] {}, {}, pace);
    ASSERT_TRUE(worker.WaitFor(refusedOnce, milliseconds(30000)));
    {
        TServerStatus s;
        auto initAdmin = TWorkshopDb::Connect(pg->AdminConninfo(bare), s);
        ASSERT_TRUE(initAdmin) << s.message;
        std::vector<std::string> said;
        ASSERT_TRUE(InitWorkshop(*initAdmin, said).Ok());
    }
    EXPECT_TRUE(worker.WaitFor(
        [](const TWorkshopStatus& s, int) { return s.state == TWorkshopState::UpToDate; },
        milliseconds(30000)))
        << worker.Status().message;
}

TEST_F(SyncTest, AStatementWithoutTheRightIsRefusedInPlainWords) {
    TServerStatus s;
    auto conn = TWorkshopDb::Connect(bench1, s);
    ASSERT_TRUE(conn) << s.message;
    s = conn->Run("DELETE FROM vorlane.visits");
    EXPECT_EQ(s.error, TServerError::Refused);
    EXPECT_EQ(s.sqlstate, "42501");
    EXPECT_EQ(s.message.rfind("the workshop server refused to take the records: ", 0), 0u)
        << s.message;
}

}  // namespace

namespace {

// The workshop's visits a page at a time: every visit once, in the whole list's order, pages
// ending in the middle of visits that share a start (two benches, several of one bench), and
// the same with a search; a page size past the end gives the rest and says nothing follows.
TEST_F(SyncTest, TheVisitsListedAPageAtATimeAreTheWholeListInItsOrder) {
    admin->Run(
        "INSERT INTO vorlane.visits (uuid, local_id, bench, identity, port, started, ended, "
        "search_identity, search_label, label) "
        "SELECT gen_random_uuid(), i, 'bench' || (i % 3), convert_to('GS-' || i, 'UTF8'), "
        "'/dev/ttyUSB0', 1760000000 + (i / 7) * 60, NULL, 'gs-' || i, '', ''::bytea "
        "FROM generate_series(1, 95) i");
    TServerStatus s;
    auto reader = TWorkshopReader::Open(bench1, s);
    ASSERT_TRUE(reader) << s.message;
    struct Case {
        const char* search;
        int pageSize;
    };
    for (const Case c : {Case{"", 1}, Case{"", 4}, Case{"", 10}, Case{"", 95}, Case{"", 500},
                         Case{"gs-1", 3}}) {
        SCOPED_TRACE(std::string(c.search) + " by " + std::to_string(c.pageSize));
        TVisitFilter filter;
        filter.deviceText = c.search;
        const auto whole = reader->ListVisits(filter);
        ASSERT_TRUE(whole.Ok()) << whole.status.message;
        std::vector<std::string> paged;
        std::optional<TVisitKey> after;
        int pages = 0;
        do {
            const auto page = reader->ListVisitsPage(filter, after, c.pageSize);
            ASSERT_TRUE(page.Ok()) << page.status.message;
            ASSERT_LE(page.value.visits.size(), static_cast<std::size_t>(c.pageSize));
            if (page.value.next) {
                EXPECT_EQ(page.value.visits.size(), std::size_t(c.pageSize));
            }
            for (const TVisitSummary& v : page.value.visits) paged.push_back(v.uuid);
            after = page.value.next;
            ASSERT_LT(++pages, 200);
        } while (after);
        std::vector<std::string> listed;
        for (const TVisitSummary& v : whole.value) listed.push_back(v.uuid);
        EXPECT_EQ(paged, listed);
        EXPECT_EQ(listed.size(), c.search[0] ? 11u : 95u);  // GS-1, GS-10 to GS-19
    }
}

}  // namespace
