// The session's recorder: visits begun and ended, the records written in order by its own
// thread while the caller goes on, also while another program holds the file; a store that
// fails reported once while the program goes on: off for good when the file is not ours or
// damaged, and a run that ends while the file is held saying how many records it lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "records/recorder.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

using namespace recordstest;
using namespace std::chrono_literals;

namespace {

struct TMessages {
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;  // where each came
    TVisitRecorder::TReport Report() {
        return [this](const std::string& m) {
            lines.push_back(m);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

std::vector<TVisitSummary> Visits(const std::string& file) {
    auto store = OpenOrFail(file, {TStoreAccess::Read});
    return store ? store->ListVisits().value : std::vector<TVisitSummary>{};
}

// Three visits of a reading each (and a receive error with errors), each written before the
// next: what a recorder whose file cannot be used turns off at and says once.
void RecordThreeVisits(TVisitRecorder& rec, std::time_t from, bool errors) {
    for (int i = 0; i < 3; ++i) {
        rec.Begin(Start(from + i));
        rec.Reading(Reading(from + i, 1));
        if (errors) rec.Error({from + i, TErrorKind::Receive, "Receive error!"});
        rec.End(from + i);
        ASSERT_TRUE(rec.Flush(30s));
    }
}

std::vector<double> Gases(const TVisit& v) {
    std::vector<double> out;
    for (const auto& r : v.readings) out.push_back(r.reading.gas);
    return out;
}

TEST(VisitRecorder, RecordsVisitsAndEndsOneWhenTheNextBegins) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    TMessages log;
    {
        TVisitRecorder rec(file, log.Report());
        rec.Reading(Reading(kWhen, 9.99));  // no visit yet: nothing
        rec.Begin(Start(kWhen));
        rec.Reading(Reading(kWhen + 1, 0.01));
        rec.Identity("DEVICE-A");
        rec.Begin(Start(kWhen + 10, "/dev/ttyUSB1"));  // another device answered
        rec.Reading(Reading(kWhen + 11, 0.02));
        rec.Command({kWhen + 12, TCommandKind::Restart, "ReStart", true, "\r\n"});
        ASSERT_TRUE(rec.Flush(30s));
        EXPECT_NE(rec.Visit(), 0);
        EXPECT_EQ(LoadOrFail(file, rec.Visit()).start.port, "/dev/ttyUSB1");
        rec.End(kWhen + 20);
        EXPECT_EQ(rec.Visit(), 0);
        rec.Reading(Reading(kWhen + 21, 9.99));  // after the end: nothing
        EXPECT_FALSE(rec.InVisit());
    }
    EXPECT_TRUE(log.lines.empty());
    const auto list = Visits(file);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].identity, "DEVICE-A");
    EXPECT_EQ(list[1].ended, kWhen + 10);
    EXPECT_EQ(list[1].readings, 1);
    EXPECT_EQ(list[0].port, "/dev/ttyUSB1");
    EXPECT_EQ(list[0].ended, kWhen + 20);
    EXPECT_EQ(WhatWasDone(list[0]), "1 reading, restart");
}

TEST(VisitRecorder, AFileThatIsNotOursTurnsRecordingOffWithOneMessage) {
    TTempDir dir;
    dir.Write("vorlane-records.db", std::string(3000, 'x'));
    const std::string file = dir.File("vorlane-records.db");
    TMessages log;
    TVisitRecorder rec(file, log.Report());
    RecordThreeVisits(rec, kWhen, true);
    EXPECT_TRUE(rec.Off());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "Could not open the service records file " + file +
                  ": it is not a service records database (file is not a database); it is "
                  "left as it is; no service records are kept");
    EXPECT_EQ(ReadFileText(file), std::string(3000, 'x'));
}

TEST(VisitRecorder, WithoutAFileNameNothingIsRecordedOrSaid) {
    TMessages log;
    TVisitRecorder rec("", log.Report());
    rec.Begin(Start());
    rec.Reading(Reading(kWhen, 1));
    EXPECT_TRUE(rec.Flush(0ms));
    EXPECT_TRUE(rec.Off());
    EXPECT_EQ(rec.Visit(), 0);
    EXPECT_TRUE(log.lines.empty());
}

