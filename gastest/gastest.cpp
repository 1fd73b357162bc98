/*
 * Runs a bump test or a calibration check as a state machine driven from outside: each call brings
 * an event and the time, and the returned action says what to do next and when. The path is
 * identity, configuration, zero check, wait for gas, response, perhaps calibration and recheck,
 * recovery, and the configuration again. phase_ and pending_ tie the calls together, and an event
 * that does not fit them gets the pending action back unchanged. A failed response or calibration
 * is only remembered, so that recovery still runs; Finish closes the test.
 */
#include "gastest/gastest.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "device/render.h"

namespace {

// Fixed point without a "-0.00": a reading that rounds to nothing has no sign.
std::string FixedUnsigned0(double v, int decimals) {
    std::string s = Fixed(v, decimals);
    // The sign goes only when the digits are all zeros: -0.004 to two decimals turns from "-0.00"
    // into "0.00", while "-0.01" keeps its sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

// "2.31 %": a gas level as the device shows it, to its hundredth.
std::string GasText(double v) { return FixedUnsigned0(v, 2) + " %"; }

// "10", "2.5", "0.0125": a setting's number without trailing zeros.
std::string ShortNumber(double v) {
    // With four decimals there is a point in the text, which stops the loop below before it
    // reaches the whole digits: "10.0000" shrinks to "10." and then to "10".
    std::string s = FixedUnsigned0(v, 4);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// "-7.6 %", "+1.2 %", "0.0 %": a deviation from the test gas.
std::string DeviationText(double percent) {
    std::string s = FixedUnsigned0(percent, 1);
    // The rounded text decides, not the number: 0.04 shows as "0.0" without a plus, 1.24 as
    // "+1.2".
    if (s[0] != '-' && s != "0.0") s.insert(0, "+");
    return s + " %";
}

// "during the response": where a test ended, in its reason.
std::string StepPhrase(TGasTestStep step) {
    switch (step) {
        case TGasTestStep::Before: return "before the gas";
        case TGasTestStep::Gas: return "while waiting for the gas";
        case TGasTestStep::Response: return "during the response";
        case TGasTestStep::Calibration: return "during the calibration";
        case TGasTestStep::Recovery: return "during the recovery";
        case TGasTestStep::Result: return "while reading the configuration as left";
    }
    return "";
}

std::string Seconds(TTestMs d) { return ShortNumber(d.count() / 1000.0) + " s"; }
double SecondsOf(TTestMs d) { return d.count() / 1000.0; }

}  // namespace

std::string GasKindText(TGasKind kind) { return kind == TGasKind::LPG ? "LPG" : "CH4"; }

bool ParseYearMonth(std::string_view t, TYearMonth& out) {
    // The exact length makes the fixed indexes below valid and turns away "2026-1"; out is written
    // only once everything has passed.
    if (t.size() != 7 || t[4] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6})
        if (t[i] < '0' || t[i] > '9') return false;
    const int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    const int month = (t[5] - '0') * 10 + (t[6] - '0');
    if (month < 1 || month > 12) return false;
    out = {year, month};
    return true;
}

TYearMonth YearMonthOf(std::time_t when) {
    std::tm tm{};
    if (!localtime_r(&when, &tm)) return {1970, 1};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
    return {tm.tm_year + 1900, tm.tm_mon + 1};
}

bool ParseCalibratePolicy(std::string_view text, TCalibratePolicy& out) {
    // Only ASCII letters are folded, so the result does not depend on the locale. An unknown word
    // returns false and leaves out as it was.
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "never") out = TCalibratePolicy::Never;
    else if (lower == "ask") out = TCalibratePolicy::Ask;
    else if (lower == "always") out = TCalibratePolicy::Always;
    else return false;
    return true;
}

std::string CalibratePolicyText(TCalibratePolicy p) {
    switch (p) {
        case TCalibratePolicy::Never: return "never";
        case TCalibratePolicy::Ask: return "ask";
        case TCalibratePolicy::Always: return "always";
    }
    return "ask";
}

