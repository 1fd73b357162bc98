// What the store keeps for the workshop's server, on real files: the visits that wait for it
// (ended, not committed at their rev) with the row ids of their records, the marks of what the
// server committed, a later edit waiting again, and the certificate numbers given with a
// verdict (the server's reserved ones first, then the bench's own sequence), unique however
// many programs give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/recorder.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

using namespace recordstest;
using namespace std::chrono_literals;

namespace {

// The row ids of one table's records of a visit, read by SQLite itself.
std::vector<std::int64_t> RowIds(const std::string& file, const char* table, TVisitId visit) {
    const std::string text =
        Query(file, std::string("SELECT group_concat(id) FROM (SELECT id FROM ") + table +
                        " WHERE visit = " + std::to_string(visit) + " ORDER BY id)");
    std::vector<std::int64_t> ids;
    if (text == "<null>") return ids;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        ids.push_back(std::stoll(text.substr(at, comma - at)));
        at = comma == std::string::npos ? text.size() : comma + 1;
    }
    return ids;
}

// A visit with n readings and one record of each other kind, begun at started; ended when
// asked.
TVisitId AddVisit(TRecordStore& store, std::time_t started, int n, bool end) {
    const TVisitId v = store.BeginVisit(Start(started)).value;
    EXPECT_NE(v, 0);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(store.AddReading(v, Reading(started + i, i)).Ok());
    EXPECT_TRUE(store.AddConfigRead(v, {started, kBlock, TConfigVerdict::Ok}).Ok());
    EXPECT_TRUE(store.AddConfigWrite(v, {started, kBlock, kBlock, TConfigVerdict::Ok}).Ok());
    EXPECT_TRUE(store.AddCommand(v, {started, TCommandKind::Info, "Info", true, "X"}).Ok());
    EXPECT_TRUE(store.AddError(v, {started, TErrorKind::Receive, "Receive error!"}).Ok());
    if (end) {
        EXPECT_TRUE(store.EndVisit(v, started + 600).Ok());
    }
    return v;
}

std::vector<TVisitId> Ids(const std::vector<TPendingVisit>& pending) {
    std::vector<TVisitId> ids;
    for (const TPendingVisit& p : pending) ids.push_back(p.visit.id);
    return ids;
}

TEST(StoreSync, PendingVisitsAreTheEndedOnesInOrderWithTheirRecordsRowIds) {
    TTempDir dir;
    const std::string file = dir.File("r.db");
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    // Records of the visits interleave in the tables, as two programs recording would make
    // them: the ids are the rows', not 1..n.
    const TVisitId a = AddVisit(*store, kWhen, 3, false);
    const TVisitId open = AddVisit(*store, kWhen + 10, 2, false);
    const TVisitId b = AddVisit(*store, kWhen + 20, 4, true);
    ASSERT_TRUE(store->AddReading(a, Reading(kWhen + 5, 7)).Ok());
    ASSERT_TRUE(store->EndVisit(a, kWhen + 700).Ok());

    EXPECT_EQ(store->CountPendingSync().value, 2);
    const auto pending = store->PendingSync(100, 100000);
    ASSERT_TRUE(pending.Ok()) << pending.status.message;
    ASSERT_EQ(Ids(pending.value), (std::vector<TVisitId>{a, b})) << "not the open visit " << open;
    for (const TPendingVisit& p : pending.value) {
        const TVisitId v = p.visit.id;
        EXPECT_EQ(p.ids.readings, RowIds(file, "readings", v));
        EXPECT_EQ(p.ids.configReads, RowIds(file, "config_reads", v));
        EXPECT_EQ(p.ids.configWrites, RowIds(file, "config_writes", v));
        EXPECT_EQ(p.ids.commands, RowIds(file, "commands", v));
        EXPECT_EQ(p.ids.errors, RowIds(file, "errors", v));
        EXPECT_EQ(p.ids.readings.size(), p.visit.readings.size());
        EXPECT_EQ(p.ids.commands.size(), p.visit.commands.size());
        EXPECT_FALSE(p.recordsSent);
        EXPECT_EQ(std::to_string(p.rev),
                  Query(file, "SELECT rev FROM visits WHERE id = " + std::to_string(v)));
        EXPECT_EQ(p.visit.uuid,
                  Query(file, "SELECT uuid FROM visits WHERE id = " + std::to_string(v)));
    }
    EXPECT_EQ(pending.value[0].visit.readings.size(), 4u);
    EXPECT_DOUBLE_EQ(pending.value[0].visit.readings[3].reading.gas, 7);
    EXPECT_EQ(pending.value[0].ids.readings[3] - pending.value[0].ids.readings[2] > 1, true)
        << "the reading added last came after the other visits' rows";
}