// What a visit records while another program holds the file waits and is written when it
// lets go: all of it, in order, with nothing said.
void RecordWhileHeld(TVisitRecorder& rec) {
    rec.Begin(Start(kWhen));
    rec.Identity("DEVICE-A");
    for (int i = 0; i < 20; ++i) rec.Reading(Reading(kWhen + 1 + i, i / 100.0), i == 7);
    rec.Command({kWhen + 30, TCommandKind::Calibration, "Calibration", true, "ok"});
    rec.Error({kWhen + 31, TErrorKind::Receive, "Receive error!"});
    rec.Begin(Start(kWhen + 40, "/dev/ttyUSB1"));
    rec.Reading(Reading(kWhen + 41, 5.55));
    rec.End(kWhen + 50);
}

void ExpectRecordedWhileHeld(const std::string& file) {
    const auto list = Visits(file);
    ASSERT_EQ(list.size(), 2u);
    const TVisit a = LoadOrFail(file, list[1].id), b = LoadOrFail(file, list[0].id);
    EXPECT_EQ(a.start.identity.value_or("<none>"), "DEVICE-A");
    std::vector<double> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i / 100.0);
    EXPECT_EQ(Gases(a), expected);
    ASSERT_EQ(a.readings.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(a.readings[i].testGas, i == 7) << i;
    ASSERT_EQ(a.commands.size(), 1u);
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.ended, kWhen + 40);
    EXPECT_EQ(b.start.port, "/dev/ttyUSB1");
    EXPECT_EQ(Gases(b), std::vector<double>{5.55});
    EXPECT_EQ(b.ended, kWhen + 50);
}

TEST(VisitRecorder, RecordsWaitInOrderWhileAnotherProgramHoldsTheFile) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    OpenOrFail(file).reset();
    TMessages log;
    {
        TVisitRecorder rec(file, log.Report());
        THolder holder(file);
        RecordWhileHeld(rec);
        // Held on until the writer has met the lock again and again and had to wait for it.
        EXPECT_TRUE(WaitUntil([&] { return rec.BusyTries() >= 3; }, 30s));
        EXPECT_EQ(rec.Visit(), 0) << "nothing can be in the file yet";
        holder.Release();
        EXPECT_TRUE(rec.Flush(30s));
    }
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    ExpectRecordedWhileHeld(file);
}

// The caller's side of the same: no call waits for the held file. A wall-clock bound, far
// above what a queued record costs and far below the store's own wait for a lock.
TEST(VisitRecorder, NoCallWaitsForAHeldFile) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    OpenOrFail(file).reset();
    TMessages log;
    TVisitRecorder rec(file, log.Report());
    THolder holder(file);
    const auto t0 = std::chrono::steady_clock::now();
    RecordWhileHeld(rec);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 500ms) << "the calls took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms";
    EXPECT_TRUE(WaitUntil([&] { return rec.BusyTries() >= 1; }, 30s));  // met the lock
    holder.Release();
    ASSERT_TRUE(rec.Flush(30s));
    EXPECT_TRUE(log.lines.empty());
    ExpectRecordedWhileHeld(file);
}

// The run ends and the other program never lets go: a bounded wait, then one message with
// the count; what was written before the lock is kept, nothing of the rest half-written.
TEST(VisitRecorder, ARunThatEndsWhileTheFileIsHeldSaysHowManyRecordsWereLost) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    TMessages log;
    {
        TVisitRecorder rec(file, log.Report());
        rec.Begin(Start(kWhen));
        rec.Reading(Reading(kWhen + 1, 0.01));
        ASSERT_TRUE(rec.Flush(30s));
        THolder holder(file);
        rec.Reading(Reading(kWhen + 2, 0.02));
        rec.Reading(Reading(kWhen + 3, 0.03));
        rec.End(kWhen + 4);
        EXPECT_FALSE(rec.Flush(100ms));
        EXPECT_TRUE(log.lines.empty());
        rec.Finish(300ms);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "3 service records could not be written to " + file +
                                    ": another program holds it");
        rec.Reading(Reading(kWhen + 5, 0.05));  // after the end: nothing
        EXPECT_TRUE(rec.Off());
    }
    EXPECT_EQ(log.lines.size(), 1u) << "the destructor finishes once";
    const auto list = Visits(file);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Gases(LoadOrFail(file, list[0].id)), std::vector<double>{0.01});
    EXPECT_FALSE(list[0].ended.has_value());
}

