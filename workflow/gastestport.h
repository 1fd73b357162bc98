#pragma once
// One port of a rack: a gas test (workflow/gastestrun.h) on a session of the port's own, on a
// thread of its own. The thread makes everything the port needs and nothing else shares it:
// a plain event pump (its waits pump no one else's events), the link on the port, the event
// log writing into the log file with every line named by the port, the session, and a
// recorder of its own into the records file (one visit, several recorders writing into the
// one file take their turns). What the test says, each step and each reading are told as
// they come, on the port's thread: whoever shows them hands them to its own thread.
//
// Cancel() and Answer() may come from any thread; the destructor cancels and joins, and
// returns promptly (each wait looks at the cancel every 50 ms; an exchange under way ends
// within its reply limit).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gastest/gastest.h"
#include "link/devicelink.h"
#include "records/records.h"
#include "shell/operator.h"

struct TGasTestPortSetup {
    std::string port;  // "/dev/ttyUSB0", "COM5"
    int baud = 19200;
    std::string logFile;         // empty: no log file
    std::string recordsFile;     // empty: nothing recorded
    std::string programVersion;  // what the visit says of its program ("vorlane 1.0")
    std::string bench;           // empty: the machine's name
    TGasTestSettings settings;
    TTestGas gas;
    TGasTestKind kind = TGasTestKind::Check;
    TYearMonth today;
    TLinkTimings timings;  // the real ones unless a test shortens them
    // Also cancels the test once set (Ctrl+C); looked at from the open on, so a port is
    // opened however early it is set.
    const std::atomic<bool>* stop = nullptr;
    // The link shut down at the end (lines dropped, no closing line in the log) rather than
    // closed.
    bool shutDown = false;
};

// How the port's test ended.
struct TGasTestPortOutcome {
    // The port opened; otherwise nothing was run, and openError says why (empty when the
    // test was cancelled before it opened).
    bool opened = false;
    std::string openError;
    TGasTestResult result;
    TVisitId visit = 0;  // the visit the test is recorded in; 0: none
    // The boxes the link raised and the recorder's messages, in order.
    std::vector<std::string> messages;
};

struct TGasTestPortEvents {
    std::function<void(const std::string&)> say;
    std::function<void(const TGasTestEntry&)> step;
    std::function<void(const TGasTestReading&)> reading;
    // "Do calibration?": the answer comes through Answer(); none: never calibrated.
    std::function<void()> askCalibrate;
    // The recorder's messages, as they come; none: kept in the outcome's messages.
    std::function<void(const std::string&)> records;
    // At once when the port could not be opened: returns the outcome's openError. None: the
    // last box, or "cannot open port PORT".
    std::function<std::string()> openFailed;
    // Last, once the test has ended and its records are written (or given up).
    std::function<void(const TGasTestPortOutcome&)> done;
    // The boxes the link raises, on the port's thread only; none: kept in the outcome's
    // messages.
    TOperator* op = nullptr;
};

class TGasTestPort {
public:
    TGasTestPort(TGasTestPortSetup setup, TGasTestPortEvents events);
    ~TGasTestPort();  // cancels and joins
    TGasTestPort(const TGasTestPort&) = delete;
    TGasTestPort& operator=(const TGasTestPort&) = delete;

    // Starts the thread (once).
    void Start();
    void Cancel();
    // The technician's answer to askCalibrate.
    void Answer(bool calibrate);
    // Waits for the thread's end.
    void Join();
    const TGasTestPortSetup& Setup() const { return setup_; }

private:
    void Body();
    bool AwaitAnswer();  // on the port's thread: the answer, or no once cancelled

    TGasTestPortSetup setup_;
    TGasTestPortEvents events_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<bool> answer_;       // under m_
    std::function<void()> cancelRun_;  // under m_: cancels the run under way
};