// At most maxVisits, and about maxRecords records in all, but always one visit however big.
TEST(StoreSync, PendingVisitsComeInBatches) {
    TTempDir dir;
    auto store = OpenOrFail(dir.File("r.db"));
    ASSERT_TRUE(store);
    std::vector<TVisitId> all;
    // 14, 5, 5, 5 and 5 records (4 besides the readings).
    for (int n : {10, 1, 1, 1, 1})
        all.push_back(
            AddVisit(*store, kWhen + static_cast<std::time_t>(all.size()) * 1000, n, true));
    struct Case {
        int maxVisits, maxRecords;
        std::vector<TVisitId> want;
    };
    const Case cases[] = {
        {100, 100000, all},          {2, 100000, {all[0], all[1]}},
        {100, 1, {all[0]}},   // one visit even over the records' bound
        {100, 14, {all[0]}},  // exactly its records
        {100, 19, {all[0], all[1]}}, {100, 23, {all[0], all[1]}},  // the third would pass the bound
        {0, 100000, {all[0]}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ids(store->PendingSync(c.maxVisits, c.maxRecords).value), c.want)
            << c.maxVisits << " visits, " << c.maxRecords << " records";
}

// Committed visits wait no more; a change after the commit makes one wait again with its
// records marked as sent, and a mark for an older rev never hides a newer change.
TEST(StoreSync, AnEditAfterTheCommitWaitsAgainAndAnOldMarkHidesNoNewerEdit) {
    TTempDir dir;
    const std::string file = dir.File("r.db");
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    const TVisitId a = AddVisit(*store, kWhen, 5, true);
    const TVisitId b = AddVisit(*store, kWhen + 1000, 5, true);

    const auto first = store->PendingSync(100, 100000).value;
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(store->MarkSynced(a, first[0].rev, "").Ok());
    ASSERT_TRUE(store->MarkSynced(b, first[1].rev, "").Ok());
    EXPECT_EQ(store->CountPendingSync().value, 0);
    EXPECT_TRUE(store->PendingSync(100, 100000).value.empty());
    EXPECT_EQ(store->MarkSynced(999, 1, "").error, TStoreError::NoSuchVisit);

    // Each later change of the technician's makes the visit wait again.
    TVisitNotes notes;
    notes.technician = "B. Tech";
    notes.intervalDays = 90;
    const std::pair<const char*, std::function<bool()>> edits[] = {
        {"notes", [&] { return store->UpdateVisitNotes(a, notes).Ok(); }},
        {"label", [&] { return store->SetLabel(a, "SN-0042").Ok(); }},
        {"test gas", [&] { return store->MarkTestGas(a, kWhen + 1, kWhen + 2, true).value == 2; }},
    };
    std::int64_t lastRev = first[0].rev;
    for (const auto& [what, edit] : edits) {
        ASSERT_TRUE(edit()) << what;
        const auto again = store->PendingSync(100, 100000).value;
        ASSERT_EQ(Ids(again), std::vector<TVisitId>{a}) << what;
        EXPECT_TRUE(again[0].recordsSent) << what;
        EXPECT_GT(again[0].rev, lastRev) << what;
        EXPECT_EQ(again[0].visit.readings.size(), 5u) << what;
        lastRev = again[0].rev;
        ASSERT_TRUE(store->MarkSynced(a, again[0].rev, "").Ok());
        EXPECT_EQ(store->CountPendingSync().value, 0) << what;
    }
    // Marks that change nothing are no change.
    EXPECT_EQ(store->MarkTestGas(a, kWhen + 1, kWhen + 2, true).value, 0);
    EXPECT_EQ(store->CountPendingSync().value, 0);

    // A sync read the visit at one rev; the technician edits it while the server commits;
    // the commit's mark (the older rev) leaves the edit waiting.
    const auto read = store->PendingSync(100, 100000).value;
    ASSERT_TRUE(read.empty());
    ASSERT_TRUE(store->SetLabel(b, "SN-7").Ok());
    const auto sent = store->PendingSync(100, 100000).value;
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(store->SetLabel(b, "SN-8").Ok());  // after the read
    ASSERT_TRUE(store->MarkSynced(b, sent[0].rev, "").Ok());
    const auto left = store->PendingSync(100, 100000).value;
    ASSERT_EQ(Ids(left), std::vector<TVisitId>{b});
    EXPECT_EQ(left[0].visit.notes.label, "SN-8");
    // A mark older still (a retry's late answer) moves nothing back.
    ASSERT_TRUE(store->MarkSynced(b, left[0].rev, "").Ok());
    ASSERT_TRUE(store->MarkSynced(b, 1, "").Ok());
    EXPECT_EQ(store->CountPendingSync().value, 0);
    // Nor does a mark past the visit's own rev hide a later edit.
    ASSERT_TRUE(store->MarkSynced(a, lastRev + 100, "").Ok());
    ASSERT_TRUE(store->SetLabel(a, "SN-9").Ok());
    EXPECT_EQ(Ids(store->PendingSync(100, 100000).value), std::vector<TVisitId>{a});
}

// A batch's marks: each as MarkSynced makes it (an older rev moves nothing back, an edit made
// since keeps the visit waiting, the server's number is taken), a visit not in the file passed
// over with the others marked, and the whole batch one transaction: the WAL grows by the
// pages it touches once, not by a commit a visit.
TEST(StoreSync, ABatchOfMarksIsOneTransactionWithMarkSyncedsRules) {
    TTempDir dir;
    const std::string file = dir.File("r.db");
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    std::vector<TVisitId> ids;
    for (int i = 0; i < 120; ++i) ids.push_back(AddVisit(*store, kWhen + i * 1000, 1, true));
    const auto pending = store->PendingSync(1000, 1000000).value;
    ASSERT_EQ(pending.size(), ids.size());
    // Edited after the sync read it (waits still), and one committed at a newer rev before
    // (an older mark moves nothing back).
    ASSERT_TRUE(store->SetLabel(ids[1], "SN-edited").Ok());
    ASSERT_TRUE(store->MarkSynced(ids[2], pending[2].rev + 1, "").Ok());
    ASSERT_TRUE(store->SetLabel(ids[2], "SN-after").Ok());
    const std::string syncedBefore2 =
        Query(file, "SELECT synced_rev FROM visits WHERE id = " + std::to_string(ids[2]));

    std::vector<TSyncedMark> marks;
    for (std::size_t i = 0; i < pending.size(); ++i)
        marks.push_back({pending[i].visit.id, pending[i].rev, i == 0 ? "W-000777" : ""});
    marks.push_back({99999, 1, ""});  // not in the file
    ASSERT_EQ(Exec(file, "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    ASSERT_EQ(std::filesystem::file_size(file + "-wal"), 0u);
    const TStoreStatus st = store->MarkSyncedBatch(marks);
    EXPECT_EQ(st.error, TStoreError::NoSuchVisit) << st.message;
    EXPECT_NE(st.message.find("there is no visit 99999"), std::string::npos) << st.message;
    const auto frames = std::filesystem::file_size(file + "-wal") /
                        (std::stoul(Query(file, "PRAGMA page_size")) + 24);
    EXPECT_LT(frames, 30u) << "not one transaction: " << frames << " pages written";

    EXPECT_EQ(Ids(store->PendingSync(1000, 1000000).value),
              (std::vector<TVisitId>{ids[1], ids[2]}));
    EXPECT_EQ(Query(file, "SELECT synced_rev FROM visits WHERE id = " + std::to_string(ids[2])),
              syncedBefore2);
    EXPECT_EQ(Query(file, "SELECT certificate FROM visits WHERE id = " + std::to_string(ids[0])),
              "W-000777");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM visits WHERE records_synced = 1"), "120");
    EXPECT_TRUE(store->MarkSyncedBatch({}).Ok());
}

// A visit's start with its serial, its UUID, and its interval: kept and read back.
TEST(StoreSync, AVisitKeepsItsSerialUuidAndInterval) {
    TTempDir dir;
    const std::string file = dir.File("r.db");
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    TVisitStart start = Start();
    start.label = "SN-\"1'; DROP TABLE visits; --";
    const TVisitId v = store->BeginVisit(start).value;
    const TVisitId w = store->BeginVisit(Start()).value;
    const TVisit loaded = store->LoadVisit(v).value;
    EXPECT_EQ(loaded.notes.label, start.label);
    EXPECT_EQ(loaded.start.label, start.label);
    EXPECT_EQ(loaded.uuid.size(), 36u);
    EXPECT_NE(loaded.uuid, store->LoadVisit(w).value.uuid);
    TVisitNotes n = loaded.notes;
    n.intervalDays = 365;
    ASSERT_TRUE(store->UpdateVisitNotes(v, n).Ok());
    EXPECT_EQ(LoadOrFail(file, v).notes.intervalDays, 365);
    TVisitFilter filter;
    filter.deviceText = start.label.substr(0, 6);
    const auto listed = store->ListVisits(filter).value;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].uuid, loaded.uuid);
}

TVisitNotes WithVerdict(TVisitVerdict verdict) {
    TVisitNotes n;
    n.technician = "A. Tech";
    n.verdict = verdict;
    return n;
}

// The reserved numbers first, smallest first, then the bench's own sequence; a visit without
// a verdict gets none, and a number once given stays through every later change.
TEST(StoreCertificates, ReservedNumbersFirstThenTheBenchSequenceNeverChanged) {
    TTempDir dir;
    const std::string file = dir.File("r.db");
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddCertificateNumbers({"W-000120", "W-000119", "", "W-000119"}).Ok());
    EXPECT_EQ(store->CertificateNumbersLeft().value, 2);

    std::vector<TVisitId> v;
    for (int i = 0; i < 5; ++i) v.push_back(store->BeginVisit(Start(kWhen + i)).value);
    ASSERT_TRUE(store->UpdateVisitNotes(v[0], WithVerdict(TVisitVerdict::None)).Ok());
    EXPECT_EQ(store->LoadVisit(v[0]).value.certificate, "");
    const std::pair<TVisitVerdict, const char*> given[] = {
        {TVisitVerdict::Pass, "W-000119"},
        {TVisitVerdict::Fail, "W-000120"},
        {TVisitVerdict::Pass, "bench-7-000001"},
        {TVisitVerdict::Fail, "bench-7-000002"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(store->UpdateVisitNotes(v[i + 1], WithVerdict(given[i].first)).Ok());
        EXPECT_EQ(store->LoadVisit(v[i + 1]).value.certificate, given[i].second);
    }
    EXPECT_EQ(store->CertificateNumbersLeft().value, 0);
    // Changed verdicts, notes, label: the number stays; so does it when the verdict goes.
    for (TVisitVerdict later : {TVisitVerdict::Fail, TVisitVerdict::None, TVisitVerdict::Pass}) {
        ASSERT_TRUE(store->UpdateVisitNotes(v[1], WithVerdict(later)).Ok());
        ASSERT_TRUE(store->SetLabel(v[1], "SN-1").Ok());
        EXPECT_EQ(store->LoadVisit(v[1]).value.certificate, "W-000119");
    }
    // A number given already is not reserved again; the server's number for a visit (at
    // its commit) takes the place of the bench's own, and an empty one keeps it.
    ASSERT_TRUE(store->AddCertificateNumbers({"W-000119", "W-000121"}).Ok());
    EXPECT_EQ(store->CertificateNumbersLeft().value, 1);
    ASSERT_TRUE(store->MarkSynced(v[2], 2, "").Ok());
    EXPECT_EQ(store->LoadVisit(v[2]).value.certificate, "W-000120");
    ASSERT_TRUE(store->MarkSynced(v[3], 2, "W-000200").Ok());
    EXPECT_EQ(store->LoadVisit(v[3]).value.certificate, "W-000200");
    const auto listed = store->ListVisits().value;
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].certificate, "bench-7-000002");  // newest first
    // Visit 0 now gets the number left in the pool, the sequence goes on after it is empty.
    ASSERT_TRUE(store->UpdateVisitNotes(v[0], WithVerdict(TVisitVerdict::Pass)).Ok());
    EXPECT_EQ(store->LoadVisit(v[0]).value.certificate, "W-000121");
    const TVisitId next = store->BeginVisit(Start()).value;
    ASSERT_TRUE(store->UpdateVisitNotes(next, WithVerdict(TVisitVerdict::Pass)).Ok());
    EXPECT_EQ(store->LoadVisit(next).value.certificate, "bench-7-000003");
}