std::string GasTestStepText(TGasTestStep step) {
    switch (step) {
        case TGasTestStep::Before: return "before";
        case TGasTestStep::Gas: return "gas";
        case TGasTestStep::Response: return "response";
        case TGasTestStep::Calibration: return "calibration";
        case TGasTestStep::Recovery: return "recovery";
        case TGasTestStep::Result: return "result";
    }
    return "before";
}

std::string GasTestVerdictText(TGasTestVerdict v) {
    switch (v) {
        case TGasTestVerdict::None: return "none";
        case TGasTestVerdict::Pass: return "pass";
        case TGasTestVerdict::Fail: return "fail";
    }
    return "none";
}

std::string GasTestOutcomeText(TGasTestEntry::Outcome o) {
    switch (o) {
        case TGasTestEntry::Outcome::Began: return "began";
        case TGasTestEntry::Outcome::Passed: return "passed";
        case TGasTestEntry::Outcome::Failed: return "failed";
        case TGasTestEntry::Outcome::Note: return "note";
    }
    return "note";
}

TGasTest::TGasTest(const TGasTestSettings& settings, const TTestGas& gas, TGasTestKind kind,
                   TYearMonth today)
    : settings_(settings), gas_(gas), kind_(kind), today_(today) {
    pending_.what = TGasTestDo::Identify;  // not Done until Start() has judged the gas
}

// Maps the inner phases to the coarser steps that the log, the readings and the result carry.
// Asking, settling and rechecking all count as calibration, so a test that stops in one of them is
// reported as stopped there.
TGasTestStep TGasTest::StepOf(Phase p) {
    switch (p) {
        case Phase::Start:
        case Phase::Identify:
        case Phase::ConfigFound:
        case Phase::Zero: return TGasTestStep::Before;
        case Phase::WaitGas: return TGasTestStep::Gas;
        case Phase::Response: return TGasTestStep::Response;
        case Phase::AskCal:
        case Phase::Calibrate:
        case Phase::Settle:
        case Phase::Recheck: return TGasTestStep::Calibration;
        case Phase::Recovery: return TGasTestStep::Recovery;
        case Phase::ConfigLeft:
        case Phase::Done: return TGasTestStep::Result;
    }
    return TGasTestStep::Before;
}

std::string TGasTest::ApplyGasText() const {
    std::string s = "Apply test gas: " + GasText(gas_.concentration) + " " + GasKindText(gas_.kind);
    std::string about;
    if (!gas_.lot.empty()) about += "lot " + gas_.lot;
    // The comma appears only when a lot came before: lot A1 and expiry 2026-12 give "(lot A1,
    // expires 2026-12)", the expiry alone gives "(expires 2026-12)".
    if (!gas_.expiry.empty()) about += (about.empty() ? "" : ", ") + ("expires " + gas_.expiry);
    if (!about.empty()) s += " (" + about + ")";
    return s;
}

// The entry is filed under the current phase, so whether a caller records before or after Go
// decides which step the line belongs to.
void TGasTest::Record(TTestMs at, TGasTestEntry::Outcome o, std::string text) {
    log_.push_back({at, StepOf(phase_), o, std::move(text)});
}

void TGasTest::FailWith(std::string reason) {
    // The first failure wins. A later one, such as a poor recovery after a failed response, is
    // still logged by its caller but does not replace the reason given with the verdict.
    if (!failed_) {
        failed_ = true;
        failReason_ = std::move(reason);
    }
}

TGasTestAction TGasTest::Go(Phase p, TTestMs now, TGasTestDo what, TTestMs at, std::string say) {
    // The phase clock restarts only on a real change of phase, because the time limits are
    // measured from it.
    if (p != phase_) phaseStart_ = now;
    phase_ = p;
    pending_ = {what, StepOf(p), at, std::move(say)};
    return pending_;
}

TGasTestAction TGasTest::NextFetch(TTestMs now, std::string say) {
    // A steady cadence: the next reading an interval after the last one was due, or at once
    // when the driver is already late.
    TTestMs at = now;
    // With an interval of 2 s and a reading that was due at 10 s, a call at 10.3 s plans the next
    // for 12 s, so small delays do not add up; a call at 13 s plans it for 13 s. When another kind
    // of action was pending there is no rhythm to keep, and the reading is due now.
    if (pending_.what == TGasTestDo::Fetch) at = std::max(pending_.at + settings_.interval, now);
    pending_ = {TGasTestDo::Fetch, StepOf(phase_), at, std::move(say)};
    return pending_;
}

