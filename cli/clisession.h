#pragma once
// The part of vorlane-cli that talks to the device: each command is the device session's
// (workflow/devicesession.h, the window's too: the same frames, waits, log lines and
// verdicts), its result written to `out` through the formatting of cli/clioutput.h. The link's
// hand-overs are served through a plain event pump (link/eventpump.h), the one the link was
// made with.
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "cli/cliargs.h"
#include "config/configblock.h"
#include "device/protocol.h"
#include "device/render.h"

class TDeviceSession;
class TPlainEventPump;
class TCliOperator;
struct TCommandResult;

// Exit statuses.
enum : int {
    kExitOk = 0,
    kExitDevice = 1,  // the device did not answer as expected
    kExitUsage = 2,   // the command line is wrong
    kExitPort = 3,    // the port cannot be opened
};

struct TCliStatus {
    int code = kExitOk;
    std::string message;  // one line, without the program's name; set when code != 0
};

// "cannot open port NAME", with the boxes the open raised (joined, as TCliOperator::TakeJoined
// gives them) after ": " when there are any.
std::string CannotOpenMessage(const std::string& portName, std::string boxes);

class TCliSession {
public:
    TCliSession(TPlainEventPump& pump, TDeviceSession& session, TCliOperator& op, std::ostream& out,
                std::ostream& err);

    // Ends a watch after the exchange under way once stop is set (from a signal handler).
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }

    // Tells whether whoever read `out` has gone (a pipe's reader closed it: `| head -2`).
    // A watch whose output cannot be written then ends quietly, as when stopped.
    void SetOutputClosed(std::function<bool()> closed) { outputClosed_ = std::move(closed); }

    // Opens the port; kExitPort with the reason when it cannot. portName is for the message.
    TCliStatus Open(const std::string& portName);
    // Runs one device command (not help or version).
    TCliStatus Run(const TCliOptions& o);

private:
    // A failing step: "COMMAND: what", with the boxes the step raised. kExitDevice, or
    // kExitPort when the port went away under the step (", the port is gone"), as the
    // session's result says.
    TCliStatus Fail(const std::string& what, bool portGone);
    void Succeeded();  // a box raised by a step that succeeded goes out on its own line

    TCliStatus Values();
    TCliStatus Info();
    TCliStatus Ports();
    TCliStatus Adc();
    TCliStatus Done(const TCommandResult& r);  // show, calibrate
    TCliStatus Restart();
    TCliStatus ConfigGet();
    TCliStatus ConfigSet();
    TCliStatus Watch();

    bool StopRequested() const { return stop_ && stop_->load(); }
    // Waits until the steady clock reaches `until` or a stop is requested, serving the
    // link's hand-overs meanwhile.
    void WaitUntil(std::chrono::steady_clock::time_point until);

    TPlainEventPump& pump_;
    TDeviceSession& session_;
    TCliOperator& op_;
    std::ostream& out_;
    std::ostream& err_;
    const TCliOptions* o_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    std::function<bool()> outputClosed_;
};
