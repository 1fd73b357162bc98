// The gas test driven on a device session against the simulator's gas sensor, over a real
// pseudo-terminal: the test gas applied and removed when the test says so, the readings
// marked, the figures and the step log recorded in the visit; a calibration, a line gone
// mid-test, a cancel, an expired gas. Short settings keep each test to a few seconds.
#include "workflow/gastestrun.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/devicelink.h"
#include "link/eventpump.h"
#include "records/recorder.h"
#include "shell/eventlog.h"
#include "sim/devicesim.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"
#include "workflow/devicesession.h"

namespace {

using namespace std::chrono_literals;

// Closes a loop between a gas test and a simulated sensor, then compares the accounts of one test:
// its result in memory, the prompts it spoke and the visit read back from the records file. In
// Run, the spoken prompts switch the simulated gas, while step events let a test hang up or cancel
// at a chosen point. Run opens the port, runs the test to its end and flushes the recorder, so
// Recorded must come after it. Most figures follow from one gas of 2.5 % and a tolerance of 10 %.
TGasTestSettings ShortSettings() {
    TGasTestSettings s;
    s.zeroTime = 1000ms;
    // At this spacing the three steady readings asked for below take well under a second of the 5
    // s stableLimit.
    s.interval = 200ms;
    s.gasWait = 5000ms;
    s.responseLimit = 3000ms;
    s.stableReadings = 3;
    s.stableLimit = 5000ms;
    s.settleTime = 300ms;
    s.recoveryLimit = 3000ms;
    // With Never a check out of tolerance stays as it was found; the calibration test sets Always
    // instead.
    s.calibrate = TCalibratePolicy::Never;
    return s;
}

// The tolerance is a share of the concentration, not points of gas: 10 % of 2.5 accepts 2.25 to
// 2.75, so a reading of 2.0, 20 % low, falls outside it.
TTestGas Methane() {
    TTestGas g;
    g.kind = TGasKind::CH4;
    g.concentration = 2.5;
    g.lot = "L-7";
    g.expiry = "2099-12";
    g.tolerancePercent = 10;
    return g;
}

class GasTestRun : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once, with link and session still null; GoogleTest then
    // skips the test body but still calls TearDown.
    void SetUp() override {
        ASSERT_TRUE(device.Start()) << device.Error();
        link = std::make_unique<TDeviceLink>(
            pump, log, op, [this] { return TPortSettings{device.SlavePath(), 19200}; });
        link->Timings.replyLimit = 600ms;
        link->Timings.replyPoll = 10ms;
        link->Timings.readerStopPauseMs = 50;
        link->Timings.openSettle = 10ms;
        session = std::make_unique<TDeviceSession>(*link, log);
        session->SetRecorder(&recorder, VisitDescription("vorlane-test 1.0"));
    }
    void TearDown() override {
        // Takes the recorder away from the session while both still exist; the check covers a
        // SetUp that stopped before the session was made.
        if (session) session->SetRecorder(nullptr, {});
    }
    // The sensitivity scales what the sensor reads: 80 with 2.5 % applied gives 2.0. A t90 of 0
    // suits tests that compare exact figures, and a longer one gives a rise during which something
    // can happen.
    void EnableGas(double t90, double sensitivity = 100) {
        sim::GasSettings g;
        g.t90Seconds = t90;
        g.sensitivityPercent = sensitivity;
        device.EnableGas(g);
    }
    // Runs the test as a technician would: the gas on when asked, off when asked.
    std::unique_ptr<TGasTestRun> Run(TGasTestKind kind, TGasTestSettings s = ShortSettings(),
                                     TTestGas gas = Methane(),
                                     std::function<void(TGasTestRun&, const TGasTestEntry&)>
                                         onStep = {}) {
        // The events go into the constructor before the run exists, so the step handler reaches it
        // through this shared cell. The cell has to be filled before Run is called, or a handler
        // would dereference null.
        auto self = std::make_shared<TGasTestRun*>(nullptr);
        TGasTestRunEvents events;
        events.say = [this, gas](const std::string& words) {
            said.push_back(words);
            // Matched by its beginning, since the full prompt goes on with the concentration, lot
            // and expiry. If the prompt is reworded, this must follow, or the simulator gets no
            // gas.
            if (words.rfind("Apply test gas", 0) == 0) device.ApplyGas(gas.concentration);
            if (words == "Remove the test gas") device.ApplyGas(0);
        };
        events.step = [self, onStep](const TGasTestEntry& e) {
            if (onStep) onStep(**self, e);
        };
        // The current month is fixed at 2026-12, so whether a gas has expired does not depend on
        // the day the tests run.
        auto run = std::make_unique<TGasTestRun>(*session, PlainPumpWait(pump, 20ms), s, gas,
                                                 kind, TYearMonth{2026, 12}, events);
        *self = run.get();
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is noted
        // and the run goes on.
        if (!session->OpenPort()) ADD_FAILURE() << "the port did not open";
        run->Run();
        // The visit is read back from the file, so what was recorded has to be written there
        // before a test loads it.
        EXPECT_TRUE(recorder.Flush(30s));
        return run;
    }
    TVisit Recorded() {
        // An id of 0 means that no visit was made for a gas test, as with the expired gas.
        EXPECT_NE(recorder.GasTestVisit(), 0);
        return recordstest::LoadOrFail(file, recorder.GasTestVisit());
    }

