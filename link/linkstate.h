#pragma once
// The device link's states and every transition between them, in one place. Pure: no Qt,
// no port; the link (link/devicelink.h) asks it what it may do and tells it what happened.
//
//   state     port handle   reader   the next command
//   Closed    none          none     opens the port first
//   Open      open          runs     sends
//   LineDown  open, dead    runs     closes the dead port ("COM port closed"), opens afresh
//             (the link closes it itself as soon as nothing waits on it: LineDown lasts
//             until the command under way has ended, or until the event loop next runs)
//   Waiting   as above      as above is refused ("Cmd in progress...")
//   (opening or closing: the reader's stop pauses with events pumped; a command given
//   meanwhile is refused as in Waiting, so that none reaches a port on its way out)
//   ShutDown  none          none     does nothing: the program is closing, nothing opens again
//
// Waiting lies over the port's own state: a command is under way (opening the port if need
// be, sending, waiting for its reply), and the port's state may change beneath it (the
// operator can close or re-open the port from the menu while the command waits).
//
//   Opened     Closed, Open, LineDown -> Open        a new reader: the epoch counts them
//   Closed     Open, LineDown, Closed -> Closed      also a re-open that failed
//   LineLost   Open -> LineDown                      the reader found the line gone
//   ShutDown   any -> ShutDown                       for good
//   BeginCommand / EndCommand                        Waiting on and off; refused while
//                                                    Waiting or ShutDown
#include <cstdint>

enum class TLinkState { Closed, Open, LineDown, Waiting, ShutDown };

const char* LinkStateName(TLinkState state);  // "closed", "open", "line down", ...

class TLinkStateMachine {
public:
    // Waiting while a command is under way, the port's state otherwise; ShutDown wins.
    TLinkState State() const;
    TLinkState PortState() const { return port_; }  // never Waiting
    bool PortOpen() const { return port_ == TLinkState::Open || port_ == TLinkState::LineDown; }
    bool IsShutDown() const { return port_ == TLinkState::ShutDown; }
    bool Waiting() const { return waiting_; }
    // Changes with every reader started, so that a reader is known by its number, never by
    // its address (a new one may take the memory of one stopped meanwhile).
    std::uint64_t Epoch() const { return epoch_; }

    bool Opened();    // false, and no change, once shut down
    void Closed();    // no change once shut down
    void LineLost();  // only from Open
    void ShutDown();
    bool BeginCommand();  // false: refused (a command is under way, or shut down)
    void EndCommand();

private:
    TLinkState port_ = TLinkState::Closed;
    bool waiting_ = false;
    std::uint64_t epoch_ = 0;
};

// What one look at a command's reply finds. A reply that is whole counts first, even when the
// line went down right after it (its last chunk and the hang-up may be served together);
// without it, a line gone or the limit passed ends the wait.
enum class TReplyWait { Waiting, Complete, CompleteLate, LineGone, TimedOut };
TReplyWait JudgeReplyWait(bool complete, bool lineDown, bool late);
