// The report model: as found and as left, the readings with the test gas against its
// concentration and tolerance, the configuration before and after, the summary line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/reportmodel.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

// kBlock with zgo 320 and a preheat time of 45, its CRC made afresh.
TConfigBlock ChangeBlock(TConfigBlock b) {
    // The zero gas offset takes two bytes, high byte first: 0x01, 0x40 is 1 * 256 + 64 = 320. The
    // preheat time is the single byte after it.
    b[0] = 0x01, b[1] = 0x40, b[2] = 45;
    // Has to come after the edits above: byte 15 is the check byte over the block, and the tests
    // below expect a block made here to pass its CRC.
    b[15] = CalcCrc(b);
    return b;
}

// Builds a visit from readings alone. Each pair is a gas value and its test gas mark, and `lpg`
// applies to the whole list. The notes stay at their defaults, so a caller that wants a comparison
// must set the test gas itself.
TVisit VisitWith(std::vector<std::pair<double, bool>> gasAndMark, bool lpg = false) {
    TVisit v;
    std::time_t t = kWhen;
    // Readings are one second apart in the order given, so list order and time order agree.
    for (auto [gas, marked] : gasAndMark) v.readings.push_back({Reading(t++, gas, lpg), marked});
    return v;
}

// The first and last readings count whether marked or not; an empty visit has neither, and its
// summary says so instead of showing a zero.
TEST(ReportModel, AsFoundIsTheFirstAndAsLeftTheLastReading) {
    const TReportModel none = MakeReportModel(TVisit{});
    EXPECT_FALSE(none.asFound);
    EXPECT_FALSE(none.asLeft);
    EXPECT_EQ(none.summary, "No valid reading; verdict: not given");

    // The highest and only marked reading sits in the middle, so picking by value or by mark would
    // give 2.40 instead of 0.12 and 0.05. The mark alone adds no test gas part to the summary,
    // because the notes name no gas.
    const TReportModel m = MakeReportModel(VisitWith({{0.12, false}, {2.40, true}, {0.05, false}}));
    // Both are optional and dereferenced below, so the test has to stop here if either is empty.
    ASSERT_TRUE(m.asFound && m.asLeft);
    EXPECT_DOUBLE_EQ(m.asFound->gas, 0.12);
    EXPECT_DOUBLE_EQ(m.asLeft->gas, 0.05);
    EXPECT_EQ(m.summary, "As found 0.12 % CH4, as left 0.05 % CH4; verdict: not given");
}

// 2.50 % methane, default tolerance 10 % of it (0.25): the edges count as within, a reading
// of the other gas never does, unmarked readings are not compared.
TEST(ReportModel, MarkedReadingsAreComparedWithTheTestGas) {
    // The edges are 2.5 - 0.25 = 2.25 and 2.5 + 0.25 = 2.75, so 2.24 and 2.76 fall just outside.
    // The LPG reading has exactly the right value and fails on its gas alone; -2.50 shows that the
    // sign counts.
    struct Case {
        double gas;
        bool lpg;
        bool within;
    } cases[] = {
        {2.50, false, true},  {2.75, false, true}, {2.25, false, true},   {2.76, false, false},
        {2.24, false, false}, {2.50, true, false}, {-2.50, false, false},
    };
    // An unmarked reading ahead of the cases shifts them by one in the visit's list, which the
    // index check below relies on.
    TVisit v = VisitWith({{0.10, false}});
    // These readings all carry the time kWhen, so the as found and as left values expected below
    // follow from position in the list.
    for (auto& c : cases) v.readings.push_back({Reading(kWhen, c.gas, c.lpg), true});
    // Unmarked, so it is left out of the seven checks, yet as the last reading it is still the as
    // left value.
    v.readings.push_back({Reading(kWhen, 9.99), false});
    v.notes.gasKind = TTestGasKind::Methane;
    v.notes.gasConcentration = 2.5;
    const TReportModel m = MakeReportModel(v);
    ASSERT_TRUE(m.hasTestGas);
    EXPECT_DOUBLE_EQ(m.tolerance, 0.25);
    // The loop below indexes `checks` by case, so a different count must end the test here.
    ASSERT_EQ(m.checks.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // `index` is the reading's position in the visit, not in `checks`: the first check belongs
        // to reading 1, because reading 0 is unmarked.
        EXPECT_EQ(m.checks[i].index, i + 1);
        EXPECT_EQ(m.checks[i].within, cases[i].within) << cases[i].gas;
        // The difference is signed, reading minus concentration: 2.24 gives -0.26 and -2.50 gives
        // -5.00. The LPG reading has a difference of 0 and is still not within, so `within` cannot
        // be derived from this figure alone.
        EXPECT_NEAR(m.checks[i].difference, cases[i].gas - 2.5, 1e-9);
    }
    // Within are 2.50, 2.75 and 2.25; outside are 2.76, 2.24, the LPG reading and -2.50.
    EXPECT_EQ(m.within, 3);
    EXPECT_EQ(m.outside, 4);
    EXPECT_EQ(m.summary,
              "As found 0.10 % CH4, as left 9.99 % CH4; 3 of 7 readings with the test gas "
              "(2.50 % CH4) within \u00B10.25 %; verdict: not given");

    // The same visit with a tighter tolerance: 2.75 and 2.25 are 0.25 off and drop out, and the
    // LPG reading of 2.50 still does not count.
    v.notes.tolerancePercent = 1;  // 0.025: only the exact reading
    EXPECT_EQ(MakeReportModel(v).within, 1);
}

