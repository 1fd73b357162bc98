#pragma once
// A gas test (a bump test or a calibration check) as a state machine: fed with what the
// device answered and the time it answered, it tells its driver what to do next, as a value,
// and keeps the steps it went through as values. No port, no clock, no Qt: the window and
// vorlane-cli drive the same machine, and the tests drive it with tables of readings.
//
// The driver's loop:
//
//     TGasTest test(settings, gas, TGasTestKind::Check, YearMonthOf(std::time(nullptr)));
//     for (TGasTestAction a = test.Start(now()); a.what != TGasTestDo::Done;) {
//         if (!a.say.empty()) show(a.say);               // "Apply test gas: 2.50 % CH4"
//         switch (a.what) {
//             case Identify:     a = test.Identified(ok, infoTextOrWhy, now()); break;
//             case ReadConfig:   a = test.ConfigRead(ok, why, now()); break;
//             case Fetch:        wait until a.at; a = test.Reading(reading, now()) or
//                                test.ReadingFailed(why, now()); break;
//             case AskCalibrate: a = test.CalibrateAnswer(yes, now()); break;
//             case Calibrate:    a = test.Calibrated(ok, why, now()); break;
//             case Wait:         wait until a.at; a = test.Waited(now()); break;
//         }
//     }   // any time: test.Cancel(now()) or test.LineGone(why, now())
//     test.Result(), test.Log()
//
// Times are the driver's monotonic time since it started the test (any origin will do).
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/readings.h"

using TTestMs = std::chrono::milliseconds;

enum class TGasKind { CH4, LPG };
std::string GasKindText(TGasKind kind);  // "CH4", "LPG"

// A calendar month: the test gas's expiry ("2027-06": usable to the end of June 2027), and
// today's month.
struct TYearMonth {
    int year = 0;
    int month = 0;  // 1..12
    friend auto operator<=>(const TYearMonth&, const TYearMonth&) = default;
};
// "2027-06" (four digits, '-', two digits, month 01..12); false for anything else.
bool ParseYearMonth(std::string_view text, TYearMonth& out);
// The local month of a time.
TYearMonth YearMonthOf(std::time_t when);

// The bottle on the bench, as the technician enters it (and the visit records it).
struct TTestGas {
    TGasKind kind = TGasKind::CH4;
    double concentration = 0;  // percent of the gas, as the device reads it
    std::string lot;
    std::string expiry;             // "2027-06"
    double tolerancePercent = 10;   // of the concentration, either side
};

enum class TGasTestKind {
    Bump,   // does the sensor respond: bump_level of the test gas within response_limit
    Check,  // does it read the test gas within the tolerance (calibrated when it does not)
};

enum class TCalibratePolicy { Never, Ask, Always };
// "never", "ask", "always" (any case); false for anything else.
bool ParseCalibratePolicy(std::string_view text, TCalibratePolicy& out);
std::string CalibratePolicyText(TCalibratePolicy p);

// Every setting with the default a technician would expect; section [gastest] of the
// settings file (ReadGasTestSettings below). Gas levels in percent of the gas, fractions of
// the test gas in percent of its concentration.
struct TGasTestSettings {
    TTestMs zeroTime{10000};        // zero_seconds: clean-air readings before the gas
    double zeroBand = 0.10;         // zero_band: their mean within +-this (% gas)
    TTestMs interval{1000};         // interval_seconds: one reading every this
    TTestMs gasWait{60000};         // gas_wait: for the gas to come after "Apply test gas"
    double risePercent = 10;        // rise: a rise by this much of the test gas is the gas
    double bumpPercent = 50;        // bump_level: a bump test must reach this much ...
    TTestMs responseLimit{45000};   // response_limit: ... within this of the rise
    int stableReadings = 10;        // stable_readings: a check reads the last this many
    double stableBandPercent = 3;   // stable_band: their spread within this of the test gas,
    double stableTrendPercent = 0.5;  // stable_trend: their later half's mean within this of
                                      // the earlier half's (of the test gas): no longer rising
    TTestMs stableLimit{120000};    // stable_limit: to become stable, from the rise
    TCalibratePolicy calibrate = TCalibratePolicy::Ask;  // calibrate: a failed check
    TTestMs settleTime{30000};      // settle_seconds: after the calibration command
    TTestMs recoveryLimit{60000};   // recovery_limit: back within the zero band in this
    int missedReadings = 3;         // missed_readings: this many failed in a row end the test
};