TGasTestAction TGasTest::Finish(TGasTestVerdict v, std::string reason, TTestMs now) {
    result_.verdict = v;
    result_.reason = std::move(reason);
    // Must be read before phase_ becomes Done, which would report every test as having reached the
    // result step. The log entry below is made before the change for the same reason.
    result_.reached = StepOf(phase_);
    // Without a calibration the device is left as it was found, so one value serves for both.
    // After a calibration the as-left value stays empty unless the recheck supplied one.
    if (!result_.asLeft && !result_.calibrated) result_.asLeft = result_.asFound;
    const auto outcome = v == TGasTestVerdict::Pass   ? TGasTestEntry::Outcome::Passed
                         : v == TGasTestVerdict::Fail ? TGasTestEntry::Outcome::Failed
                                                      : TGasTestEntry::Outcome::Note;
    Record(now, outcome, GasTestVerdictText(v) + ": " + result_.reason);
    // Gas asked for and not yet seen gone: whoever stops the test must take it off.
    const bool gasOn = gasAsked_ && phase_ != Phase::ConfigLeft && phase_ != Phase::Done;
    phase_ = Phase::Done;
    pending_ = {TGasTestDo::Done, result_.reached, now, gasOn ? "Remove the test gas" : ""};
    instruction_ = pending_.say;
    return pending_;
}

TGasTestAction TGasTest::Start(TTestMs now) {
    // A second Start changes nothing; the caller just gets the pending action again.
    if (phase_ != Phase::Start) return pending_;
    const std::string what = kind_ == TGasTestKind::Bump ? "bump test" : "calibration check";
    Record(now, TGasTestEntry::Outcome::Began,
           what + " with " + GasText(gas_.concentration) + " " + GasKindText(gas_.kind) +
               (gas_.lot.empty() ? "" : ", lot " + gas_.lot) + ", expires " + gas_.expiry +
               ", tolerance " + ShortNumber(gas_.tolerancePercent) + " %");
    TYearMonth expiry;
    // Written as a negated range so that a NaN, which fails every comparison, is refused too.
    // ReadsText later divides by this value and relies on its being above 0. The verdict is None
    // because unusable gas says nothing about the device.
    if (!(gas_.concentration > 0 && gas_.concentration <= 100))
        return Finish(TGasTestVerdict::None,
                      "the test gas's concentration must be above 0 % and at most 100 %, not " +
                          GasText(gas_.concentration),
                      now);
    if (!(gas_.tolerancePercent > 0 && gas_.tolerancePercent <= 100))
        return Finish(TGasTestVerdict::None,
                      "the tolerance must be above 0 % and at most 100 %, not " +
                          ShortNumber(gas_.tolerancePercent) + " %",
                      now);
    if (!ParseYearMonth(gas_.expiry, expiry))
        return Finish(TGasTestVerdict::None,
                      "the test gas's expiry is not a month (YYYY-MM): '" + gas_.expiry + "'", now);
    // The month of expiry still counts: gas marked 2026-12 is accepted in 2026-12 and refused in
    // 2027-01.
    if (today_ > expiry)
        return Finish(TGasTestVerdict::None,
                      "the test gas expired: " + gas_.expiry +
                          (gas_.lot.empty() ? "" : " (lot " + gas_.lot + ")"),
                      now);
    return Go(Phase::Identify, now, TGasTestDo::Identify, now);
}

// The text has two meanings: the identity when ok is true, the reason for the failure otherwise.
TGasTestAction TGasTest::Identified(bool ok, const std::string& identityOrWhy, TTestMs now) {
    if (phase_ != Phase::Identify) return pending_;
    if (!ok)
        return Finish(TGasTestVerdict::Fail,
                      "the device did not identify itself: " + identityOrWhy, now);
    result_.identity = identityOrWhy;
    Record(now, TGasTestEntry::Outcome::Passed, "identified: " + identityOrWhy);
    return Go(Phase::ConfigFound, now, TGasTestDo::ReadConfig, now);
}

