// The gas test's rules as tables of reading sequences: each row drives the procedure as a
// driver would (a reading 200 ms after it was asked for, time injected, no clock), and ends in
// the steps it recorded and the verdict it proposes.
#include "gastest/gastest.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "shell/inifile.h"

namespace {

using std::chrono::milliseconds;

// Readings, one a fetch, in order.
using Readings = std::vector<double>;

// Parentheses matter here: braces would be taken as a list of two elements, not as n copies of v.
// Flat(0.01, 11) is eleven readings of 0.01.
Readings Flat(double v, int n) { return Readings(static_cast<std::size_t>(n), v); }
// n readings from `from`, each `step` more than the last.
Readings Line(double from, double step, int n) {
    // Line(2.30, 0.005, 30) climbs to 2.445. Ten neighbouring readings of it spread 0.045, inside
    // the 0.075 stable band, but the mean of their second half is 0.025 above that of the first,
    // over the 0.0125 allowed. That is how a slow creep is told from a steady reading.
    Readings r;
    // Multiplying by i rather than adding step to a running sum keeps rounding errors from piling
    // up. Line(0.3, 0.02, 45) ends at 0.3 + 0.02 * 44 = 1.18, just short of the 1.25 that is 50 %
    // of a 2.50 % gas.
    for (int i = 0; i < n; ++i) r.push_back(from + step * i);
    return r;
}
// Joins the phases of a test into one script. The procedure decides where one phase ends, so a
// part that is one reading too long or too short shifts all that follows it.
Readings Seq(std::initializer_list<Readings> parts) {
    Readings r;
    for (const Readings& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
// Steady values, alternating: an unstable sensor.
Readings Alternate(double a, double b, int n) {
    // Starts with a, so ten readings of Alternate(2.3, 2.6, 120) from an even index spread 0.30.
    // Their halves are a b a b a and b a b a b, with means 2.42 and 2.48, which gives the "moved
    // 0.06 %" in the expected reason.
    Readings r;
    for (int i = 0; i < n; ++i) r.push_back(i % 2 ? b : a);
    return r;
}

// The zero check: 10 s of clean air at one a second, readings at 0.2 s ... 10.2 s.
const Readings kZero = Flat(0.01, 11);
// The test gas asked for, and the technician opening the valve 3 s later.
const Readings kBeforeGas = Flat(0.0, 3);
// A sensor that reads the gas well: T50 2 s, T90 4 s, then steady at 2.47 %.
const Readings kGoodRise = {0.8, 1.6, 2.1, 2.35};
// Has to stand below kGoodRise: objects at namespace scope are built from top to bottom within a
// file, and this one copies kGoodRise. It takes all ten flat readings to settle, since a window
// that still holds 2.35 spreads 0.12, more than the 0.075 allowed.
const Readings kGoodResponse = Seq({kGoodRise, Flat(2.47, 10)});
// 2.20 is chosen to miss two limits for a 2.50 % gas. It is below 2.25, so there is no T90, and
// (2.20 - 2.50) / 2.50 = -12.0 % is outside the 10 % tolerance.
const Readings kLowResponse = Seq({{0.8, 1.6, 2.0}, Flat(2.20, 10)});
// The first two are still outside the zero band of ±0.10, so recovery ends on the third reading, 3
// s after the gas was to be removed.
const Readings kRecovers = {1.2, 0.3, 0.02};

// Expires in the very month that kToday names and is still accepted: a gas is good through its
// expiry month. Changing either date alters what most of the rows test.
const TTestGas kMethane{TGasKind::CH4, 2.5, "L-1", "2026-12", 10};
const TYearMonth kToday{2026, 12};

// One scripted run for Drive. The defaults describe a check with a valid gas, a technician who
// agrees and a line that holds, so a row names just what differs. An index of -1 matches no fetch
// and so turns its event off.
struct Script {
    TGasTestKind kind = TGasTestKind::Check;
    // Taken in order by the fetches that succeed. A failed fetch does not use one up.
    Readings gas = {};
    TCalibratePolicy calibrate = TCalibratePolicy::Ask;
    bool agree = true;       // the answer to "Do calibration?"
    int lineGoneAt = -1;     // the fetch at which the line goes down instead (from 0)
    int cancelAt = -1;       // the fetch at which the technician cancels instead
    int failAt = -1, fails = 0;  // from this fetch, this many readings fail
    bool lpg = false;        // the device's mode flag
    // The gas entered for the test, as opposed to gas above, which is what the sensor reads.
    TTestGas gas_ = kMethane;
};

// What a run leaves behind for the assertions, copied out because the test object lives no longer
// than Drive.
struct Ran {
    // A fetch that ends in a lost line or a cancel is not counted, so lineGoneAt = 16 leaves 16
    // here.
    int fetches = 0;  // readings taken (and failed)
    std::string steps;    // "before:began before:passed ... result:passed"
    std::string lastSay;  // what Done told the technician
    TGasTestResult result;
    std::vector<TGasTestEntry> log;
    bool ranOut = false;  // it asked for more readings than the script had
};

// Plays the driver: it carries out the action the procedure returns, answers it, and takes the
// next action from that answer until Done. The clock is a local variable, so a test of several
// minutes runs without waiting.
Ran Drive(const Script& s, TGasTestSettings settings = {}) {
    // The script's policy replaces whatever the settings passed in hold.
    settings.calibrate = s.calibrate;
    TGasTest t(settings, s.gas_, s.kind, kToday);
    Ran ran;
    TTestMs now{0};
    int failed = 0;
    TGasTestAction a = t.Start(now);
    // The guard keeps a procedure that never reaches Done from hanging the test. The longest row
    // takes 137 fetches and a few other steps, far below 5000.
    for (int guard = 0; a.what != TGasTestDo::Done && guard < 5000; ++guard) {
        switch (a.what) {
            // This answer and the three below it succeed at once and leave the clock alone, which
            // is why the steps before the first reading are logged at 0 ms.
            case TGasTestDo::Identify: a = t.Identified(true, "HELLO-DEVICE-1", now); break;
            case TGasTestDo::ReadConfig: a = t.ConfigRead(true, "", now); break;
            case TGasTestDo::AskCalibrate: a = t.CalibrateAnswer(s.agree, now); break;
            case TGasTestDo::Calibrate: a = t.Calibrated(true, "", now); break;
            case TGasTestDo::Wait:
                // Jumps straight to the time the wait ends, such as the 30 s of gas after a
                // calibration.
                now = a.at;
                a = t.Waited(now);
                break;
            case TGasTestDo::Fetch: {
                // Waits until the reading is due without ever moving the clock back. Fetches fall
                // due at 0, 1000, 2000 ms and so on, so with the exchange added the answers come
                // at 200, 1200, 2200 ms.
                now = std::max(now, a.at);
                const int i = ran.fetches;
                // The lost line and the cancel are handled before the clock and the count move on,
                // so they take the place of the exchange.
                if (i == s.lineGoneAt) {
                    a = t.LineGone("the port is gone", now);
                    break;
                }
                if (i == s.cancelAt) {
                    a = t.Cancel(now);
                    break;
                }
                now += milliseconds(200);  // the exchange
                ++ran.fetches;
                // Failures run on from failAt until the number asked for is used up. With failAt =
                // 15 and fails = 3, fetches 15, 16 and 17 fail, and a fetch 18 would get gas[15].
                if (i >= s.failAt && failed < s.fails && s.failAt >= 0) {
                    ++failed;
                    a = t.ReadingFailed("no reply (0 of 11 bytes)", now);
                    break;
                }
                // Cancelling brings the loop to its end when the script is too short. The flag
                // tells this from a cancel the row asked for.
                if (static_cast<std::size_t>(i - failed) >= s.gas.size()) {
                    ran.ranOut = true;
                    a = t.Cancel(now);
                    break;
                }
                TReading r;
                r.gas = s.gas[static_cast<std::size_t>(i - failed)];
                r.lpg = s.lpg;
                a = t.Reading(r, now);
                break;
            }
            case TGasTestDo::Done: break;
        }
    }
    // False if the guard ended the loop rather than the procedure.
    EXPECT_TRUE(t.Finished());
    for (const TGasTestEntry& e : t.Log())
        ran.steps += (ran.steps.empty() ? "" : " ") + GasTestStepText(e.step) + ":" +
                     GasTestOutcomeText(e.outcome);
    // Read after the loop, so this is the Done action's text, empty when the technician has
    // nothing left to do.
    ran.lastSay = a.say;
    ran.result = t.Result();
    ran.log = t.Log();
    return ran;
}

// One line per entry, starting with its time in milliseconds. It serves as the expected text of
// the clean check and as the failure message of the table.
std::string FullLog(const std::vector<TGasTestEntry>& log) {
    std::string s;
    for (const TGasTestEntry& e : log)
        s += std::to_string(e.at.count()) + " " + GasTestStepText(e.step) + " " +
             GasTestOutcomeText(e.outcome) + ": " + e.text + "\n";
    return s;
}

// The steps every test that runs through goes: the Info, the configuration, the zero check,
// "Apply test gas", and the gas detected.
const std::string kThroughGas =
    "before:began before:passed before:passed before:began before:passed gas:began gas:passed";
// The result:passed here is the configuration read again as left, not the verdict. The verdict is
// a further result step that each row adds, so a failed test can end in "result:passed
// result:failed".
const std::string kRecoveredAndRead = "recovery:began recovery:passed result:passed";

TEST(GasTest, TheProcedureAsReadingSequences) {
    using V = TGasTestVerdict;
    using S = TGasTestStep;
    // Each row is checked against the outcome of one Drive. The trailing members have defaults,
    // and a row that leaves them out still asserts them: no times, no values, no calibration and
    // nothing to say.
    const struct Row {
        const char* what;
        Script script;
        // None means the device was not judged: the gas was refused, came too early or was of the
        // wrong kind, or the technician cancelled. A lost line or three missed readings in a row
        // count as Fail.
        V verdict;
        std::string reason;
        // The step the test stopped in. A test that goes on to recovery ends in Result even when
        // it fails, while a lost line, a cancel or a bad zero leaves the step where it happened.
        S reached;
        // Pins the order as well as the outcomes. The calibration policy shows here: Ask adds a
        // calibration:note for the question, Always goes straight to calibration:passed, and Never
        // has no calibration step.
        std::string steps;
        // Written as a sum of phases where that helps: 11 + 3 + 13 + 10 + 3 is the zero check, the
        // wait for gas, the low response, the ten readings after calibration and the recovery. A
        // procedure that judges one reading early or late changes it.
        int fetches;
        // Times in seconds, counted from the last reading before the rise. In the clean check that
        // is 13.2 s; 1.6 passes 1.25 at 15.2 s, so T50 is 2, and 2.35 passes 2.25 at 17.2 s, so
        // T90 is 4. The values found and left differ only where a calibration came between them.
        std::optional<double> t50 = {}, t90 = {}, asFound = {}, asLeft = {};
        bool calibrated = false;
        // Set in the rows that stop after gas was asked for, or that saw it too early, since the
        // sensor may still have gas on it.
        std::string say = "";  // what Done says to the technician
    } rows[] = {
        {"a clean calibration check",
         {.gas = Seq({kZero, kBeforeGas, kGoodResponse, kRecovers})},
         V::Pass, "reads 2.47 % CH4 against 2.50 %: -1.2 %, within 10 %", S::Result,
         kThroughGas + " response:passed response:passed " + kRecoveredAndRead + " result:passed",
         31, 2, 4, 2.47, 2.47},
        {"a clean bump test: 50 % in 2 s, watched on to 90 %",
         {.kind = TGasTestKind::Bump, .gas = Seq({kZero, kBeforeGas, kGoodRise, kRecovers})},
         V::Pass, "reached 50 % of 2.50 % CH4 in 2 s, within 45 s (highest 2.35 %)", S::Result,
         kThroughGas + " response:passed " + kRecoveredAndRead + " result:passed",
         21, 2, 4, 2.35, 2.35},
        {"a slow response: 50 % not reached within 45 s",
         {.kind = TGasTestKind::Bump,
          .gas = Seq({kZero, kBeforeGas, Line(0.3, 0.02, 45), {0.05}})},
         V::Fail, "did not reach 50 % of 2.50 % CH4 within 45 s (highest 1.18 %)", S::Result,
         kThroughGas + " response:failed " + kRecoveredAndRead + " result:failed",
         11 + 3 + 45 + 1, std::nullopt, std::nullopt, 1.18, 1.18},
        {"a sensor that never responds (60 s of gas asked for)",
         {.kind = TGasTestKind::Bump, .gas = Seq({kZero, Flat(0.0, 60), {0.0}})},
         V::Fail, "no response to the test gas: 0.00 % 60 s after it was asked for", S::Result,
         "before:began before:passed before:passed before:began before:passed gas:began "
         "gas:failed " + kRecoveredAndRead + " result:failed",
         11 + 60 + 1},
        {"out of tolerance, calibrated (the technician agrees), then within",
         {.gas = Seq({kZero, kBeforeGas, kLowResponse, Flat(2.49, 10), kRecovers})},
         V::Pass,
         "calibrated: reads 2.49 % CH4 against 2.50 %: -0.4 %, within 10 % (as found 2.20 %)",
         S::Result,
         kThroughGas + " response:passed response:failed calibration:note calibration:passed "
         "calibration:began calibration:passed " + kRecoveredAndRead + " result:passed",
         11 + 3 + 13 + 10 + 3, 2, std::nullopt, 2.20, 2.49, true},
        {"out of tolerance, calibrated always, and still out",
         {.gas = Seq({kZero, kBeforeGas, kLowResponse, Flat(2.20, 10), kRecovers}),
          .calibrate = TCalibratePolicy::Always},
         V::Fail,
         "calibrated and still out: reads 2.20 % CH4 against 2.50 %: -12.0 %, outside 10 % "
         "(as found 2.20 %)",
         S::Result,
         kThroughGas + " response:passed response:failed calibration:passed "
         "calibration:began calibration:failed " + kRecoveredAndRead + " result:failed",
         11 + 3 + 13 + 10 + 3, 2, std::nullopt, 2.20, 2.20, true},
        {"out of tolerance, never calibrated",
         {.gas = Seq({kZero, kBeforeGas, kLowResponse, kRecovers}),
          .calibrate = TCalibratePolicy::Never},
         V::Fail, "reads 2.20 % CH4 against 2.50 %: -12.0 %, outside 10 %", S::Result,
         kThroughGas + " response:passed response:failed " + kRecoveredAndRead +
             " result:failed",
         11 + 3 + 13 + 3, 2, std::nullopt, 2.20, 2.20},
        {"out of tolerance, the technician declines the calibration",
         {.gas = Seq({kZero, kBeforeGas, kLowResponse, kRecovers}), .agree = false},
         V::Fail, "reads 2.20 % CH4 against 2.50 %: -12.0 %, outside 10 %", S::Result,
         kThroughGas + " response:passed response:failed calibration:note " +
             kRecoveredAndRead + " result:failed",
         11 + 3 + 13 + 3, 2, std::nullopt, 2.20, 2.20},
        {"unstable: never settles within 120 s",
         {.gas = Seq({kZero, kBeforeGas, Alternate(2.3, 2.6, 120), kRecovers})},
         V::Fail, "not stable within 120 s: the last 10 readings spread 0.30 % and moved 0.06 % "
         "(at most 0.075 % and 0.0125 %)",
         S::Result, kThroughGas + " response:failed " + kRecoveredAndRead + " result:failed",
         11 + 3 + 120 + 3, 1, 1, 2.6, 2.6},
        {"still creeping up within the spread band: judged once it no longer moves",
         {.gas = Seq({kZero, kBeforeGas, Line(2.30, 0.005, 30), Flat(2.46, 7), kRecovers})},
         V::Pass, "reads 2.45 % CH4 against 2.50 %: -1.8 %, within 10 %", S::Result,
         kThroughGas + " response:passed response:passed " + kRecoveredAndRead + " result:passed",
         11 + 3 + 37 + 3, 1, 1, 2.454, 2.454},
        {"no recovery: still 1.00 % 60 s after the gas was to be removed",
         {.gas = Seq({kZero, kBeforeGas, kGoodResponse, Flat(1.0, 60)})},
         V::Fail,
         "did not recover: 1.00 % 60 s after the gas was to be removed (zero band ±0.10 %)",
         S::Result,
         kThroughGas + " response:passed response:passed recovery:began recovery:failed "
         "result:passed result:failed",
         11 + 3 + 14 + 60, 2, 4, 2.47, 2.47},
        {"the gas applied too early: the reading rises during the zero check",
         {.gas = Seq({Flat(0.01, 5), {0.5}})},
         V::None, "the test gas came during the zero check (0.50 %): remove it, then start again",
         S::Before, "before:began before:passed before:passed before:began before:note", 6,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, "Remove the test gas"},
        {"a zero that is off: steady at 0.20 %",
         {.gas = Flat(0.2, 11)},
         V::Fail, "zero: mean 0.20 % over 11 readings, outside ±0.10 %", S::Before,
         "before:began before:passed before:passed before:began before:failed", 11},
        {"expired gas: refused before anything is sent",
         {.gas_ = {TGasKind::CH4, 2.5, "L-1", "2026-11", 10}},
         V::None, "the test gas expired: 2026-11 (lot L-1)", S::Before,
         "before:began before:note", 0},
        {"the wrong gas kind: the device reads LPG",
         {.gas = {0.01}, .lpg = true},
         V::None, "the device measures LPG, the test gas is CH4", S::Before,
         "before:began before:passed before:passed before:began before:note", 1},
        {"the line gone mid-test, in the response",
         {.gas = Seq({kZero, kBeforeGas, kGoodRise}), .lineGoneAt = 16},
         V::Fail, "the line went down during the response: the port is gone", S::Response,
         kThroughGas + " response:failed", 16, 2, std::nullopt, std::nullopt, std::nullopt,
         false, "Remove the test gas"},
        {"cancelled while waiting for the gas",
         {.gas = Seq({kZero, kBeforeGas}), .cancelAt = 13},
         V::None, "cancelled while waiting for the gas", S::Gas,
         "before:began before:passed before:passed before:began before:passed gas:began gas:note",
         13, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, "Remove the test gas"},
        {"cancelled in the zero check: no gas to remove",
         {.gas = kZero, .cancelAt = 4},
         V::None, "cancelled before the gas", S::Before,
         "before:began before:passed before:passed before:began before:note", 4},
        {"three readings missed in a row",
         {.gas = Seq({kZero, kBeforeGas, kGoodRise}), .failAt = 15, .fails = 3},
         V::Fail, "no reading 3 times in a row during the response: no reply (0 of 11 bytes)",
         S::Response, kThroughGas + " response:note response:note response:note response:failed",
         18, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
         "Remove the test gas"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh procedure and clock for each row, so the order of the rows does not matter.
        const Ran ran = Drive(row.script);
        // Comes first because a script that ran out also spoils the verdict, the reason and the
        // steps below; this message names the cause.
        EXPECT_FALSE(ran.ranOut) << "asked for more readings than the row has";
        // Verdicts and steps are compared as text so that a failure prints words rather than enum
        // numbers.
        EXPECT_EQ(GasTestVerdictText(ran.result.verdict), GasTestVerdictText(row.verdict));
        EXPECT_EQ(ran.result.reason, row.reason);
        EXPECT_EQ(GasTestStepText(ran.result.reached), GasTestStepText(row.reached));
        EXPECT_EQ(ran.steps, row.steps) << FullLog(ran.log);
        EXPECT_EQ(ran.fetches, row.fetches);
        // Exact comparison holds because readings arrive 1 s apart, which makes these whole
        // seconds. Two empty optionals are equal, so this also checks that a time is absent.
        EXPECT_EQ(ran.result.t50, row.t50);
        EXPECT_EQ(ran.result.t90, row.t90);
        // Presence is checked apart from the value, which needs a margin because it can be a mean.
        // In the creeping row the last ten readings are 2.435, 2.440, 2.445 and seven of 2.46,
        // with mean 2.454.
        EXPECT_EQ(ran.result.asFound.has_value(), row.asFound.has_value());
        if (ran.result.asFound && row.asFound) {
            EXPECT_NEAR(*ran.result.asFound, *row.asFound, 1e-9);
        }
        EXPECT_EQ(ran.result.asLeft.has_value(), row.asLeft.has_value());
        if (ran.result.asLeft && row.asLeft) {
            EXPECT_NEAR(*ran.result.asLeft, *row.asLeft, 1e-9);
        }
        EXPECT_EQ(ran.result.calibrated, row.calibrated);
        EXPECT_EQ(ran.lastSay, row.say);
        // The flags follow from the script alone, so a row that neither cancels nor loses the line
        // asserts that both stay false.
        EXPECT_EQ(ran.result.cancelled, row.script.cancelAt >= 0);
        EXPECT_EQ(ran.result.lineGone, row.script.lineGoneAt >= 0);
    }
}

// The clean check's whole log, its words and times, and which readings are the test gas's.
TEST(GasTest, ACleanCheckLogsEachStepAndMarksTheGasReadings) {
    // The script has 11 + 3 + 14 + 3 = 31 readings. The zero check ends on index 10 at 10200 ms,
    // the rise is seen on index 14 at 14200, the response is judged on index 27 at 27200, and
    // recovery ends on index 30 at 30200.
    const Ran ran = Drive({.gas = Seq({kZero, kBeforeGas, kGoodResponse, kRecovers})});
    EXPECT_EQ(FullLog(ran.log),
              "0 before began: calibration check with 2.50 % CH4, lot L-1, expires 2026-12, "
              "tolerance 10 %\n"
              "0 before passed: identified: HELLO-DEVICE-1\n"
              "0 before passed: configuration read (as found)\n"
              "0 before began: Zero check: the sensor in clean air for 10 s\n"
              "10200 before passed: zero: mean 0.01 % over 11 readings, within ±0.10 %\n"
              "10200 gas began: Apply test gas: 2.50 % CH4 (lot L-1, expires 2026-12)\n"
              "14200 gas passed: gas detected: 0.80 %, 4 s after it was asked for\n"
              "27200 response passed: stable at 2.47 % (10 readings spread 0.00 % and moved "
              "0.00 %) 14 s after the rise\n"
              "27200 response passed: reads 2.47 % CH4 against 2.50 %: -1.2 %, within 10 %\n"
              "27200 recovery began: Remove the test gas\n"
              "30200 recovery passed: back to 0.02 % 3 s after the gas was to be removed\n"
              "30200 result passed: configuration read (as left)\n"
              "30200 result passed: pass: reads 2.47 % CH4 against 2.50 %: -1.2 %, within 10 %\n");
    // ASSERT, as the loop below walks these readings; the next line guards the dereference of
    // zeroMean in the same way.
    ASSERT_EQ(ran.result.readings.size(), 31u);
    ASSERT_TRUE(ran.result.zeroMean);
    EXPECT_NEAR(*ran.result.zeroMean, 0.01, 1e-9);
    // The gas's readings: from the first that rose to the last before "Remove the test gas".
    for (std::size_t i = 0; i < ran.result.readings.size(); ++i) {
        SCOPED_TRACE(i);
        const TGasTestReading& r = ran.result.readings[i];
        // Index 13 is the last reading before the rise and 28 the first after the gas was to be
        // removed, so the 14 response readings are marked and the recovery ones are not, though
        // 1.2 % still shows gas.
        EXPECT_EQ(r.testGas, i >= 14 && i < 28);
        EXPECT_EQ(r.at, TTestMs(1000 * static_cast<long>(i) + 200));  // one a second, steadily
        // A reading belongs to the step it was taken in, not the one it leads to: index 10
        // completes the zero check and is still Before, and index 14 is the first of the response.
        const TGasTestStep step = i < 11 ? TGasTestStep::Before
                                  : i < 14 ? TGasTestStep::Gas
                                  : i < 28 ? TGasTestStep::Response
                                           : TGasTestStep::Recovery;
        EXPECT_EQ(GasTestStepText(r.step), GasTestStepText(step));
    }
}

// What the driver is told along the way: the words for the technician, each once, and the
// instruction standing meanwhile.
TEST(GasTest, TheTechnicianIsToldEachThingOnce) {
    // Driven by hand instead of through Drive, because the actions' texts and the standing
    // instruction have to be seen at each step. The default settings ask before calibrating, and
    // the low response makes that question come up.
    TGasTest t({}, kMethane, TGasTestKind::Check, kToday);
    TTestMs now{0};
    std::vector<std::string> said;
    TGasTestAction a = t.Start(now);
    // After the calibration come ten readings of 2.5, which settle at once and pass.
    const Readings gas = Seq({kZero, kBeforeGas, kLowResponse, Flat(2.5, 10), kRecovers});
    std::size_t next = 0;
    while (a.what != TGasTestDo::Done) {
        // Takes the text of each action on the way, so one that came again with a later fetch
        // would appear twice and fail the comparison below.
        if (!a.say.empty()) said.push_back(a.say);
        if (a.what == TGasTestDo::Fetch) {
            now = std::max(now, a.at);
            // Ends the test when the script runs out; this loop has no other limit.
            ASSERT_LT(next, gas.size());
            TReading r;
            r.gas = gas[next++];
            a = t.Reading(r, now);
            // Exact comparison is sound, as the value is copied from the same literal. At the rise
            // the action no longer repeats the text, but the instruction to apply the gas still
            // stands.
            if (r.gas == 0.8) {
                EXPECT_EQ(t.Instruction(), t.ApplyGasText());
            }
        } else if (a.what == TGasTestDo::Identify) {
            a = t.Identified(true, "HELLO-DEVICE-1", now);
        } else if (a.what == TGasTestDo::ReadConfig) {
            a = t.ConfigRead(true, "", now);
        } else if (a.what == TGasTestDo::AskCalibrate) {
            a = t.CalibrateAnswer(true, now);
        } else if (a.what == TGasTestDo::Calibrate) {
            a = t.Calibrated(true, "", now);
        } else if (a.what == TGasTestDo::Wait) {
            // The 30 s of settling count from the moment the calibration was answered.
            EXPECT_EQ(a.at, now + TTestMs(30000));
            // Woken early: still waiting.
            EXPECT_EQ(t.Waited(now + TTestMs(29999)).what, TGasTestDo::Wait);
            // At exactly the time asked for the wait is over, so the limit itself is included.
            a = t.Waited(a.at);
        }
    }
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Zero check: the sensor in clean air for 10 s",
                        "Apply test gas: 2.50 % CH4 (lot L-1, expires 2026-12)",
                        "Do calibration?",
                        "Calibrating: keep the test gas on for 30 s",
                        "Remove the test gas",
                    }));
    // With the sensor back in the zero band nothing is left for the technician to do.
    EXPECT_EQ(t.Instruction(), "");
    EXPECT_EQ(t.Result().verdict, TGasTestVerdict::Pass);
}

// An answer that is not the one asked for changes nothing; a finished test takes nothing.
TEST(GasTest, AnswersOutOfTurnChangeNothing) {
    TGasTest t({}, kMethane, TGasTestKind::Bump, kToday);
    TReading r;
    r.gas = 2.5;
    // The answer to a call out of turn is the action still pending, so a driver that loses step is
    // told again what to do.
    EXPECT_EQ(t.Reading(r, TTestMs(0)).what, TGasTestDo::Identify);  // before Start
    EXPECT_EQ(t.Start(TTestMs(0)).what, TGasTestDo::Identify);
    EXPECT_EQ(t.Reading(r, TTestMs(1)).what, TGasTestDo::Identify);
    EXPECT_EQ(t.Calibrated(true, "", TTestMs(1)).what, TGasTestDo::Identify);
    EXPECT_EQ(t.ConfigRead(true, "", TTestMs(1)).what, TGasTestDo::Identify);
    // A second Start does not begin the test anew.
    EXPECT_EQ(t.Start(TTestMs(1)).what, TGasTestDo::Identify);
    // The two readings of 2.5 offered so far were not kept.
    EXPECT_TRUE(t.Result().readings.empty());
    EXPECT_EQ(t.Identified(true, "HELLO", TTestMs(2)).what, TGasTestDo::ReadConfig);
    EXPECT_EQ(t.Cancel(TTestMs(3)).what, TGasTestDo::Done);
    // The count is taken after the cancel has been logged, so the calls below must add nothing.
    const std::size_t logged = t.Log().size();
    EXPECT_EQ(t.LineGone("gone", TTestMs(4)).what, TGasTestDo::Done);
    EXPECT_EQ(t.Cancel(TTestMs(4)).what, TGasTestDo::Done);
    EXPECT_EQ(t.Log().size(), logged);
    // The first ending stands: the lost line reported afterwards changes neither the reason nor
    // the flag.
    EXPECT_EQ(t.Result().reason, "cancelled before the gas");
    EXPECT_FALSE(t.Result().lineGone);
}

// A driver late by more than an interval gets the next reading at once, not a burst to
// catch up; one on time keeps the one-a-second cadence whatever the exchange took.
TEST(GasTest, ReadingsKeepTheirCadence) {
    TGasTest t({}, kMethane, TGasTestKind::Check, kToday);
    // No time passes up to the first fetch, so the cadence starts at 0.
    t.Start(TTestMs(0));
    t.Identified(true, "HELLO", TTestMs(0));
    TGasTestAction a = t.ConfigRead(true, "", TTestMs(0));
    EXPECT_EQ(a.at, TTestMs(0));
    TReading r;
    r.gas = 0.0;
    // The next reading is due one interval after the last was due, not after it was answered: 0 +
    // 1000, though the answer came at 300.
    EXPECT_EQ(t.Reading(r, TTestMs(300)).at, TTestMs(1000));
    // An exchange of 900 ms still leaves the next reading on the beat, at 1000 + 1000.
    EXPECT_EQ(t.Reading(r, TTestMs(1900)).at, TTestMs(2000));
    // The reading due at 2000 is answered at 4500, when 3000 has passed, so the next is due now.
    // The beats at 3000 and 4000 are dropped.
    EXPECT_EQ(t.Reading(r, TTestMs(4500)).at, TTestMs(4500));
    // The cadence goes on from the late reading, 4500 + 1000, and a failed reading keeps the same
    // interval as a good one.
    EXPECT_EQ(t.ReadingFailed("no reply", TTestMs(4700)).at, TTestMs(5500));
}

// What the driver could not do before the gas ends the test as a fail, and a gas entered
// wrongly is refused with what is wrong.
TEST(GasTest, FailuresBeforeTheGasAndGasEnteredWrongly) {
    // A device that does not answer is a Fail, while a gas entered wrongly gives None, since it
    // says nothing about the device.
    const struct {
        const char* what;
        TTestGas gas;
        bool identifies, readsConfig;
        TGasTestVerdict verdict;
        std::string reason;
    } rows[] = {
        {"no Info", kMethane, false, true, TGasTestVerdict::Fail,
         "the device did not identify itself: no reply (0 of 16 bytes)"},
        {"no configuration", kMethane, true, false, TGasTestVerdict::Fail,
         "the configuration could not be read (as found): no reply (0 of 16 bytes)"},
        {"no concentration", {TGasKind::CH4, 0, "L-1", "2027-06", 10}, true, true,
         TGasTestVerdict::None,
         "the test gas's concentration must be above 0 % and at most 100 %, not 0.00 %"},
        {"no tolerance", {TGasKind::CH4, 2.5, "L-1", "2027-06", 0}, true, true,
         TGasTestVerdict::None, "the tolerance must be above 0 % and at most 100 %, not 0 %"},
        {"an expiry that is no month", {TGasKind::CH4, 2.5, "L-1", "06/2027", 10}, true, true,
         TGasTestVerdict::None, "the test gas's expiry is not a month (YYYY-MM): '06/2027'"},
        {"expired a year ago", {TGasKind::LPG, 1.0, "", "2025-12", 10}, true, true,
         TGasTestVerdict::None, "the test gas expired: 2025-12"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TGasTest t({}, row.gas, TGasTestKind::Check, kToday);
        TGasTestAction a = t.Start(TTestMs(0));
        // The answers are given just when asked for, so a gas refused at Start goes past both of
        // them to the checks.
        if (a.what == TGasTestDo::Identify)
            a = t.Identified(row.identifies, row.identifies ? "HELLO" : "no reply (0 of 16 bytes)",
                             TTestMs(0));
        if (a.what == TGasTestDo::ReadConfig)
            a = t.ConfigRead(row.readsConfig, "no reply (0 of 16 bytes)", TTestMs(0));
        EXPECT_EQ(a.what, TGasTestDo::Done);
        EXPECT_EQ(a.say, "");  // no gas was asked for
        EXPECT_EQ(t.Result().verdict, row.verdict);
        EXPECT_EQ(t.Result().reason, row.reason);
        EXPECT_EQ(GasTestStepText(t.Result().reached), "before");
    }
}

}  // namespace
