/*
 * Drives the gas test procedure on a device session: the procedure names the next action, Do()
 * carries it out and feeds what came of it back, and that yields the following action until Done.
 * Run() owns this loop and looks for a cancel or a lost port before each action, while Report()
 * passes on what is new after each one. The procedure itself never touches the device or the
 * clock; times reach it as milliseconds since start_, so Run() must set that before anything else
 * asks for Now().
 */
#include "workflow/gastestrun.h"

#include <algorithm>
#include <utility>

#include "link/eventpump.h"
#include "records/recorder.h"
#include "workflow/configflow.h"
#include "workflow/devicesession.h"

namespace {

// "no reply (0 of 11 bytes)", "short reply (5 of 11 bytes)": why an exchange did not do.
std::string ReplyProblem(int count, int expected) {
    if (count == 0) return "no reply (0 of " + std::to_string(expected) + " bytes)";
    if (count < expected)
        return "short reply (" + std::to_string(count) + " of " + std::to_string(expected) +
               " bytes)";
    return "long reply (" + std::to_string(count) + " bytes, " + std::to_string(expected) +
           " expected)";
}

// The text for a block that failed, empty for Ok. Only a short reply leaves the switch, to be told
// with its half: half 1 with 5 of 11 bytes gives "second half: short reply (5 of 11 bytes)".
std::string BlockProblem(const TBlockTransfer& t) {
    switch (t.verdict) {
        case TBlockVerdict::Ok: return {};
        case TBlockVerdict::Refused: return "another command is under way";
        case TBlockVerdict::Abandoned: return "the program is closing";
        case TBlockVerdict::CrcMismatch: return "the block fails its CRC (" + CrcFigures(t.block) + ")";
        case TBlockVerdict::PortChanged:
            return "the port closed between the halves; the second half was not sent";
        case TBlockVerdict::ShortReply: break;
    }
    return std::string(t.half == 0 ? "first" : "second") + " half: " +
           ReplyProblem(t.count, t.expected);
}

constexpr const char* kLineWentDown = "its port closed";

TTestGasKind RecordGasKind(TGasKind kind) {
    return kind == TGasKind::LPG ? TTestGasKind::Lpg : TTestGasKind::Methane;
}

TVisitVerdict RecordVerdict(TGasTestVerdict v) {
    switch (v) {
        case TGasTestVerdict::Pass: return TVisitVerdict::Pass;
        case TGasTestVerdict::Fail: return TVisitVerdict::Fail;
        case TGasTestVerdict::None: break;
    }
    return TVisitVerdict::None;
}

TGasTestStepRecord StepRecordOf(const TGasTestEntry& e) {
    // The record keeps seconds: a count of 1500 becomes 1.5.
    return {static_cast<double>(e.at.count()) / 1000.0, GasTestStepText(e.step),
            GasTestOutcomeText(e.outcome), e.text};
}

}  // namespace

// Waits in slices so that stop() is looked at between them: with 120 ms left and a lookEvery of
// 50, the slices are at most 50, 50 and 20 ms. The returned function holds the pump by reference,
// so the pump must outlive it.
TGasTestWait PlainPumpWait(TPlainEventPump& pump, std::chrono::milliseconds lookEvery) {
    return [&pump, lookEvery](std::chrono::steady_clock::time_point until,
                              const std::function<bool()>& stop) {
        using namespace std::chrono;
        while (!stop()) {
            // Rounded up: a remainder of 0.4 ms counts as 1 ms, where rounding down would give 0
            // and return before the time is reached.
            const auto left = ceil<milliseconds>(until - steady_clock::now());
            if (left.count() <= 0) return;
            pump.WaitEvents(std::min(left, lookEvery));
        }
    };
}

TGasTestRecord GasTestRecordOf(const TGasTest& test, std::time_t started,
                               std::optional<std::time_t> ended) {
    TGasTestRecord t;
    t.started = started;
    t.kind = test.Kind() == TGasTestKind::Bump ? TGasTestRecordKind::Bump
                                               : TGasTestRecordKind::Check;
    t.settings = GasTestSettingsText(test.Settings());
    t.gasKind = RecordGasKind(test.Gas().kind);
    t.gasConcentration = test.Gas().concentration;
    t.gasLot = test.Gas().lot;
    t.gasExpiry = test.Gas().expiry;
    t.tolerancePercent = test.Gas().tolerancePercent;
    // While the test runs there is no verdict to copy yet, so the result's fields keep their
    // defaults.
    if (!ended) return t;
    const TGasTestResult& r = test.Result();
    t.ended = ended;
    t.verdict = RecordVerdict(r.verdict);
    t.reason = r.reason;
    t.reached = GasTestStepText(r.reached);
    t.cancelled = r.cancelled;
    t.lineGone = r.lineGone;
    t.calibrated = r.calibrated;
    t.t50 = r.t50;
    t.t90 = r.t90;
    t.zeroMean = r.zeroMean;
    t.asFound = r.asFound;
    t.asLeft = r.asLeft;
    return t;
}

TGasTestRun::TGasTestRun(TDeviceSession& session, TGasTestWait wait,
                         const TGasTestSettings& settings, const TTestGas& gas, TGasTestKind kind,
                         TYearMonth today, TGasTestRunEvents events)
    : session_(session),
      wait_(std::move(wait)),
      test_(settings, gas, kind, today),
      events_(std::move(events)) {}

TTestMs TGasTestRun::Now() const {
    return std::chrono::duration_cast<TTestMs>(Clock::now() - start_);
}