TGasTestAction TGasTest::ConfigRead(bool ok, const std::string& why, TTestMs now) {
    // One handler serves both configuration reads, and the phase tells which of them has been
    // answered.
    if (phase_ != Phase::ConfigFound && phase_ != Phase::ConfigLeft) return pending_;
    const bool found = phase_ == Phase::ConfigFound;
    const std::string which = found ? "as found" : "as left";
    if (!ok) {
        FailWith("the configuration could not be read (" + which + "): " + why);
        // failReason_ may hold an earlier failure than this one, since FailWith keeps the first;
        // the test then ends with that older reason.
        return Finish(TGasTestVerdict::Fail, failReason_, now);
    }
    Record(now, TGasTestEntry::Outcome::Passed, "configuration read (" + which + ")");
    if (!found) {
        // A test that ran its full course gets its verdict here, after the second read. A
        // remembered failure outweighs a pass reason that was set earlier.
        if (failed_) return Finish(TGasTestVerdict::Fail, failReason_, now);
        return Finish(TGasTestVerdict::Pass, passReason_, now);
    }
    // The phase changes first, so that the entry below is filed under it and the zero time starts
    // now. Go is given no text, which is why the instruction is put into pending_ afterwards.
    Go(Phase::Zero, now, TGasTestDo::Fetch, now);
    const std::string say = "Zero check: the sensor in clean air for " + Seconds(settings_.zeroTime);
    Record(now, TGasTestEntry::Outcome::Began, say);
    instruction_ = say;
    pending_.say = say;
    return pending_;
}

TGasTestAction TGasTest::Reading(const TReading& r, TTestMs now) {
    if (pending_.what != TGasTestDo::Fetch) return pending_;
    // Only misses in a row count towards the limit, so one good reading clears them.
    missed_ = 0;
    // Stored before the handler runs, because the handlers mark the last stored reading as taken
    // in test gas or move it to another step.
    result_.readings.push_back({now, r, StepOf(phase_), false});
    switch (phase_) {
        case Phase::Zero: return OnZero(r, now);
        case Phase::WaitGas: return OnWaitGas(r, now);
        case Phase::Response: return OnResponse(r, now);
        case Phase::Recheck: return OnRecheck(r, now);
        case Phase::Recovery: return OnRecovery(r, now);
        default: return pending_;
    }
}

TGasTestAction TGasTest::ReadingFailed(const std::string& why, TTestMs now) {
    if (pending_.what != TGasTestDo::Fetch) return pending_;
    ++missed_;
    Record(now, TGasTestEntry::Outcome::Note, "no reading: " + why);
    // With a limit of 3, two misses, a reading and two more misses go on, while a third miss in a
    // row ends the test at once, without the recovery phase.
    if (missed_ >= settings_.missedReadings)
        return Finish(TGasTestVerdict::Fail,
                      "no reading " + std::to_string(missed_) + " times in a row " +
                          StepPhrase(StepOf(phase_)) + ": " + why,
                      now);
    return NextFetch(now);
}

TGasTestAction TGasTest::LineGone(const std::string& why, TTestMs now) {
    // Unlike the other events, a lost line or a cancel is accepted in any phase until the test is
    // done.
    if (phase_ == Phase::Done) return pending_;
    result_.lineGone = true;
    return Finish(TGasTestVerdict::Fail,
                  "the line went down " + StepPhrase(StepOf(phase_)) + ": " + why,
                  now);
}

TGasTestAction TGasTest::Cancel(TTestMs now) {
    if (phase_ == Phase::Done) return pending_;
    result_.cancelled = true;
    // Stopping by hand gives no verdict, since it proves nothing about the device.
    return Finish(TGasTestVerdict::None,
                  "cancelled " + StepPhrase(StepOf(phase_)), now);
}

double TGasTest::RiseLevel() const {
    // The larger value wins, so a wobble that the zero band allows is not taken for gas. With a
    // band of 0.1 and a rise of 10 %, gas of 2.5 % gives a level of 0.25, but gas of 0.5 % gives
    // 0.1 instead of 0.05.
    return std::max(settings_.zeroBand, settings_.risePercent / 100 * gas_.concentration);
}

