// A visit's gas tests on the workshop server: sent with the visit's records and read back
// whole, sent twice and added once, refused in another bench's visit, and a server of the
// previous version brought up to hold them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "records/recordstore.h"
#include "tests/records/recordstest.h"
#include "tests/support/process.h"
#include "tests/workshop/workshoptest.h"
#include "workshop/schema.h"
#include "workshop/sync.h"
#include "workshop/workshopreader.h"

namespace {

// Follows gas tests from a bench's records file to the PostgreSQL server and back.
// RecordVisitWithGasTests writes a visit through the record store, SyncRecords sends it and
// TWorkshopReader loads it by uuid; Dump turns both sides into text, so one comparison covers the
// tests and their steps. The remaining tests run SQL as bench roles to see which writes the server
// refuses, and upgrade a database built from the first two schema steps. The sync and the reader
// log in as bench1 through PGPASSFILE, which the fixture sets. Recorded times are offsets from
// this fixed start.
const std::time_t kStart = 1765000000;

// Every field of the tests, one line each, optional figures told from none.
std::string Dump(const std::vector<TGasTestRecord>& tests) {
    std::ostringstream o;
    // Seventeen digits tell any two doubles apart; the default six would hide a small change made
    // on the way.
    o.precision(17);
    // Writes the word none for an empty optional, so a missing figure cannot pass for a 0.
    auto opt = [&o](const std::optional<double>& v) {
        if (v)
            o << *v;
        else
            o << "none";
        o << '|';
    };
    for (const TGasTestRecord& t : tests) {
        // The enums are cast because they have no stream output of their own. The three flags run
        // together as digits: a test that was only calibrated gives 001.
        o << t.started << '|' << (t.ended ? std::to_string(*t.ended) : "none") << '|'
          << static_cast<int>(t.kind) << '|' << t.settings << '|' << static_cast<int>(t.gasKind)
          << '|' << t.gasConcentration << '|' << t.gasLot << '|' << t.gasExpiry << '|'
          << t.tolerancePercent << '|' << static_cast<int>(t.verdict) << '|' << t.reason << '|'
          << t.reached << '|' << t.cancelled << t.lineGone << t.calibrated << '|';
        opt(t.t50);
        opt(t.t90);
        opt(t.zeroMean);
        opt(t.asFound);
        opt(t.asLeft);
        o << '\n';
        // Steps are written in the order they were loaded, so the same steps in another order make
        // a different text.
        for (const TGasTestStepRecord& s : t.steps)
            o << "  " << s.at << '|' << s.step << '|' << s.outcome << '|' << s.text << '\n';
    }
    return o.str();
}

// An ended visit with a passed calibration check (every figure, a step text of odd bytes)
// and a bump test the program never finished; the visit's id.
TVisitId RecordVisitWithGasTests(TRecordStore& store) {
    TVisitStart start;
    start.identity = std::string("GS-200 v2.1");
    start.port = "/dev/ttyUSB3";
    start.bench = "rack";
    start.started = kStart;
    const auto visit = store.BeginVisit(start);
    EXPECT_TRUE(visit.Ok()) << visit.status.message;
    // Gives gas readings of 0, 0.8 and 1.6, of which the last two are marked as taken with the
    // test gas.
    for (int i = 0; i < 3; ++i) {
        TReading r;
        r.when = kStart + i;
        r.gas = 0.8 * i;
        EXPECT_TRUE(store.AddReading(visit.value, r, i > 0).Ok());
    }
    TGasTestRecord check;
    check.started = kStart;
    check.kind = TGasTestRecordKind::Check;
    check.settings = "zero_seconds=10 zero_band=0.1 response_limit=45";
    check.gasKind = TTestGasKind::Methane;
    check.gasConcentration = 2.5;
    // The literal is split because a hex escape takes every hex digit that follows: joined, the
    // last two pieces would be read as the single byte 0x17 instead of 0x01 and the character 7.
    check.gasLot =
        "L-\xc3\xa9\x01"
        "7";
    check.gasExpiry = "2027-06";
    check.tolerancePercent = 7.5;
    // The test is begun without its outcome; the id returned here ties the steps and the end to
    // it.
    const auto first = store.BeginGasTest(visit.value, check);
    EXPECT_TRUE(first.Ok()) << first.status.message;
    // The time 12.001 needs whole milliseconds to survive, which is how the server's at_ms column
    // counts. The third text holds a byte that is not valid UTF-8 and a zero byte, neither of
    // which a PostgreSQL text value can hold as it stands. Its length of 21 is given because the
    // string would otherwise end at the zero byte, after 13.
    const TGasTestStepRecord steps[] = {
        {0, "before", "began", "zero check: 10 s in clean air"},
        {10.25, "before", "passed", "zero 0.02 %"},
        {12.001, "gas", "note", std::string("gas detected\xff\x00 at \xe2\x82\xac", 21)},
        {40.5, "response", "passed", "reads 2.31 % CH4 against 2.50 %: -7.6 %, within 10 %"},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(store.AddGasTestStep(first.value, s).Ok());
        // EndGasTest is handed these steps again within the record; the first test below still
        // expects four of them, not eight.
        check.steps.push_back(s);
    }
    check.ended = kStart + 60;
    check.verdict = TVisitVerdict::Pass;
    check.reason = "reads 2.31 % CH4 against 2.50 %: -7.6 %, within 10 %";
    check.reached = "result";
    check.calibrated = true;
    // Values such as 7.3 and 0.02 have no exact binary form, so a conversion that rounds them
    // shows up in Dump.
    check.t50 = 7.3;
    check.t90 = 21.125;
    check.zeroMean = 0.02;
    check.asFound = 2.12;
    check.asLeft = 2.31;
    EXPECT_TRUE(store.EndGasTest(first.value, check).Ok());

    // No EndGasTest follows for this one, so its end and its figures stay empty and the sync has
    // to carry empty values too.
    TGasTestRecord bump;
    bump.started = kStart + 70;
    bump.kind = TGasTestRecordKind::Bump;
    bump.gasKind = TTestGasKind::Methane;
    bump.gasConcentration = 2.5;
    const auto second = store.BeginGasTest(visit.value, bump);
    EXPECT_TRUE(second.Ok()) << second.status.message;
    EXPECT_TRUE(store.AddGasTestStep(second.value, {0.5, "before", "began", ""}).Ok());
    // The visit ends with the bump test still open, and this must not give the test an end.
    EXPECT_TRUE(store.EndVisit(visit.value, kStart + 100).Ok());
    return visit.value;
}

class GasTestSync : public WorkshopTest {
protected:
    void SetUp() override {
        WorkshopTest::SetUp();
        // A skip or a failed ASSERT in the base SetUp returns from that function only, so it has
        // to be checked here before a server is used.
        if (IsSkipped() || HasFatalFailure()) return;
        bench1 = Bench("bench1");
        ::setenv("PGPASSFILE", PassFile("bench1").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PGPASSFILE"); }
    std::string bench1;
};

TEST_F(GasTestSync, AVisitsGasTestsArriveWholeAndTwiceAddsNothing) {
    const std::string file = dir.Path() + "/bench1.vorlane";
    const std::string copy = dir.Path() + "/bench1-copy.vorlane";
    TVisit local;
    {
        // The store lives only to the end of this block, so the file is closed before it is copied
        // and synced.
        auto store = recordstest::OpenOrFail(file);
        ASSERT_TRUE(store);
        const TVisitId id = RecordVisitWithGasTests(*store);
        auto loaded = store->LoadVisit(id);
        ASSERT_TRUE(loaded.Ok()) << loaded.status.message;
        local = loaded.value;
    }
    ASSERT_EQ(local.gasTests.size(), 2u);
    ASSERT_EQ(local.gasTests[0].steps.size(), 4u);
    // The same visits, the same row ids: a second bench file that sends them all again.
    std::filesystem::copy_file(file, copy);

    const TSyncResult r = SyncRecords(bench1, file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 1);
    EXPECT_EQ(r.recordsSent, 3 + 2 + 5);  // readings, tests, steps

    TServerStatus s;
    auto reader = TWorkshopReader::Open(bench1, s);
    ASSERT_TRUE(reader) << s.message;
    // Looked up by uuid, because the local id has meaning only within the bench's own file.
    auto remote = reader->LoadVisit(local.uuid);
    ASSERT_TRUE(remote.Ok()) << remote.status.message;
    EXPECT_EQ(Dump(remote.value.gasTests), Dump(local.gasTests));
    ASSERT_EQ(remote.value.gasTests.size(), 2u);
    // Compared with what the local file gives back rather than with the literal, so it is the trip
    // through the server that is judged.
    EXPECT_EQ(remote.value.gasTests[0].steps[2].text, local.gasTests[0].steps[2].text);
    EXPECT_EQ(remote.value.gasTests[0].gasLot,
              "L-\xc3\xa9\x01"
              "7");
    EXPECT_FALSE(remote.value.gasTests[1].ended);
    EXPECT_FALSE(remote.value.gasTests[1].t50);

    // The copy was made before the first sync and so knows nothing of it: the visit counts as sent
    // again, yet the row counts on the server stay at 2 and 5.
    const TSyncResult again = SyncRecords(bench1, copy);
    ASSERT_TRUE(again.status.Ok()) << again.status.message;
    EXPECT_EQ(again.visitsSent, 1);
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.gas_tests"), "2");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.gas_test_steps"), "5");
    remote = reader->LoadVisit(local.uuid);
    ASSERT_TRUE(remote.Ok()) << remote.status.message;
    EXPECT_EQ(Dump(remote.value.gasTests), Dump(local.gasTests));
}

TEST_F(GasTestSync, ABenchAddsGasTestsToItsOwnVisitsOnly) {
    // The fixture has already made bench1; only the second bench is added here.
    Bench("bench2");
    TPsqlResult r = AsBench("bench1", InsertVisit(kVisit1, "bench1"));
    ASSERT_EQ(r.code, 0) << r.err;
    r = AsBench("bench2", InsertVisit(kVisit2, "bench2"));
    ASSERT_EQ(r.code, 0) << r.err;
    // No verdict is given, so the column takes its default, which the query near the end reads
    // back as 0.
    auto addTest = [](const char* visit, int rowId) {
        return std::string(
                   "INSERT INTO vorlane.gas_tests (visit, row_id, started, kind, "
                   "gas_kind, gas_concentration, tolerance_percent) VALUES ('") +
               visit + "', " + std::to_string(rowId) + ", 1, 0, 1, 2.5, 10)";
    };
    // The row id is 1 for every step: both visits get a step with that id, so a row id need only
    // be unique within its visit.
    auto addStep = [](const char* visit, int testId) {
        return std::string(
                   "INSERT INTO vorlane.gas_test_steps (visit, row_id, test, at_ms, "
                   "step, outcome) VALUES ('") +
               visit + "', 1, " + std::to_string(testId) + ", 0, 'before', 'began')";
    };
    // bench2's test exists before bench1 tries to add a step to it, so the refusal cannot be put
    // down to a missing test.
    r = AsBench("bench2", addTest(kVisit2, 1) + ";" + addStep(kVisit2, 1));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string other = std::string(" WHERE visit = '") + kVisit2 + "'";
    // Two different barriers are expected. Benches may insert, so a row for another's visit is
    // stopped by the row policy. Changing and deleting are not granted at all, and PostgreSQL
    // checks that before it looks at rows: bench1's update of its own test is refused although it
    // has no test yet.
    const struct {
        const char* what;
        std::string sql;
        const char* refusal;
    } cases[] = {
        {"a gas test in another bench's visit", addTest(kVisit2, 2), "row-level security"},
        {"a step in another bench's test", addStep(kVisit2, 1), "row-level security"},
        {"another bench's test changed", "UPDATE vorlane.gas_tests SET verdict = 2" + other,
         "permission denied"},
        {"another bench's step changed", "UPDATE vorlane.gas_test_steps SET text = ''" + other,
         "permission denied"},
        {"its own test changed",
         std::string("UPDATE vorlane.gas_tests SET verdict = 1 WHERE visit = '") + kVisit1 + "'",
         "permission denied"},
        {"the tests deleted", "DELETE FROM vorlane.gas_tests", "permission denied"},
        {"the steps deleted", "DELETE FROM vorlane.gas_test_steps", "permission denied"},
    };
    for (const auto& c : cases) {
        const TPsqlResult got = AsBench("bench1", c.sql);
        EXPECT_NE(got.code, 0) << c.what << ": the server took " << c.sql;
        EXPECT_NE(got.err.find(c.refusal), std::string::npos) << c.what << ": " << got.err;
    }
    // Its own visit takes them; every bench reads every bench's.
    r = AsBench("bench1", addTest(kVisit1, 1) + ";" + addStep(kVisit1, 1));
    EXPECT_EQ(r.code, 0) << r.err;
    r = AsBench("bench1", "SELECT count(*) FROM vorlane.gas_tests");
    EXPECT_EQ(r.out, "2");
    // Each visit holds just its row 1 with verdict 0, so neither the refused second test nor a
    // refused update left a trace.
    EXPECT_EQ(Admin("SELECT string_agg(visit || ':' || row_id || ':' || verdict, ',' ORDER BY "
                    "visit) FROM vorlane.gas_tests"),
              std::string(kVisit1) + ":1:0," + kVisit2 + ":1:0");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.gas_test_steps"), "2");
}

// The previous version's server, with a visit and its readings, brought up in place.
TEST_F(WorkshopTest, AServerOfTheSecondVersionIsUpgradedToHoldGasTests) {
    // The fixture's database and connection are replaced by new ones, so that the old schema can
    // be built from nothing.
    db = pg->NewDatabase("second");
    TServerStatus s;
    admin = TWorkshopDb::Connect(pg->AdminConninfo(db), s);
    ASSERT_TRUE(admin) << s.message;
    ASSERT_TRUE(admin->RunScript("CREATE SCHEMA vorlane;").Ok());
    // Steps 0 and 1 of the list make up version 2; the later ones are left for InitWorkshop to
    // run.
    for (int v = 0; v < 2; ++v) {
        s = admin->RunScript(WorkshopSchemaSteps()[static_cast<std::size_t>(v)]);
        ASSERT_TRUE(s.Ok()) << s.message;
    }
    // The version is set by hand, since running the steps directly goes round InitWorkshop. The
    // visit names bench1 as its role, which is what later lets that bench add to it.
    Admin(
        "UPDATE vorlane.schema_version SET version = 2;"
        "INSERT INTO vorlane.visits (uuid, local_id, bench, bench_role, started, ended) VALUES "
        "('11111111-1111-4111-8111-111111111111', 1, 'bench1', 'bench1', 10, 20);"
        "INSERT INTO vorlane.readings (visit, row_id, at, gas, lpg, temperature, battery) "
        "VALUES ('11111111-1111-4111-8111-111111111111', 1, 10, 0.5, false, 20, 3.7)");
    // Makes sure the upgrade really starts from version 2; otherwise the checks after it would
    // prove nothing.
    ASSERT_EQ(Admin("SELECT max(version) FROM vorlane.schema_version"), "2");

    std::vector<std::string> said;
    s = InitWorkshop(*admin, said);
    ASSERT_TRUE(s.Ok()) << s.message;
    ASSERT_EQ(said.size(), 1u);
    // The target version is asked of the program, so this line still holds when more schema steps
    // are added.
    EXPECT_EQ(said[0], "the workshop's records brought from version 2 to " +
                           std::to_string(WorkshopSchemaVersion()));
    EXPECT_TRUE(admin->CheckSchema().Ok());
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "1");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.readings"), "1");

    // The bench's visit on it takes its gas tests; another bench cannot add to it.
    Bench("bench1");
    Bench("bench2");
    // Both benches run this same statement, so only the role differs. bench2 goes first: after
    // bench1 had added row 7, a refusal could also come from the duplicate.
    const std::string add =
        "INSERT INTO vorlane.gas_tests (visit, row_id, started, kind, gas_kind, "
        "gas_concentration, tolerance_percent) VALUES ('11111111-1111-4111-8111-111111111111', "
        "7, 11, 1, 1, 2.5, 10)";
    TPsqlResult r = AsBench("bench2", add);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("row-level security"), std::string::npos) << r.err;
    r = AsBench("bench1", add);
    EXPECT_EQ(r.code, 0) << r.err;
    // The single row is bench1's; the refused attempt added nothing.
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.gas_tests"), "1");
}

}  // namespace