// Two programs giving verdicts on one file at once (two stores, two threads): every
// certificate number is different, the reserved ones each used once.
TEST(StoreCertificates, UniqueAcrossManyVisitsAndTwoStoresOnOneFile) {
    TTempDir dir;
    const std::string file = dir.File("r.db");
    {
        auto store = OpenOrFail(file);
        ASSERT_TRUE(store);
        std::vector<std::string> pool;
        for (int i = 0; i < 40; ++i) pool.push_back("W-" + std::to_string(1000 + i));
        ASSERT_TRUE(store->AddCertificateNumbers(pool).Ok());
    }
    constexpr int kEach = 120;
    auto work = [&](const char* bench) {
        auto store = OpenOrFail(file);
        if (!store) return;
        for (int i = 0; i < kEach; ++i) {
            TVisitStart s = Start(kWhen + i);
            s.bench = bench;
            const TVisitId v = store->BeginVisit(s).value;
            EXPECT_TRUE(store
                            ->UpdateVisitNotes(
                                v, WithVerdict(i % 3 ? TVisitVerdict::Pass : TVisitVerdict::Fail))
                            .Ok());
        }
    };
    std::thread one(work, "b1"), two(work, "b2");
    one.join();
    two.join();
    auto store = OpenOrFail(file, {TStoreAccess::Read});
    ASSERT_TRUE(store);
    const auto listed = store->ListVisits().value;
    ASSERT_EQ(listed.size(), 2u * kEach);
    std::set<std::string> numbers;
    int reserved = 0;
    for (const TVisitSummary& v : listed) {
        EXPECT_FALSE(v.certificate.empty());
        numbers.insert(v.certificate);
        const bool fromPool = v.certificate.rfind("W-", 0) == 0;
        reserved += fromPool ? 1 : 0;
        EXPECT_TRUE(fromPool || v.certificate.rfind(v.bench + "-", 0) == 0) << v.certificate;
    }
    EXPECT_EQ(numbers.size(), listed.size()) << "a number given twice";
    EXPECT_EQ(reserved, 40);
    EXPECT_EQ(store->CertificateNumbersLeft().value, 0);
}