TGasTestAction TGasTest::OnZero(const TReading& r, TTestMs now) {
    // The gas kind is checked on the first reading only, before anyone is asked to apply gas that
    // the device is not set to measure.
    if (zeroReadings_.empty()) {
        const TGasKind measured = r.lpg ? TGasKind::LPG : TGasKind::CH4;
        if (measured != gas_.kind)
            return Finish(TGasTestVerdict::None,
                          "the device measures " + GasKindText(measured) + ", the test gas is " +
                              GasKindText(gas_.kind),
                          now);
        zeroFirst_ = r.gas;
    }
    zeroReadings_.push_back(r.gas);
    // Compared with the first reading and not with 0, so a device with a steady offset is not
    // mistaken for one in gas; the mean below judges the offset.
    if (r.gas - zeroFirst_ >= RiseLevel()) {
        // Rising in what should be clean air: the gas is on already. Not the device's fault.
        gasAsked_ = true;  // so that Done says to take it off
        return Finish(TGasTestVerdict::None,
                      "the test gas came during the zero check (" + GasText(r.gas) +
                          "): remove it, then start again",
                      now);
    }
    if (now - phaseStart_ < settings_.zeroTime) return NextFetch(now);
    double sum = 0;
    for (double v : zeroReadings_) sum += v;
    const double mean = sum / static_cast<double>(zeroReadings_.size());
    result_.zeroMean = mean;
    const std::string text = "zero: mean " + GasText(mean) + " over " +
                             std::to_string(zeroReadings_.size()) + " readings, ";
    const std::string band = "±" + GasText(settings_.zeroBand);
    // The tiny margin keeps a mean that lies right on the band from failing through binary
    // rounding.
    if (std::abs(mean) > settings_.zeroBand + 1e-9)
        return Finish(TGasTestVerdict::Fail, text + "outside " + band, now);
    Record(now, TGasTestEntry::Outcome::Passed, text + "within " + band);
    // The old due time is handed on so that NextFetch can add the interval to it; passing now
    // would shift the rhythm of the readings.
    Go(Phase::WaitGas, now, TGasTestDo::Fetch, pending_.at);
    gasAsked_ = true;
    // If the very next reading already shows gas, the rise is dated from this moment.
    lastClean_ = now;
    instruction_ = ApplyGasText();
    Record(now, TGasTestEntry::Outcome::Began, instruction_);
    return NextFetch(now, instruction_);
}

TGasTestAction TGasTest::OnWaitGas(const TReading& r, TTestMs now) {
    const double zero = result_.zeroMean.value_or(0);
    // The rise is measured from the mean found in the zero check, so an offset within the band
    // neither hides nor fakes the gas.
    if (r.gas - zero >= RiseLevel()) {
        // The gas arrived somewhere between the last clean reading and this one. The earlier time
        // is taken, so the response time includes that gap.
        rise_ = lastClean_;
        result_.readings.back().testGas = true;
        Record(now, TGasTestEntry::Outcome::Passed,
               "gas detected: " + GasText(r.gas) + ", " + Seconds(now - phaseStart_) +
                   " after it was asked for");
        Go(Phase::Response, now, TGasTestDo::Fetch, pending_.at);
        // Has to follow Go, which has just set the phase clock to now.
        phaseStart_ = rise_;
        // This reading was stored under the gas step; it is moved because it also counts as the
        // first one of the response.
        result_.readings.back().step = TGasTestStep::Response;
        return OnResponse(r, now);
    }
    lastClean_ = now;
    if (now - phaseStart_ >= settings_.gasWait) {
        const std::string reason = "no response to the test gas: " + GasText(r.gas) + " " +
                                   Seconds(now - phaseStart_) + " after it was asked for";
        Record(now, TGasTestEntry::Outcome::Failed, reason);
        FailWith(reason);
        // The failure is remembered and the test goes on, so that the gas is taken off and the
        // configuration is still read at the end.
        return StartRecovery(now);
    }
    return NextFetch(now);
}

