#pragma once
// A reader's stop request as something a wait can end on: set once, it stays set. On Linux
// an eventfd (readable once set), on Windows a manual-reset event; Handle() is what the
// serial port's waits take as their cancel handle.
#include "link/serialport.h"

class TStopSignal {
public:
    TStopSignal();  // without a handle the waits end only by their time-outs
    ~TStopSignal();
    TStopSignal(const TStopSignal&) = delete;
    TStopSignal& operator=(const TStopSignal&) = delete;

    TCancelHandle Handle() const { return handle_; }
    void Set();
    // Sleeps ms, or less once set.
    void Sleep(int ms) const;

private:
    TCancelHandle handle_ = kNoCancel;
};