// A file that turns out damaged while recording: one message naming it, recording off for
// the rest of the run, the file not written again. The message comes on the caller's thread,
// the wake says when there is one.
TEST(VisitRecorder, ADamagedFileTurnsRecordingOffWithOneMessage) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    {
        auto store = OpenOrFail(file);
        ASSERT_TRUE(store);
        const TVisitId id = store->BeginVisit(Start(kWhen)).value;
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->AddReading(id, Reading(kWhen + i, 1)).Ok());
    }
    DamageRootPage(file, "visits");
    const std::string damaged = ReadFileText(file);

    TMessages log;
    std::atomic<int> wakes{0};
    TVisitRecorder rec(file, log.Report(), [&] { ++wakes; });
    RecordThreeVisits(rec, kWhen + 100, false);
    EXPECT_TRUE(rec.Off());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(file), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("it is damaged"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("nothing more is written to it"), std::string::npos)
        << log.lines[0];
    EXPECT_EQ(log.threads[0], std::this_thread::get_id());
    EXPECT_EQ(wakes.load(), 1);
    rec.Finish(1s);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(ReadFileText(file), damaged);
}

}  // namespace

// A gas test is begun in the visit under way; its steps and its end reach it even when the
// visit ended between them (the line went down mid-test), and none is begun without a visit.
TEST(VisitRecorder, AGasTestKeepsItsStepsAndEndAfterItsVisitEnded) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    TMessages log;
    TGasTestRecord test;
    test.started = kWhen + 1;
    test.kind = TGasTestRecordKind::Bump;
    test.settings = "zero_seconds=1";
    test.gasKind = TTestGasKind::Methane;
    test.gasConcentration = 2.5;
    test.gasLot = "L-1";
    test.gasExpiry = "2027-06";
    TVisitId visit = 0;
    {
        TVisitRecorder rec(file, log.Report());
        rec.GasTestBegan(test);  // no visit: nothing
        EXPECT_FALSE(rec.InGasTest());
        rec.Begin(Start(kWhen));
        rec.GasTestBegan(test);
        EXPECT_TRUE(rec.InGasTest());
        rec.GasTestStep({0.0, "before", "began", "bump test"});
        rec.Reading(Reading(kWhen + 2, 1.5), true);
        ASSERT_TRUE(rec.Flush(30s));
        visit = rec.Visit();
        EXPECT_EQ(rec.GasTestVisit(), visit);
        rec.End(kWhen + 3);  // the line went down
        rec.GasTestStep({2.5, "response", "failed", "the line went down"});
        TGasTestRecord end = test;
        end.ended = kWhen + 4;
        end.verdict = TVisitVerdict::Fail;
        end.reason = "the line went down during the response: gone";
        end.reached = "response";
        end.lineGone = true;
        end.zeroMean = 0.01;
        end.t50 = 2;
        rec.GasTestEnded(end);
        EXPECT_FALSE(rec.InGasTest());
        EXPECT_EQ(rec.GasTestVisit(), visit) << "kept after the visit ended";
        rec.GasTestStep({3.0, "result", "note", "after the end: nothing"});
    }
    EXPECT_TRUE(log.lines.empty());
    const TVisit v = LoadOrFail(file, visit);
    ASSERT_EQ(v.gasTests.size(), 1u);
    const TGasTestRecord& t = v.gasTests[0];
    EXPECT_EQ(t.kind, TGasTestRecordKind::Bump);
    EXPECT_EQ(t.settings, "zero_seconds=1");
    EXPECT_EQ(t.gasLot, "L-1");
    EXPECT_EQ(t.ended, kWhen + 4);
    EXPECT_EQ(t.verdict, TVisitVerdict::Fail);
    EXPECT_TRUE(t.lineGone);
    EXPECT_FALSE(t.cancelled);
    EXPECT_EQ(t.reached, "response");
    EXPECT_EQ(t.t50, 2.0);
    EXPECT_FALSE(t.t90);
    EXPECT_EQ(t.zeroMean, 0.01);
    ASSERT_EQ(t.steps.size(), 2u);
    EXPECT_EQ(t.steps[1].text, "the line went down");
    EXPECT_DOUBLE_EQ(t.steps[1].at, 2.5);
    ASSERT_EQ(v.readings.size(), 1u);
    EXPECT_TRUE(v.readings[0].testGas);
    const TReportModel m = MakeReportModel(v);
    ASSERT_FALSE(m.gasTestRows.empty());
    EXPECT_EQ(m.gasTestRows[1].second, "fail: the line went down during the response: gone");
}