TGasTest::TStability TGasTest::Stability() const {
    TStability st;
    // At least two readings are needed so that neither half is empty, as each half is divided by
    // its size below.
    const std::size_t n = static_cast<std::size_t>(std::max(2, settings_.stableReadings));
    if (window_.size() < n) return st;
    const auto first = window_.end() - static_cast<std::ptrdiff_t>(n);
    // With an odd number the later half gets the extra reading: 5 splits into 2 and 3.
    const auto middle = first + static_cast<std::ptrdiff_t>(n / 2);
    const auto [lo, hi] = std::minmax_element(first, window_.end());
    st.spread = *hi - *lo;
    double early = 0, late = 0;
    for (auto it = first; it != middle; ++it) early += *it;
    for (auto it = middle; it != window_.end(); ++it) late += *it;
    // Uses the plain sums, so it must come before they are turned into the means of the halves.
    st.mean = (early + late) / static_cast<double>(n);
    early /= static_cast<double>(n / 2);
    late /= static_cast<double>(n - n / 2);
    st.moved = std::abs(late - early);
    // A narrow spread alone would accept a slow climb. For 2.30, 2.31, 2.32 and 2.33 the spread is
    // 0.03 and the halves' means, 2.305 and 2.325, differ by 0.02; with limits of 0.05 and 0.0125
    // the spread passes but the movement does not.
    st.stable = st.spread <= SpreadBand() + 1e-9 && st.moved <= TrendBand() + 1e-9;
    return st;
}

double TGasTest::SpreadBand() const { return settings_.stableBandPercent / 100 * gas_.concentration; }
double TGasTest::TrendBand() const { return settings_.stableTrendPercent / 100 * gas_.concentration; }

std::string TGasTest::StabilityText(const TStability& st) const {
    return std::to_string(settings_.stableReadings) + " readings spread " + GasText(st.spread) +
           " and moved " + GasText(st.moved);
}

std::string TGasTest::ReadsText(double mean, bool& within) const {
    // The deviation is relative to the test gas: 2.31 against 2.50 is -0.19 / 2.50 = -7.6 %. After
    // rounding, 10.04 % counts as 10.0 % and is within a tolerance of 10 %.
    const double deviation = (mean - gas_.concentration) / gas_.concentration * 100;
    // Judged on the texts' own rounding, so that the words never contradict the figures.
    within = std::abs(std::round(deviation * 10) / 10) <= gas_.tolerancePercent + 1e-9;
    return "reads " + GasText(mean) + " " + GasKindText(gas_.kind) + " against " +
           GasText(gas_.concentration) + ": " + DeviationText(deviation) + ", " +
           (within ? "within " : "outside ") + ShortNumber(gas_.tolerancePercent) + " %";
}

