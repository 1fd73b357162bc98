#pragma once
// The device link: the one serial port, the background reader that collects the device's
// bytes into the receive buffer, and the send-and-wait exchange every command goes through.
//
// State: closed, open, line down, waiting (a command under way) or shut down, kept by one
// TLinkStateMachine (link/linkstate.h), which alone says what may happen next.
//
// Threads: the reader (TReadThread) polls the port, appends to the receive buffer and hands
// each rendered chunk to the main thread, waiting until it has been logged. The buffer, its
// count, the rendering of the command under way and the chunk counts are shared by the two
// threads, every access under one mutex (TRxBuffer, link/reader.h); the hand-over queue has its own lock, and
// the link's state is the main thread's alone. The hand-over can never deadlock: the main
// thread serves hand-overs whenever it pumps events or waits for the reader, and a reader
// asked to stop never waits for one.
//
// Everything here but the reader runs on the main thread, whose events the given pump runs
// (link/eventpump.h): Qt's in the window, a plain one in vorlane-cli.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/render.h"
#include "link/linkstate.h"
#include "link/reader.h"
#include "shell/settings.h"

class TEventLog;
class TOperator;
class TSerialPort;
class THandOver;
class TEventPump;
class TWaker;

// The link's waits. The defaults are the real ones; tests that do not test a wait itself
// may shorten it.
struct TLinkTimings {
    // How long a command waits for its complete reply.
    std::chrono::milliseconds replyLimit{2000};
    // How often that wait looks at the count, pumping events in between.
    std::chrono::milliseconds replyPoll{100};
    // The message-pumping pause after asking the reader to stop (open and close).
    int readerStopPauseMs = 500;
    // After an open, before what the device sent earlier is read away.
    std::chrono::milliseconds openSettle{100};
};

// How an exchange ended.
enum class TExchangeOutcome {
    Complete,     // the expected bytes (or more) came, and are logged
    Refused,      // another command was under way: "Cmd in progress..." logged, a beep
    TimedOut,     // too few bytes came within the reply limit: "Receive error!" logged, a beep
    Abandoned,    // the link was shut down (the program is closing): nothing more is shown
    LineGone,     // the line went down while the command waited: "Receive error!", a beep
    WriteFailed,  // the frame could not be written: logged and shown
    NotOpen,      // the port could not be opened (shown), so the write failed too
};

// Why the port closed.
enum class TPortClose {
    Asked,     // ClosePort: the operator, or the program
    Reopened,  // OpenPort on a port that was open: the old handle goes first
    LineGone,  // the line went down (hung up, unplugged): the link let the dead handle go
    ShutDown,  // the program is closing
};

// What an exchange left: how it ended, and the bytes that came for it (on Complete the whole
// reply, perhaps with more after it; otherwise what came before it ended). A refused or
// abandoned command has no bytes of its own.
struct TExchangeResult {
    TExchangeOutcome outcome = TExchangeOutcome::Complete;
    std::vector<std::uint8_t> reply;

    bool Complete() const { return outcome == TExchangeOutcome::Complete; }
    int Count() const { return static_cast<int>(reply.size()); }
};

class TDeviceLink {
public:
    // portSettings: the port and speed to open, asked at every open (the window reads its
    // settings file there, so that an edited file takes effect at the next open).
    // pump: the main thread's events, run while a command waits; it must outlive the link.
    TDeviceLink(TEventPump& pump, TEventLog& log, TOperator& op,
                std::function<TPortSettings()> portSettings);
    ~TDeviceLink();  // Shutdown()
    TDeviceLink(const TDeviceLink&) = delete;
    TDeviceLink& operator=(const TDeviceLink&) = delete;

    // Told the exchange status ("Sending data...", then the frame sent); the window shows it
    // in status panel 1. May be left empty.
    std::function<void(const std::string&)> onStatusText;
    // Told whenever a port that was open closes, whoever closes it (the owner ends what it
    // kept for that port: the session its visit). Called after the close, before anything
    // else opens. May be left empty.
    std::function<void(TPortClose)> onPortClosed;