    // The order of these members matters: file and log take their paths from dir, log refers to
    // op, and the recorder needs file. Destruction runs backwards, so the session goes before the
    // link it refers to, and both go before the recorder, pump and log.
    TTempDir dir;
    std::string file = dir.File("vorlane-records.db");
    sim::DeviceSim device;
    TRecordingOperator op;
    TEventLog log{dir.File("vorlane.log"), op};
    TPlainEventPump pump;
    // An error the recorder reports fails the running test, even if the test does not look at the
    // records.
    TVisitRecorder recorder{file, [](const std::string& m) { ADD_FAILURE() << m; }};
    std::unique_ptr<TDeviceLink> link;
    std::unique_ptr<TDeviceSession> session;
    std::vector<std::string> said;
};

TEST_F(GasTestRun, ACheckThatReadsTheGasPassesAndTheVisitKeepsItsFigures) {
    EnableGas(0);
    const auto run = Run(TGasTestKind::Check);
    const TGasTestResult& r = run->Test().Result();
    EXPECT_EQ(r.verdict, TGasTestVerdict::Pass) << r.reason;
    EXPECT_EQ(r.reason, "reads 2.50 % CH4 against 2.50 %: 0.0 %, within 10 %");
    EXPECT_EQ(said.front(), "Zero check: the sensor in clean air for 1 s");
    EXPECT_EQ(said[1], "Apply test gas: 2.50 % CH4 (lot L-7, expires 2099-12)");
    EXPECT_EQ(said[2], "Remove the test gas");

    const TVisit v = Recorded();
    EXPECT_EQ(v.start.identity, "HELLO-DEVICE-1\r\n");
    ASSERT_EQ(v.gasTests.size(), 1u);
    const TGasTestRecord& t = v.gasTests[0];
    EXPECT_EQ(t.kind, TGasTestRecordKind::Check);
    EXPECT_EQ(t.verdict, TVisitVerdict::Pass);
    EXPECT_EQ(t.reason, r.reason);
    EXPECT_EQ(t.reached, "result");
    EXPECT_TRUE(t.ended);
    // Run was given no settings of its own, so a fresh ShortSettings yields the same text.
    EXPECT_EQ(t.settings, GasTestSettingsText(ShortSettings()));
    EXPECT_EQ(t.gasLot, "L-7");
    // As found and as left agree because nothing was calibrated between them.
    EXPECT_EQ(t.asFound, 2.5);
    EXPECT_EQ(t.asLeft, 2.5);
    EXPECT_EQ(t.zeroMean, 0.0);
    // Both are dereferenced next, hence ASSERT. With a sensor that responds at once the two times
    // may coincide, so equality is allowed.
    ASSERT_TRUE(t.t50 && t.t90);
    EXPECT_LE(*t.t50, *t.t90);
    ASSERT_EQ(t.steps.size(), run->Test().Log().size());
    EXPECT_EQ(t.steps.front().text.rfind("calibration check with 2.50 % CH4", 0), 0u);
    EXPECT_EQ(t.steps.back().outcome, "passed");
    // Configuration as found and as left; the readings with the gas marked, the others not.
    EXPECT_EQ(v.configReads.size(), 2u);
    // The marks are counted in the result and compared with those in the file; there are at least
    // three, the number of stable readings the settings ask for.
    int gasReadings = 0;
    for (const auto& taken : r.readings) gasReadings += taken.testGas ? 1 : 0;
    EXPECT_EQ(v.readings.size(), r.readings.size());
    EXPECT_EQ(recordstest::MarkedReadings(v), gasReadings);
    EXPECT_GE(gasReadings, 3);
    // With a t90 of 0 the sensor reads either clean air or the full 2.5, so 1 separates the two
    // without a reading on the slope.
    for (std::size_t i = 0; i < v.readings.size(); ++i)
        EXPECT_EQ(v.readings[i].testGas, v.readings[i].reading.gas > 1) << "reading " << i;
    // Quietly: the readings' exchanges are in the log file only.
    EXPECT_NE(ReadFileText(dir.File("vorlane.log")).find("S: 10B"), std::string::npos);
}