// The recorder: the serial typed during a visit goes to the visit under way, in order with
// its records; without a visit it changes nothing.
TEST(StoreSync, TheRecordersSerialGoesToTheVisitUnderWay) {
    TTempDir dir;
    const std::string file = dir.File("r.db");
    std::vector<std::string> messages;
    {
        TVisitRecorder rec(file, [&](const std::string& m) { messages.push_back(m); });
        rec.SetLabel("SN-NONE");  // no visit yet
        TVisitStart s = Start(kWhen);
        s.label = "SN-START";
        rec.Begin(s);
        rec.Reading(Reading(kWhen + 1, 1));
        ASSERT_TRUE(rec.Flush(5s));
        EXPECT_EQ(LoadOrFail(file, 1).notes.label, "SN-START");
        rec.SetLabel("SN-TYPED");
        rec.Reading(Reading(kWhen + 2, 2));
        rec.End(kWhen + 3);
        rec.Begin(Start(kWhen + 10));
        rec.Reading(Reading(kWhen + 11, 3));
        rec.End(kWhen + 12);
        rec.SetLabel("SN-LATE");  // after the end
        ASSERT_TRUE(rec.Flush(5s));
    }
    EXPECT_TRUE(messages.empty());
    const TVisit first = LoadOrFail(file, 1);
    EXPECT_EQ(first.notes.label, "SN-TYPED");
    EXPECT_EQ(first.readings.size(), 2u);
    EXPECT_EQ(LoadOrFail(file, 2).notes.label, "");
}

}  // namespace