    // Port handling.
    bool OpenPort();   // (re)opens on the port settings, starts the reader, logs
    void ClosePort();  // stops the reader, closes, logs "COM port closed"
    // At program end: waits for the reader, drops RTS and DTR, closes. Also safe from inside
    // a nested event loop (the window closed while a command waits): that command then
    // returns without touching the port, and nothing opens the port again. The link itself
    // must outlive any SendCmd still on the stack.
    void Shutdown();
    // The link's state (link/linkstate.h), and what the window and tests ask of it.
    TLinkState State() const { return state_.State(); }
    bool PortOpen() const { return state_.PortOpen(); }
    bool IsShutDown() const {
        return state_.IsShutDown();
    }  // Shutdown has run: nothing opens again
    bool ReaderRunning() const;
    // The reader found the line gone (hung up, unplugged), and the main thread has served
    // that news; the next command opens afresh.
    bool LineDown() const;

    // The exchange: pads to 10 bytes, empties the receive buffer, writes, waits up to
    // Timings.replyLimit (2 s; pumping events) until expected bytes are in and logged, so a
    // reply's "R:" line always comes before the next "S:". Returns how it ended with the bytes
    // that came; the caller judges them. A port whose line the reader found gone is closed and
    // opened afresh first. A failed write is logged (its text, after the "S:" line) as well as
    // shown. Shut down during the wait, the command is abandoned: it returns at once and logs
    // nothing more. The reply's bytes are logged in render's rendering (Info's text; hex for
    // the rest), and so is whatever else arrives while the command is under way; hex again
    // afterwards.
    TExchangeResult SendCmd(const std::vector<std::uint8_t>& frame, std::uint8_t expected,
                            TRxShowMode render = TRxShowMode::Hex);
    bool CmdBusy() const { return state_.Waiting(); }
    // A port is being opened or closed (the reader's stop pauses with events pumped): a
    // command given meanwhile is refused as a busy link refuses one, so that none reaches
    // the port on its way out.
    bool PortChanging() const { return endingReader_ > 0 || opening_ > 0; }
    // The port and speed of the port open now (those read at its open); none when closed.
    std::optional<TPortSettings> OpenSettings() const;
    // Those of the last open that succeeded, kept after its close: a command's answer came
    // from that port even when its line went down before the command returned.
    std::optional<TPortSettings> LastOpenSettings() const { return lastOpened_; }

    // The receive buffer, read under its lock: what came since the last command began (the
    // tests look at it between commands).
    int RxCount() const;
    std::vector<std::uint8_t> RxBytes() const;  // the first RxCount bytes

    // The rendering the reader gives the bytes arriving now.
    TRxShowMode RxShowMode() const;

    // Faults a test injects into this link's readers (link/reader.h); none otherwise.
    TReaderFaults& ReaderFaults() { return faults_; }

    // Read at each use; set before the first command.
    TLinkTimings Timings;

private:
    bool SetupComPort();
    void CloseFor(TPortClose reason);  // ClosePort, telling why
    void StopReader();
    void EndReader(bool pause);  // StopReader, and shutdown's wait (no pause)
    void ServeHandOvers();
    void OnHandOverWake();  // the event loop's call: serves, and lets a dead idle line go
    bool WritePort(const std::vector<std::uint8_t>& frame, TRxShowMode render);
    bool WaitReply(std::uint8_t expected);
    // expected bytes are in and every chunk so far has been logged.
    bool ReplyComplete(std::uint8_t expected) const;
    bool ReplyInBuffer(std::uint8_t expected) const;  // expected bytes are in, logged or not

    TEventPump& pump_;
    TEventLog& log_;
    TOperator& op_;
    std::function<TPortSettings()> portSettings_;
    std::unique_ptr<TSerialPort> port_;
    std::unique_ptr<TWaker> waker_;  // the hand-over's wake-up: OnHandOverWake, main thread
    std::unique_ptr<THandOver> handOver_;
    TReaderFaults faults_;  // before the reader, which reads them until it ends
    std::unique_ptr<TReadThread> reader_;
    TLinkStateMachine state_;
    std::unique_ptr<TRxBuffer> rx_;
    int endingReader_ = 0;        // EndReader calls under way (they may nest)
    int opening_ = 0;             // OpenPort calls under way (they may nest)
    TPortSettings openSettings_;  // read at the open that succeeded last
    std::optional<TPortSettings> lastOpened_;  // the same, kept once the port has closed
};