// A comparison needs a gas kind and a concentration in the notes; a marked reading does not bring
// one about by itself.
TEST(ReportModel, WithoutATestGasNothingIsCompared) {
    TVisit v = VisitWith({{2.5, true}});
    EXPECT_FALSE(MakeReportModel(v).hasTestGas);
    EXPECT_TRUE(MakeReportModel(v).checks.empty());
    v.notes.gasKind = TTestGasKind::Lpg;  // a kind without a concentration
    EXPECT_FALSE(MakeReportModel(v).hasTestGas);
    // With both given the comparison starts. The default 10 % of 1.00 is the 0.10 in the summary,
    // and the methane reading of 2.50 is outside it, being the other gas as well.
    v.notes.gasConcentration = 1.0;
    v.notes.verdict = TVisitVerdict::Fail;
    EXPECT_EQ(MakeReportModel(v).summary,
              "As found 2.50 % CH4, as left 2.50 % CH4; 0 of 1 reading with the test gas "
              "(1.00 % LPG) within \u00B10.10 %; verdict: fail");
}

// The rows pair each field of the block read with the same field of the block written, in a fixed
// order that the joined string below checks too.
TEST(ReportModel, ConfigurationBeforeAndAfterByField) {
    TConfigBlock after = ChangeBlock(kBlock);
    TVisit v;
    v.configReads.push_back({kWhen, kBlock, TConfigVerdict::Ok});
    v.configWrites.push_back({kWhen + 1, kBlock, after, TConfigVerdict::Ok});
    v.commands.push_back({kWhen + 2, TCommandKind::Restart, "ReStart", false, ""});
    const TReportModel m = MakeReportModel(v);
    // Checked before the loop, so a missing or extra row is reported as a count and not only as a
    // long string mismatch.
    ASSERT_EQ(m.configRows.size(), 7u);
    std::string rows;
    // Dereferencing `before` and `after` relies on this visit having both a read and a successful
    // write. A star marks a changed row.
    for (const auto& r : m.configRows)
        rows += std::string(r.label) + "=" + std::to_string(*r.before) + ">" +
                std::to_string(*r.after) + (r.changed ? "*" : "") + ";";
    EXPECT_EQ(rows,
              "Zero gas offset ADC=300>320*;Low battery ADC=600>600;PreHeat time  0-255s=30>45*;"
              "Zero temperature ADC=400>400;Battery div values=10>10;"
              "Temperature div value=20>20;OnPower CALibration=1>1;");
    EXPECT_TRUE(m.beforeCrcOk);
    EXPECT_TRUE(m.afterCrcOk);
    // The restart above was recorded with `answered` false.
    EXPECT_EQ(m.commandsUnanswered, 1);
    // The two changed fields are the starred rows above. The zero gas offset counts once although
    // two of its bytes changed.
    EXPECT_EQ(m.summary,
              "No valid reading; configuration written (2 fields changed); 1 command not "
              "answered; verdict: not given");

    // A read whose CRC did not match is still the block before; a failed write is reported,
    // and the device still holds the block read.
    TVisit bad;
    // Inverting the check byte is certain to break the CRC while leaving the seven fields as they
    // were.
    TConfigBlock damaged = kBlock;
    damaged[15] ^= 0xFF;
    bad.configReads.push_back({kWhen, damaged, TConfigVerdict::CrcMismatch});
    // This write has no block before it and ended in a short reply, so its `after` must not be
    // taken as what the device holds.
    bad.configWrites.push_back({kWhen + 1, std::nullopt, after, TConfigVerdict::ShortReply});
    const TReportModel b = MakeReportModel(bad);
    EXPECT_FALSE(b.beforeCrcOk);
    EXPECT_EQ(b.beforeVerdict, TConfigVerdict::CrcMismatch);
    // As left falls back to the block read, together with that read's verdict. Before and after
    // are then the same block, which is why the summary counts 0 fields changed.
    EXPECT_EQ(b.configAfter, damaged);
    EXPECT_EQ(b.afterVerdict, TConfigVerdict::CrcMismatch);
    EXPECT_NE(b.summary.find("configuration written (0 fields changed, no or short reply)"),
              std::string::npos)
        << b.summary;
}

