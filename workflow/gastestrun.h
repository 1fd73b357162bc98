#pragma once
// A gas test run for real: the procedure (gastest/gastest.h) driven on a device session. Info
// identifies the device, the configuration is read as found and as left, the readings are
// taken quietly as the periodic measurement takes them (into the log file, not the view),
// the calibration command is the session's, and the waits are real ones on the steady clock.
// Each step goes into the visit through the session's recorder: the readings with their
// test-gas mark as the procedure judges them, the test's figures and its step log
// (records/records.h, TGasTestRecord). A port whose line goes down mid-test fails the test
// with that reason, recorded in the visit it was begun in.
//
// Runs on the session's thread; Cancel() may come from any thread. One run per session: a
// rack runs one session (and one of these) per port, each on a thread of its own.
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include "gastest/gastest.h"
#include "records/records.h"

class TDeviceSession;
class TPlainEventPump;

struct TGasTestRunEvents {
    // Words for the technician, each once ("Apply test gas: 2.50 % CH4 ...", "Remove the test
    // gas", "Calibrating: ..."); may be empty.
    std::function<void(const std::string&)> say;
    // Each new line of the step log, as it comes.
    std::function<void(const TGasTestEntry&)> step;
    // Each reading the test took, as it took it (a live plot follows them).
    std::function<void(const TGasTestReading&)> reading;
    // "Do calibration?": the technician's answer; none: no.
    std::function<bool()> askCalibrate;
};

// Waits until the steady clock reaches `until`, serving the link's hand-overs meanwhile (a
// line that goes down is noticed there), and returns early once stop() holds.
using TGasTestWait = std::function<void(std::chrono::steady_clock::time_point until,
                                        const std::function<bool()>& stop)>;

// The wait of a program without an event loop of its own (vorlane-cli, the tests): the plain
// pump's wait, looking at stop every lookEvery.
TGasTestWait PlainPumpWait(TPlainEventPump& pump,
                           std::chrono::milliseconds lookEvery = std::chrono::milliseconds(50));

class TGasTestRun {
public:
    TGasTestRun(TDeviceSession& session, TGasTestWait wait, const TGasTestSettings& settings,
                const TTestGas& gas, TGasTestKind kind, TYearMonth today,
                TGasTestRunEvents events = {});

    // Runs the test to its end. The procedure's log and result are Test()'s afterwards.
    void Run();
    // Any thread: the test ends at its next step, not judged ("cancelled during ...").
    void Cancel() { cancel_.store(true); }
    // The same whenever stop is set (a flag a signal handler sets: Ctrl+C); null: none.
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
    bool Cancelled() const { return cancel_.load() || (stop_ && stop_->load()); }

    const TGasTest& Test() const { return test_; }

private:
    using Clock = std::chrono::steady_clock;
    TTestMs Now() const;
    void WaitUntil(TTestMs at);
    // The procedure's next action after the one pending, done on the device.
    TGasTestAction Do(const TGasTestAction& a);
    // What happened since the last call: new steps to the events and the recorder, the
    // test begun in the visit once the device answered.
    void Report(const TGasTestAction& a);

    TDeviceSession& session_;
    TGasTestWait wait_;
    TGasTest test_;
    TGasTestRunEvents events_;
    std::atomic<bool> cancel_{false};
    const std::atomic<bool>* stop_ = nullptr;
    Clock::time_point start_;
    std::time_t startedAt_ = 0;
    std::size_t told_ = 0;           // log entries told to the events
    std::size_t readingsTold_ = 0;   // readings told to the events
    std::size_t stepsRecorded_ = 0;  // and recorded
    bool recorded_ = false;     // the test was begun in a visit
};

// The test as the visit keeps it: its kind, gas and settings; once finished, its figures.
// started: when it began (wall clock); ended: when it ended, none while it runs.
TGasTestRecord GasTestRecordOf(const TGasTest& test, std::time_t started,
                               std::optional<std::time_t> ended);