// Returns at the time, on a cancel or on a lost port without saying which, so callers check the
// last two before they go on.
void TGasTestRun::WaitUntil(TTestMs at) {
    if (Now() >= at) return;
    wait_(start_ + at, [this] { return Cancelled() || session_.PortLost(); });
}

void TGasTestRun::Report(const TGasTestAction& a) {
    TVisitRecorder* rec = session_.Recorder();
    // Begun in the visit once the device has answered (its Info began the visit).
    if (!recorded_ && rec && rec->InVisit()) {
        rec->GasTestBegan(GasTestRecordOf(test_, startedAt_, std::nullopt));
        // Asked back from the recorder rather than assumed: if the test was not taken up, the next
        // Report() tries again.
        recorded_ = rec->InGasTest();
    }
    const auto& log = test_.Log();
    const auto& taken = test_.Result().readings;
    // Each list has its own count of entries already passed on, so a call that finds nothing new
    // tells nothing twice.
    for (; readingsTold_ < taken.size(); ++readingsTold_)
        if (events_.reading) events_.reading(taken[readingsTold_]);
    for (; told_ < log.size(); ++told_)
        if (events_.step) events_.step(log[told_]);
    // The steps from the first, those before the device answered among them.
    for (; recorded_ && rec && stepsRecorded_ < log.size(); ++stepsRecorded_)
        rec->GasTestStep(StepRecordOf(log[stepsRecorded_]));
    if (!a.say.empty() && events_.say) events_.say(a.say);
    // Comes after the step loop so the last steps are written before the test is closed in the
    // visit. A test that was never begun there is not ended there either.
    if (a.what == TGasTestDo::Done && recorded_ && rec) {
        rec->GasTestEnded(GasTestRecordOf(test_, startedAt_, std::time(nullptr)));
        recorded_ = false;
    }
}

void TGasTestRun::Run() {
    // The test stays with its device: a port change asked meanwhile (the window's Port dialog
    // while the test waits) runs once it has ended.
    struct THold {
        TDeviceSession& s;
        explicit THold(TDeviceSession& session) : s(session) { s.HoldPort(); }
        ~THold() { s.LetGoOfPort(); }
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
    } hold(session_);
    start_ = Clock::now();
    startedAt_ = std::time(nullptr);
    TGasTestAction a = test_.Start(Now());
    // Reported before it is carried out, so the words for the technician appear before the wait or
    // command they belong to.
    Report(a);
    while (a.what != TGasTestDo::Done) {
        if (Cancelled())
            a = test_.Cancel(Now());
        else if (session_.PortLost() && a.what != TGasTestDo::Identify)
            // Gone between two exchanges (the link let the dead port go while we waited): a
            // command now would open it afresh, perhaps on another device.
            a = test_.LineGone(kLineWentDown, Now());
        else
            a = Do(a);
        Report(a);
    }
}

TGasTestAction TGasTestRun::Do(const TGasTestAction& a) {
    switch (a.what) {
        case TGasTestDo::Identify: {
            const TCommandResult r = session_.Info();
            // Checked before the reply, or a closed port would be told as a missing reply.
            if (r.portGone) return test_.LineGone(kLineWentDown, Now());
            if (!r.ok) return test_.Identified(false, ReplyProblem(r.Count(), r.expected), Now());
            return test_.Identified(
                true,
                IdentityText(std::string(r.exchange.reply.begin(), r.exchange.reply.end())),
                Now());
        }
        case TGasTestDo::ReadConfig: {
            const TBlockTransfer t = session_.ReadConfig();
            if (t.portGone) return test_.LineGone(kLineWentDown, Now());
            return test_.ConfigRead(t.verdict == TBlockVerdict::Ok, BlockProblem(t), Now());
        }
        case TGasTestDo::Fetch: {
            WaitUntil(a.at);
            if (Cancelled()) return test_.Cancel(Now());
            if (session_.PortLost()) return test_.LineGone(kLineWentDown, Now());
            // Filled by the callback only when a reading arrives; still empty after the call, it
            // means the measurement failed.
            std::optional<TGasTestAction> next;
            const TValuesResult r = session_.MeasureQuietly([&](const TReading& reading) {
                // The procedure judges the reading first, since the value returned to the session
                // is the test-gas mark it has just set. The list may still be empty if the
                // procedure kept no reading.
                next = test_.Reading(reading, Now());
                const auto& taken = test_.Result().readings;
                return !taken.empty() && taken.back().testGas;
            });
            if (next) return *next;
            if (r.portGone) return test_.LineGone(kLineWentDown, Now());
            return test_.ReadingFailed(ReplyProblem(r.Count(), r.expected), Now());
        }
        case TGasTestDo::AskCalibrate:
            // Blocks the session's thread until the answer is there; without a handler the answer
            // is no.
            return test_.CalibrateAnswer(events_.askCalibrate && events_.askCalibrate(), Now());
        case TGasTestDo::Calibrate: {
            const TCommandResult r = session_.Calibrate();
            if (r.portGone) return test_.LineGone(kLineWentDown, Now());
            return test_.Calibrated(r.ok, ReplyProblem(r.Count(), r.expected), Now());
        }
        case TGasTestDo::Wait:
            WaitUntil(a.at);
            if (Cancelled()) return test_.Cancel(Now());
            if (session_.PortLost()) return test_.LineGone(kLineWentDown, Now());
            return test_.Waited(Now());
        case TGasTestDo::Done: break;
    }
    // Nothing to do for Done: the pending action is handed back unchanged.
    return test_.Pending();
}
