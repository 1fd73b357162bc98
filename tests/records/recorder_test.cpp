// The session's recorder: visits begun and ended, and a store that fails reported once while
// the program goes on: off for good when the file is not ours, resuming by itself after a
// lock, a visit whose start could not be written begun with its next record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/recorder.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

struct TMessages {
    std::vector<std::string> lines;
    TVisitRecorder::TReport Report() {
        return [this](const std::string& m) { lines.push_back(m); };
    }
};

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
        rec.End(kWhen + 20);
        rec.Reading(Reading(kWhen + 21, 9.99));  // after the end: nothing
        EXPECT_FALSE(rec.InVisit());
    }
    EXPECT_TRUE(log.lines.empty());
    auto store = OpenOrFail(file, {TStoreAccess::Read});
    ASSERT_TRUE(store);
    const auto list = store->ListVisits().value;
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
    for (int i = 0; i < 3; ++i) {
        rec.Begin(Start(kWhen + i));
        rec.Reading(Reading(kWhen + i, 1));
        rec.Error({kWhen + i, TErrorKind::Receive, "Receive error!"});
        rec.End(kWhen + i);
    }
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
    EXPECT_TRUE(rec.Off());
    EXPECT_EQ(rec.Store(), nullptr);
    EXPECT_TRUE(log.lines.empty());
}

// Another program holds the lock: the records meanwhile are lost with one message, the
// visit's start is made with the first record after, and those records are kept.
TEST(VisitRecorder, ALockIsReportedOnceAndRecordingResumes) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    OpenOrFail(file).reset();
    TMessages log;
    TVisitRecorder rec(file, log.Report(), {TStoreAccess::Record, 100});
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    rec.Begin(Start());
    rec.Reading(Reading(kWhen + 1, 0.00));
    rec.Reading(Reading(kWhen + 2, 0.00));
    EXPECT_TRUE(rec.InVisit());
    EXPECT_EQ(rec.Visit(), 0);
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    rec.Reading(Reading(kWhen + 3, 0.00));
    rec.Reading(Reading(kWhen + 4, 0.01));
    rec.End(kWhen + 5);

    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(file + ": another program has kept it locked"), std::string::npos)
        << log.lines[0];
    EXPECT_FALSE(rec.Off());
    const auto list = rec.Store()->ListVisits().value;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].started, kWhen);
    EXPECT_EQ(list[0].readings, 2);
    EXPECT_EQ(list[0].ended, kWhen + 5);
}

}  // namespace