TGasTestAction TGasTest::OnResponse(const TReading& r, TTestMs now) {
    result_.readings.back().testGas = true;
    const double c = gas_.concentration;
    const TTestMs since = now - rise_;
    peak_ = std::max(peak_, r.gas);
    // The first reading at or above half, and below at or above nine tenths, of the concentration
    // fixes the time; later readings do not change it. One high reading can set both.
    if (!result_.t50 && r.gas >= 0.5 * c) result_.t50 = SecondsOf(since);
    if (!result_.t90 && r.gas >= 0.9 * c) result_.t90 = SecondsOf(since);
    if (kind_ == TGasTestKind::Bump) {
        const double level = settings_.bumpPercent / 100 * c;
        // A level reached after the limit does not count, even if this reading is the one that
        // ends the watch.
        if (!bumpAt_ && r.gas >= level && since <= settings_.responseLimit) {
            bumpAt_ = since;
            Record(now, TGasTestEntry::Outcome::Passed,
                   "reached " + ShortNumber(settings_.bumpPercent) + " % of the test gas (" +
                       GasText(r.gas) + ") in " + Seconds(since));
        }
        // Watched on to 90 % for its time, or to the limit.
        if (!result_.t90 && since < settings_.responseLimit) return NextFetch(now);
        // A bump test does not wait for a stable value, so the highest reading stands for what was
        // found.
        result_.asFound = peak_;
        const std::string what = ShortNumber(settings_.bumpPercent) + " % of " + GasText(c) +
                                 " " + GasKindText(gas_.kind);
        if (bumpAt_) {
            passReason_ = "reached " + what + " in " + Seconds(*bumpAt_) + ", within " +
                          Seconds(settings_.responseLimit) + " (highest " + GasText(peak_) + ")";
        } else {
            const std::string reason = "did not reach " + what + " within " +
                                       Seconds(settings_.responseLimit) + " (highest " +
                                       GasText(peak_) + ")";
            Record(now, TGasTestEntry::Outcome::Failed, reason);
            FailWith(reason);
        }
        return StartRecovery(now);
    }
    // From here on it is a calibration check. The window keeps growing, but Stability looks only
    // at its newest readings.
    window_.push_back(r.gas);
    const TStability st = Stability();
    if (st.stable) {
        result_.asFound = st.mean;
        Record(now, TGasTestEntry::Outcome::Passed,
               "stable at " + GasText(st.mean) + " (" + StabilityText(st) + ") " +
                   Seconds(since) + " after the rise");
        return Judge(st.mean, now);
    }
    // Tested after stability, so a reading that completes a stable run right at the limit still
    // counts.
    if (since >= settings_.stableLimit) {
        // There is no stable mean to report, so the last reading takes its place.
        result_.asFound = r.gas;
        const std::string reason = "not stable within " + Seconds(settings_.stableLimit) +
                                   ": the last " + StabilityText(st) + " (at most " +
                                   ShortNumber(SpreadBand()) + " % and " +
                                   ShortNumber(TrendBand()) + " %)";
        Record(now, TGasTestEntry::Outcome::Failed, reason);
        FailWith(reason);
        return StartRecovery(now);
    }
    return NextFetch(now);
}

TGasTestAction TGasTest::Judge(double mean, TTestMs now) {
    bool within = false;
    const std::string reads = ReadsText(mean, within);
    if (within) {
        Record(now, TGasTestEntry::Outcome::Passed, reads);
        // Only the reason for a pass is kept here; recovery and the second configuration read can
        // still fail the test.
        passReason_ = reads;
        return StartRecovery(now);
    }
    Record(now, TGasTestEntry::Outcome::Failed, reads);
    // Kept for CalibrateAnswer, which runs in a later call. FailWith is not called yet, because a
    // calibration may still bring the device within tolerance.
    foundReads_ = reads;
    switch (settings_.calibrate) {
        case TCalibratePolicy::Never:
            FailWith(reads);
            return StartRecovery(now);
        case TCalibratePolicy::Ask:
            return Go(Phase::AskCal, now, TGasTestDo::AskCalibrate, now, "Do calibration?");
        case TCalibratePolicy::Always: break;
    }
    return Go(Phase::Calibrate, now, TGasTestDo::Calibrate, now);
}

TGasTestAction TGasTest::CalibrateAnswer(bool yes, TTestMs now) {
    if (phase_ != Phase::AskCal) return pending_;
    if (!yes) {
        Record(now, TGasTestEntry::Outcome::Note, "not calibrated: the technician said no");
        FailWith(foundReads_);
        return StartRecovery(now);
    }
    Record(now, TGasTestEntry::Outcome::Note, "the technician agreed to calibrate");
    return Go(Phase::Calibrate, now, TGasTestDo::Calibrate, now);
}

TGasTestAction TGasTest::Calibrated(bool ok, const std::string& why, TTestMs now) {
    if (phase_ != Phase::Calibrate) return pending_;
    if (!ok) {
        const std::string reason = "the calibration command failed: " + why;
        Record(now, TGasTestEntry::Outcome::Failed, reason);
        FailWith(reason);
        return StartRecovery(now);
    }
    // From now on Finish no longer copies the as-found value into the as-left one.
    result_.calibrated = true;
    const std::string say = "Calibrating: keep the test gas on for " + Seconds(settings_.settleTime);
    Record(now, TGasTestEntry::Outcome::Passed, "calibration command sent; settling for " +
                                                    Seconds(settings_.settleTime));
    instruction_ = say;
    // While this wait is pending, Reading ignores what it is given, so values from the settling
    // time reach neither the window nor the result.
    return Go(Phase::Settle, now, TGasTestDo::Wait, now + settings_.settleTime, say);
}

