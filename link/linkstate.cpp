/*
 * The port's state and the command-under-way flag live in separate fields, so a port that closes
 * or reopens mid-command leaves the flag alone, and State() merges the two when read. A successful
 * BeginCommand() needs its EndCommand(), or later commands stay refused. JudgeReplyWait() uses
 * none of this and decides from its arguments alone.
 */
#include "link/linkstate.h"

const char* LinkStateName(TLinkState state) {
    switch (state) {
        case TLinkState::Closed: return "closed";
        case TLinkState::Open: return "open";
        case TLinkState::LineDown: return "line down";
        case TLinkState::Waiting: return "waiting";
        case TLinkState::ShutDown: return "shut down";
    }
    return "?";
}

TLinkState TLinkStateMachine::State() const {
    if (port_ == TLinkState::ShutDown) return port_;
    return waiting_ ? TLinkState::Waiting : port_;
}

bool TLinkStateMachine::Opened() {
    if (IsShutDown()) return false;
    port_ = TLinkState::Open;
    ++epoch_;
    return true;
}

void TLinkStateMachine::Closed() {
    if (!IsShutDown()) port_ = TLinkState::Closed;
}

// A report arriving after Closed() or ShutDown() finds port_ no longer Open and is dropped.
void TLinkStateMachine::LineLost() {
    if (port_ == TLinkState::Open) port_ = TLinkState::LineDown;
}

void TLinkStateMachine::ShutDown() { port_ = TLinkState::ShutDown; }

bool TLinkStateMachine::BeginCommand() {
    if (IsShutDown() || waiting_) return false;
    waiting_ = true;
    return true;
}

void TLinkStateMachine::EndCommand() { waiting_ = false; }

TReplyWait JudgeReplyWait(bool complete, bool lineDown, bool late) {
    if (complete) return late ? TReplyWait::CompleteLate : TReplyWait::Complete;
    if (lineDown) return TReplyWait::LineGone;
    if (late) return TReplyWait::TimedOut;
    return TReplyWait::Waiting;
}