// As left is what the device holds: the last block read back or written with success,
// whichever came later; a failed or refused write's block never.
TEST(ReportModel, AsLeftIsWhatTheDeviceHolds) {
    // Three distinct blocks, so a wrong choice shows up as a different block: `b` differs from `a`
    // in two fields, and `c` differs from `b` in one more.
    const TConfigBlock a = kBlock, b = ChangeBlock(kBlock);
    TConfigBlock c = b;
    c[4] = 0x20;  // lbo changed as well
    // `c` was copied with the check byte of `b`, which no longer fits after the change to byte 4.
    c[15] = CalcCrc(c);
    using V = TConfigVerdict;
    // `at` is in seconds after kWhen, here and in Write, and decides which record came later.
    struct Read {
        std::time_t at;
        TConfigBlock block;
        V verdict;
    };
    struct Write {
        std::time_t at;
        TConfigBlock before, after;
        V verdict;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::vector<Write> writes;
        // Empty when no read or successful write tells what the device holds; the verdict is then
        // empty too.
        std::optional<TConfigBlock> asLeft;
        std::optional<V> verdict;
    } cases[] = {
        {"nothing", {}, {}, std::nullopt, std::nullopt},
        {"a read only", {{0, a, V::Ok}}, {}, a, V::Ok},
        {"a write taken", {{0, a, V::Ok}}, {{1, a, b, V::Ok}}, b, V::Ok},
        {"a write with no reply", {{0, a, V::Ok}}, {{1, a, b, V::ShortReply}}, a, V::Ok},
        {"a write refused", {{0, a, V::Ok}}, {{1, a, b, V::Refused}}, a, V::Ok},
        {"a write taken, a later one failed",
         {{0, a, V::Ok}},
         {{1, a, b, V::Ok}, {2, b, c, V::ShortReply}},
         b,
         V::Ok},
        {"read back after the write", {{0, a, V::Ok}, {2, b, V::Ok}}, {{1, a, b, V::Ok}}, b, V::Ok},
        {"read back showing another block",
         {{0, a, V::Ok}, {2, c, V::Ok}},
         {{1, a, b, V::Ok}},
         c,
         V::Ok},
        {"a short read back changes nothing",
         {{0, a, V::Ok}, {2, c, V::ShortReply}},
         {{1, a, b, V::Ok}},
         b,
         V::Ok},
        {"read, write and read back in one second",
         {{0, a, V::Ok}, {0, b, V::Ok}},
         {{0, a, b, V::Ok}},
         b,
         V::Ok},
        {"read and write in one second, no read back",
         {{0, a, V::Ok}},
         {{0, a, c, V::Ok}},
         c,
         V::Ok},
        {"a failed write, then a read",
         {{2, a, V::CrcMismatch}},
         {{1, a, b, V::ShortReply}},
         a,
         V::CrcMismatch},
        {"only a failed write", {}, {{1, a, b, V::ShortReply}}, std::nullopt, std::nullopt},
    };
    for (const auto& c0 : cases) {
        TVisit v;
        // Reads and writes go into separate lists with only a time to relate them. Within one
        // second a successful write wins over a read here: `a` read and `c` written at 0 leaves
        // `c`.
        for (const auto& r : c0.reads) v.configReads.push_back({kWhen + r.at, r.block, r.verdict});
        for (const auto& w : c0.writes)
            v.configWrites.push_back({kWhen + w.at, w.before, w.after, w.verdict});
        const TReportModel m = MakeReportModel(v);
        EXPECT_EQ(m.configAfter, c0.asLeft) << c0.name;
        // The verdict belongs to the block chosen: a read with a CRC mismatch still counts as what
        // the device holds and brings its mismatch along, whereas a short read is passed over.
        EXPECT_EQ(m.afterVerdict, c0.verdict) << c0.name;
    }
}