// Section [gastest] of the settings file: each key as its setting's comment names it, times
// in seconds (decimals allowed), a value out of its range or not a number leaving the
// default (see docs/guide.md, "Gas tests").
TGasTestSettings ReadGasTestSettings(const std::string& iniFileName);
class TIniFile;
TGasTestSettings GasTestSettingsFrom(const TIniFile& ini);
// "zero_seconds=10 zero_band=0.1 ... missed_readings=3": every setting by its key, in the
// settings file's own words, for the visit to keep with the test.
std::string GasTestSettingsText(const TGasTestSettings& s);

// The procedure's steps, in order.
enum class TGasTestStep { Before, Gas, Response, Calibration, Recovery, Result };
std::string GasTestStepText(TGasTestStep step);  // "before", "gas", "response", ...

// What the driver does next.
enum class TGasTestDo {
    Identify,      // ask the device's Info; then Identified()
    ReadConfig,    // read the configuration block (Before: as found; Result: as left); then
                   // ConfigRead()
    Fetch,         // take a reading at `at` (quietly, as the periodic measurement does); then
                   // Reading() or ReadingFailed()
    AskCalibrate,  // ask the technician "Do calibration?"; then CalibrateAnswer()
    Calibrate,     // send the calibration command; then Calibrated()
    Wait,          // the sensor settles after a calibration: wait until `at`; then Waited()
    Done,          // Result() holds the proposed verdict
};

struct TGasTestAction {
    TGasTestDo what = TGasTestDo::Done;
    TGasTestStep step = TGasTestStep::Before;
    TTestMs at{0};    // Fetch, Wait: when
    std::string say;  // new words for the technician with this action, shown once; empty: none
};

enum class TGasTestVerdict {
    None,  // not judged: refused, cancelled, or the gas came too early (run it again)
    Pass,
    Fail,
};
std::string GasTestVerdictText(TGasTestVerdict v);  // "none", "pass", "fail"

// One line of the step log, as the visit will keep it.
struct TGasTestEntry {
    enum class Outcome { Began, Passed, Failed, Note };
    TTestMs at{0};
    TGasTestStep step = TGasTestStep::Before;
    Outcome outcome = Outcome::Note;
    std::string text;
};
std::string GasTestOutcomeText(TGasTestEntry::Outcome o);  // "began", "passed", ...

// A reading the test took, as it took it.
struct TGasTestReading {
    TTestMs at{0};
    TReading reading;
    TGasTestStep step = TGasTestStep::Before;
    bool testGas = false;  // taken with the test gas on the sensor: to be marked so
};

struct TGasTestResult {
    TGasTestVerdict verdict = TGasTestVerdict::None;
    std::string reason;                     // "reads 2.31 % CH4 against 2.50 %: -7.6 %, within 10 %"
    TGasTestStep reached = TGasTestStep::Before;  // the step it ended in
    bool cancelled = false;
    bool lineGone = false;
    std::string identity;                   // the Info text
    std::optional<double> zeroMean;         // % gas
    std::optional<double> t50, t90;         // seconds from the rise
    std::optional<double> asFound, asLeft;  // % gas (a bump test: the highest reading)
    bool calibrated = false;                // the calibration command was sent
    std::vector<TGasTestReading> readings;  // every reading taken, in order
};

class TGasTest {
public:
    // today: the month the gas's expiry is held against.
    TGasTest(const TGasTestSettings& settings, const TTestGas& gas, TGasTestKind kind,
             TYearMonth today);

    TGasTestAction Start(TTestMs now);
    TGasTestAction Identified(bool ok, const std::string& identityOrWhy, TTestMs now);
    TGasTestAction ConfigRead(bool ok, const std::string& why, TTestMs now);
    TGasTestAction Reading(const TReading& r, TTestMs now);
    TGasTestAction ReadingFailed(const std::string& why, TTestMs now);
    TGasTestAction CalibrateAnswer(bool yes, TTestMs now);
    TGasTestAction Calibrated(bool ok, const std::string& why, TTestMs now);
    TGasTestAction Waited(TTestMs now);
    // At any step: the line went down (the test fails), or the technician cancelled (not
    // judged). Both end the test; Done's say is "Remove the test gas" when gas was asked for.
    TGasTestAction LineGone(const std::string& why, TTestMs now);
    TGasTestAction Cancel(TTestMs now);