TEST_F(GasTestRun, ABumpTestPassesOnReachingHalfTheGas) {
    EnableGas(0.5);
    const auto run = Run(TGasTestKind::Bump);
    const TGasTestResult& r = run->Test().Result();
    EXPECT_EQ(r.verdict, TGasTestVerdict::Pass) << r.reason;
    // Half of 2.50 is 1.25 % CH4: reaching it is enough, and the reason quotes no tolerance.
    EXPECT_NE(r.reason.find("reached 50 % of 2.50 % CH4"), std::string::npos) << r.reason;
    const TVisit v = Recorded();
    ASSERT_EQ(v.gasTests.size(), 1u);
    EXPECT_EQ(v.gasTests[0].kind, TGasTestRecordKind::Bump);
    EXPECT_EQ(v.gasTests[0].verdict, TVisitVerdict::Pass);
    EXPECT_TRUE(v.gasTests[0].t50);
    EXPECT_GT(recordstest::MarkedReadings(v), 0);
}

// A sensor reading 80 % of the gas: out of tolerance, calibrated (the session's command), and
// within it afterwards.
TEST_F(GasTestRun, ACheckOutOfToleranceIsCalibratedAndCheckedAgain) {
    EnableGas(0, 80);
    TGasTestSettings s = ShortSettings();
    s.calibrate = TCalibratePolicy::Always;
    device.ClearFrames();
    const auto run = Run(TGasTestKind::Check, s);
    const TGasTestResult& r = run->Test().Result();
    EXPECT_EQ(r.verdict, TGasTestVerdict::Pass) << r.reason;
    EXPECT_TRUE(r.calibrated);
    EXPECT_EQ(r.reason.rfind("calibrated: reads 2.50 % CH4", 0), 0u) << r.reason;
    const TVisit v = Recorded();
    ASSERT_EQ(v.gasTests.size(), 1u);
    EXPECT_TRUE(v.gasTests[0].calibrated);
    // As found keeps the 2.0 from before the calibration (80 % of 2.5), and as left the reading
    // after it.
    EXPECT_EQ(v.gasTests[0].asFound, 2.0);
    EXPECT_EQ(v.gasTests[0].asLeft, 2.5);
    ASSERT_EQ(v.commands.size(), 2u);  // Info and the calibration
    EXPECT_EQ(v.commands[1].kind, TCommandKind::Calibration);
    EXPECT_TRUE(v.commands[1].answered);
}