// Recorded in one second, the store's own order decides: a read back that still shows the
// old block (the device acknowledged the write and kept what it had) is what it holds; the
// read back of the written block is the written block.
TEST(ReportModel, AsLeftInOneSecondFollowsTheOrderRecorded) {
    const TConfigBlock a = kBlock, b = ChangeBlock(kBlock);
    struct Case {
        const char* name;
        TConfigBlock readBack;
    } cases[] = {
        {"the device kept its old block", a},
        {"the device took the write", b},
    };
    for (const Case& c : cases) {
        // A new folder for each case gives a new file, so the visit gets number 1 again and
        // nothing from the case before is in it.
        TTempDir dir;
        const std::string file = dir.File("vorlane-records.db");
        {
            // The store lives only in this inner block, so it is closed before the file is opened
            // again for loading.
            auto store = OpenOrFail(file);
            ASSERT_TRUE(store);
            const TVisitId id = store->BeginVisit(Start()).value;
            // The order of these three calls is what is tested. They share the time kWhen, so only
            // the order of recording can tell the read back from the first read.
            ASSERT_TRUE(store->AddConfigRead(id, {kWhen, a, TConfigVerdict::Ok}).Ok());
            ASSERT_TRUE(store->AddConfigWrite(id, {kWhen, a, b, TConfigVerdict::Ok}).Ok());
            ASSERT_TRUE(store->AddConfigRead(id, {kWhen, c.readBack, TConfigVerdict::Ok}).Ok());
        }
        const TReportModel m = MakeReportModel(LoadOrFail(file, 1));
        // The block before stays the first read, even when a later read shows another block.
        EXPECT_EQ(m.configBefore, a) << c.name;
        EXPECT_EQ(m.configAfter, c.readBack) << c.name;
        EXPECT_EQ(m.afterVerdict, TConfigVerdict::Ok) << c.name;
    }
}

// Gas and battery figures have two decimals, temperatures one, and the sign is kept.
TEST(ReportModel, TextsUseAPointAndTheDialogsNames) {
    EXPECT_EQ(GasText(1.25, false), "1.25 % CH4");
    EXPECT_EQ(GasText(-0.5, true), "-0.50 % LPG");
    EXPECT_EQ(TemperatureText(-17.5), "-17.5 \u00B0C");
    EXPECT_EQ(BatteryText(3.7), "3.70 V");
    EXPECT_STREQ(ConfigFieldLabel(TConfigField::Auto), "OnPower CALibration");
}

}  // namespace