TGasTestAction TGasTest::Waited(TTestMs now) {
    // A call before the settling time is over gets the same wait back.
    if (phase_ != Phase::Settle || now < pending_.at) return pending_;
    // Readings from before the calibration would otherwise enter the new mean.
    window_.clear();
    // The new phase restarts the clock, so the limit for a stable value counts from the end of
    // settling.
    Go(Phase::Recheck, now, TGasTestDo::Fetch, now);
    Record(now, TGasTestEntry::Outcome::Began, "check again (as left)");
    return pending_;
}

TGasTestAction TGasTest::OnRecheck(const TReading& r, TTestMs now) {
    result_.readings.back().testGas = true;
    window_.push_back(r.gas);
    const TStability st = Stability();
    if (st.stable) {
        // The same test as in the response, but the mean is stored as left, and a value still out
        // of tolerance fails the test instead of leading to another calibration.
        result_.asLeft = st.mean;
        bool within = false;
        const std::string reads = ReadsText(st.mean, within);
        Record(now, within ? TGasTestEntry::Outcome::Passed : TGasTestEntry::Outcome::Failed,
               reads);
        // The as-found value is set by now: OnResponse stores it before Judge can lead to a
        // calibration.
        if (within)
            passReason_ = "calibrated: " + reads + " (as found " + GasText(*result_.asFound) + ")";
        else
            FailWith("calibrated and still out: " + reads + " (as found " +
                     GasText(*result_.asFound) + ")");
        return StartRecovery(now);
    }
    if (now - phaseStart_ >= settings_.stableLimit) {
        result_.asLeft = r.gas;
        const std::string reason = "not stable within " + Seconds(settings_.stableLimit) +
                                   " after the calibration: the last " + StabilityText(st) +
                                   " (at most " + ShortNumber(SpreadBand()) + " % and " +
                                   ShortNumber(TrendBand()) + " %)";
        Record(now, TGasTestEntry::Outcome::Failed, reason);
        FailWith(reason);
        return StartRecovery(now);
    }
    return NextFetch(now);
}

TGasTestAction TGasTest::StartRecovery(TTestMs now) {
    // Keeps the reading rhythm when a reading was pending. After a question or a calibration
    // command there is none, so it starts from now, and NextFetch below puts the first recovery
    // reading one interval later.
    Go(Phase::Recovery, now, TGasTestDo::Fetch, pending_.what == TGasTestDo::Fetch ? pending_.at : now);
    instruction_ = "Remove the test gas";
    Record(now, TGasTestEntry::Outcome::Began, instruction_);
    return NextFetch(now, instruction_);
}

TGasTestAction TGasTest::OnRecovery(const TReading& r, TTestMs now) {
    // Measured from 0 and not from the zero mean, and on both sides, so a reading well below zero
    // does not count as recovered.
    if (std::abs(r.gas) <= settings_.zeroBand + 1e-9) {
        Record(now, TGasTestEntry::Outcome::Passed,
               "back to " + GasText(r.gas) + " " + Seconds(now - phaseStart_) +
                   " after the gas was to be removed");
        instruction_.clear();
        return Go(Phase::ConfigLeft, now, TGasTestDo::ReadConfig, now);
    }
    if (now - phaseStart_ >= settings_.recoveryLimit) {
        const std::string reason = "did not recover: " + GasText(r.gas) + " " +
                                   Seconds(now - phaseStart_) +
                                   " after the gas was to be removed (zero band ±" +
                                   GasText(settings_.zeroBand) + ")";
        Record(now, TGasTestEntry::Outcome::Failed, reason);
        // Becomes the reason for the verdict only if nothing failed earlier. Either way the
        // configuration is read once more, and ConfigRead then ends the test.
        FailWith(reason);
        instruction_.clear();
        return Go(Phase::ConfigLeft, now, TGasTestDo::ReadConfig, now);
    }
    return NextFetch(now);
}