// The device's line goes down once the gas is on: the test fails with that reason, and the
// visit (which the line's end closed) keeps the test, its steps and its end.
TEST_F(GasTestRun, ALineGoneMidTestFailsItAndTheVisitSaysHowFarItGot) {
    EnableGas(0.3);
    const auto run = Run(TGasTestKind::Check, ShortSettings(), Methane(),
                         [this](TGasTestRun&, const TGasTestEntry& e) {
                             // Runs inside the test's own step event. Gas has been detected but
                             // the sensor is still rising, so the response is the step that gets
                             // cut short.
                             if (e.text.rfind("gas detected", 0) == 0) device.HangUp();
                         });
    const TGasTestResult& r = run->Test().Result();
    EXPECT_EQ(r.verdict, TGasTestVerdict::Fail);
    EXPECT_TRUE(r.lineGone);
    EXPECT_EQ(r.reached, TGasTestStep::Response);
    EXPECT_EQ(r.reason.rfind("the line went down during the response", 0), 0u) << r.reason;
    // The gas is still on when the line goes, so the technician must be told to remove it even
    // though the test has failed.
    EXPECT_EQ(said.back(), "Remove the test gas");
    const TVisit v = Recorded();
    EXPECT_TRUE(v.ended);
    ASSERT_EQ(v.gasTests.size(), 1u);
    const TGasTestRecord& t = v.gasTests[0];
    EXPECT_TRUE(t.ended);
    EXPECT_TRUE(t.lineGone);
    EXPECT_EQ(t.verdict, TVisitVerdict::Fail);
    EXPECT_EQ(t.reached, "response");
    EXPECT_EQ(t.reason, r.reason);
    EXPECT_EQ(t.steps.back().outcome, "failed");
    bool errorRecorded = false;
    // Looks for this one error among however many the visit holds.
    for (const auto& e : v.errors) errorRecorded |= e.text == "the line went down";
    EXPECT_TRUE(errorRecorded);
}

TEST_F(GasTestRun, ACancelledTestIsNotJudgedAndSaysWhereItStopped) {
    EnableGas(0.3);
    const auto run = Run(TGasTestKind::Check, ShortSettings(), Methane(),
                         [](TGasTestRun& r, const TGasTestEntry& e) {
                             // Cancels from within the step event, while Run is still on the stack
                             // and the gas has only just been asked for.
                             if (e.text.rfind("Apply test gas", 0) == 0) r.Cancel();
                         });
    const TGasTestResult& r = run->Test().Result();
    EXPECT_EQ(r.verdict, TGasTestVerdict::None);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.reason, "cancelled while waiting for the gas");
    const TVisit v = Recorded();
    ASSERT_EQ(v.gasTests.size(), 1u);
    EXPECT_TRUE(v.gasTests[0].cancelled);
    EXPECT_EQ(v.gasTests[0].verdict, TVisitVerdict::None);
    EXPECT_EQ(v.gasTests[0].reached, "gas");
}

// An expired gas: refused before anything is sent, and no visit is made for it.
TEST_F(GasTestRun, AnExpiredGasIsRefusedBeforeAnythingIsSent) {
    EnableGas(0.3);
    TTestGas gas = Methane();
    // One month before the 2026-12 that Run passes as the current month.
    gas.expiry = "2026-11";
    device.ClearFrames();
    const auto run = Run(TGasTestKind::Check, ShortSettings(), gas);
    EXPECT_EQ(run->Test().Result().verdict, TGasTestVerdict::None);
    EXPECT_EQ(run->Test().Result().reason, "the test gas expired: 2026-11 (lot L-7)");
    // Run opens the port before it starts the test, so this also requires that opening sends no
    // frame.
    EXPECT_TRUE(device.Frames().empty());
    EXPECT_EQ(recorder.GasTestVisit(), 0);
    EXPECT_TRUE(said.empty());
}

}  // namespace