namespace {

// When the report says the device is next due: its latest pass (this visit's or a later one of
// the device's), the device's own interval over the visit's, the visit's over the default.
TEST(ReportModel, TheNextDueDateFromTheLatestPassAndTheInterval) {
    constexpr std::time_t kDay = kSecondsPerDay;
    // The visit starts at kWhen, which is also its pass date if the verdict is Pass. An interval
    // of 0 means that it has none of its own.
    auto visit = [](TVisitVerdict verdict, int intervalDays) {
        TVisit v;
        v.start.started = kWhen;
        v.notes.verdict = verdict;
        v.notes.intervalDays = intervalDays;
        return v;
    };
    // Returned as an optional so that it fits the case table, where std::nullopt stands for a
    // visit without device facts.
    auto device = [](std::optional<std::time_t> lastPass, int intervalDays) {
        TDeviceFacts d;
        d.serial = "SN-1";
        d.lastPass = lastPass;
        d.intervalDays = intervalDays;
        return std::optional<TDeviceFacts>(d);
    };
    struct Case {
        const char* what;
        TVisit visit;
        std::optional<TDeviceFacts> device;
        int defaultDays;
        std::optional<std::time_t> lastPass;
        int intervalDays;
    };
    // Two cases traced: a pass 30 days before kWhen with the 365 day default is due 335 days after
    // kWhen; a pass 200 days after it with 180 days is due 380 days after.
    const Case cases[] = {
        {"passed, alone, the default", visit(TVisitVerdict::Pass, 0), std::nullopt, 180, kWhen,
         180},
        {"passed, its own interval", visit(TVisitVerdict::Pass, 90), std::nullopt, 180, kWhen, 90},
        {"failed, alone: never passed", visit(TVisitVerdict::Fail, 0), std::nullopt, 180,
         std::nullopt, 180},
        {"no verdict, an earlier pass of the device", visit(TVisitVerdict::None, 0),
         device(kWhen - 30 * kDay, 0), 365, kWhen - 30 * kDay, 365},
        {"passed, a later pass of the device", visit(TVisitVerdict::Pass, 0),
         device(kWhen + 200 * kDay, 0), 180, kWhen + 200 * kDay, 180},
        {"passed, the device's earlier pass is older", visit(TVisitVerdict::Pass, 0),
         device(kWhen - 400 * kDay, 0), 180, kWhen, 180},
        {"the device's interval over the visit's", visit(TVisitVerdict::Pass, 90),
         device(kWhen, 30), 180, kWhen, 30},
        {"a default below a day is a day", visit(TVisitVerdict::Pass, 0), std::nullopt, 0, kWhen,
         1},
    };
    for (const Case& c : cases) {
        const TNextDue d = NextDue(c.visit, c.device, c.defaultDays);
        EXPECT_EQ(d.lastPass, c.lastPass) << c.what;
        EXPECT_EQ(d.intervalDays, c.intervalDays) << c.what;
        // Without a pass there is no date to count from, so `due` stays empty although the
        // interval is still given.
        if (c.lastPass)
            EXPECT_EQ(d.due, *c.lastPass + c.intervalDays * kDay) << c.what;
        else
            EXPECT_FALSE(d.due) << c.what;
    }
}

// The store's facts of one device, by its serial with or without spaces around it.
TEST(ReportModel, TheDevicesFactsByItsSerial) {
    TTempDir dir;
    auto store = OpenOrFail(dir.File("r.db"));
    ASSERT_TRUE(store);
    // " SN-1" must join "SN-1" as one device, SN-2 must stay apart, and the empty label makes a
    // visit that belongs to no device.
    for (const char* label : {"SN-1", " SN-1", "SN-2", ""}) {
        // The visits share one start time, so the later of the two for SN-1 is the one recorded
        // second.
        TVisitStart s = Start(kWhen);
        s.label = label;
        const TVisitId v = store->BeginVisit(s).value;
        TVisitNotes n;
        n.label = label;
        n.verdict = TVisitVerdict::Pass;
        ASSERT_TRUE(store->UpdateVisitNotes(v, n).Ok());
    }
    const auto one = store->DeviceFactsOf(" SN-1\t");
    ASSERT_TRUE(one.Ok()) << one.status.message;
    // The lookup can succeed and still find no device, so the value is checked apart from the
    // status before it is dereferenced.
    ASSERT_TRUE(one.value);
    EXPECT_EQ(one.value->serial, "SN-1");
    EXPECT_EQ(one.value->lastPass, kWhen);
    EXPECT_EQ(one.value->certificate, "bench-7-000002");  // the later visit of the two
    EXPECT_FALSE(store->DeviceFactsOf("SN-3").value);
    // Blank once its spaces are removed. A visit with an empty label is in the store, but it must
    // not turn up as a device.
    EXPECT_FALSE(store->DeviceFactsOf("  ").value);
}

}  // namespace