    // An answer that does not fit the pending action (a reading while it waits for
    // Identified) changes nothing and gets the pending action again.
    const TGasTestAction& Pending() const { return pending_; }
    bool Finished() const { return pending_.what == TGasTestDo::Done; }
    TGasTestStep Step() const { return pending_.step; }
    // What the technician should be doing now ("Apply test gas: 2.50 % CH4 ..."); empty: nothing.
    const std::string& Instruction() const { return instruction_; }
    const std::vector<TGasTestEntry>& Log() const { return log_; }
    // Final once Finished(); the figures so far before.
    const TGasTestResult& Result() const { return result_; }
    const TTestGas& Gas() const { return gas_; }
    TGasTestKind Kind() const { return kind_; }
    const TGasTestSettings& Settings() const { return settings_; }

    // "Apply test gas: 2.50 % CH4 (lot L-123, expires 2027-06)"
    std::string ApplyGasText() const;

private:
    enum class Phase {
        Start, Identify, ConfigFound, Zero, WaitGas, Response, AskCal, Calibrate, Settle,
        Recheck, Recovery, ConfigLeft, Done
    };
    static TGasTestStep StepOf(Phase p);

    TGasTestAction Go(Phase p, TTestMs now, TGasTestDo what, TTestMs at, std::string say = {});
    TGasTestAction NextFetch(TTestMs now, std::string say = {});
    TGasTestAction Finish(TGasTestVerdict v, std::string reason, TTestMs now);
    TGasTestAction StartRecovery(TTestMs now);
    TGasTestAction Judge(double mean, TTestMs now);
    void Record(TTestMs at, TGasTestEntry::Outcome o, std::string text);
    void FailWith(std::string reason);  // the first failure is the verdict's reason
    double RiseLevel() const;           // a rise this big (% gas) is the test gas
    // "reads 2.31 % CH4 against 2.50 %: -7.6 %, within 10 %"
    std::string ReadsText(double mean, bool& within) const;
    // The last stable_readings readings: settled when they spread little and no longer move.
    struct TStability {
        bool stable = false;
        double mean = 0, spread = 0, moved = 0;  // % gas
    };
    TStability Stability() const;
    double SpreadBand() const;  // % gas
    double TrendBand() const;
    std::string StabilityText(const TStability& st) const;  // "10 readings spread ... moved ..."

    TGasTestAction OnZero(const TReading& r, TTestMs now);
    TGasTestAction OnWaitGas(const TReading& r, TTestMs now);
    TGasTestAction OnResponse(const TReading& r, TTestMs now);
    TGasTestAction OnRecheck(const TReading& r, TTestMs now);
    TGasTestAction OnRecovery(const TReading& r, TTestMs now);

    TGasTestSettings settings_;
    TTestGas gas_;
    TGasTestKind kind_;
    TYearMonth today_;
    Phase phase_ = Phase::Start;
    TGasTestAction pending_;
    std::string instruction_;
    std::vector<TGasTestEntry> log_;
    TGasTestResult result_;
    bool gasAsked_ = false;                  // "Apply test gas" said (or the gas seen)
    bool failed_ = false;                    // a step failed; the test goes on to recover
    std::string failReason_;                 // the first failure's words
    std::string passReason_;                 // the words of a pass, if nothing fails
    std::string foundReads_;                 // a failed check's words, before calibration
    int missed_ = 0;                         // readings failed in a row
    TTestMs phaseStart_{0};                  // when the current phase began
    TTestMs rise_{0};        // the last clean-air reading before the rise: T50's and T90's zero
    TTestMs lastClean_{0};
    std::optional<TTestMs> bumpAt_;          // a bump test's level reached, after the rise
    double peak_ = 0;
    double zeroFirst_ = 0;
    std::vector<double> zeroReadings_;
    std::vector<double> window_;  // the readings stability is judged on
};