// The report's gas test block: the visit's last test, its figures and how it ended.
TEST(ReportModel, TheLastGasTestsFiguresAndHowItEnded) {
    // The common start of the cases: a check that has its gas but no end, verdict or figures. Each
    // case changes a copy of it.
    TGasTestRecord t;
    t.kind = TGasTestRecordKind::Check;
    t.gasKind = TTestGasKind::Methane;
    t.gasConcentration = 2.5;
    t.gasLot = "L-1";
    t.gasExpiry = "2027-06";
    struct Case {
        const char* name;
        std::function<void(TGasTestRecord&)> set;
        std::vector<std::pair<std::string, std::string>> rows;
    };
    // The first row is the same throughout, since no case touches the gas or the tolerance. The
    // 10.0 % is the record's default, as it is not set above.
    const std::string what =
        "calibration check with 2.50 % CH4, lot L-1, expires 2027-06, tolerance \u00B110.0 %";
    // Figures that were not measured show as "-". The step reached is added in brackets when the
    // test was cut short, but not when it completed. A reason is shown even without a verdict, as
    // "none: " and the reason.
    const std::vector<Case> cases = {
        {"not finished", [](TGasTestRecord&) {},
         {{"Test", what}, {"Proposed verdict", "none"}, {"Ended", "not finished"},
          {"T50 / T90", "- / -"}, {"Zero", "-"}, {"As found / as left", "- / -"}}},
        {"calibrated pass",
         [](TGasTestRecord& x) {
             x.ended = kWhen;
             x.verdict = TVisitVerdict::Pass;
             x.reason = "calibrated: reads 2.48 %";
             x.reached = "result";
             x.t50 = 4;
             x.t90 = 11.3;
             x.zeroMean = 0.01;
             x.asFound = 2.0;
             x.asLeft = 2.48;
             x.calibrated = true;
         },
         {{"Test", what}, {"Proposed verdict", "pass: calibrated: reads 2.48 %"},
          {"Ended", "completed"}, {"T50 / T90", "4.0 s / 11.3 s"}, {"Zero", "0.01 % CH4"},
          {"As found / as left", "2.00 % CH4 / 2.48 % CH4 (calibrated)"}}},
        {"line gone",
         [](TGasTestRecord& x) {
             x.ended = kWhen;
             x.verdict = TVisitVerdict::Fail;
             x.reason = "the line went down during the response: its port closed";
             x.reached = "response";
             x.lineGone = true;
         },
         {{"Test", what},
          {"Proposed verdict", "fail: the line went down during the response: its port closed"},
          {"Ended", "the line went down (response)"}, {"T50 / T90", "- / -"}, {"Zero", "-"},
          {"As found / as left", "- / -"}}},
        {"cancelled",
         [](TGasTestRecord& x) {
             x.ended = kWhen;
             x.reason = "cancelled while waiting for the gas";
             x.reached = "gas";
             x.cancelled = true;
         },
         {{"Test", what}, {"Proposed verdict", "none: cancelled while waiting for the gas"},
          {"Ended", "cancelled (gas)"}, {"T50 / T90", "- / -"}, {"Zero", "-"},
          {"As found / as left", "- / -"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVisit v;
        TGasTestRecord x = t;
        c.set(x);
        // The unfinished record comes first, so showing the wrong one would fail the cases that
        // set an end.
        v.gasTests = {t, x};  // the last one is shown
        EXPECT_EQ(MakeReportModel(v).gasTestRows, c.rows);
    }
    // With no gas test there are no rows, rather than rows of dashes.
    EXPECT_TRUE(MakeReportModel(TVisit{}).gasTestRows.empty());
}
