#pragma once
// A reader's stop request as something a wait can end on: set once, it stays set. A kernel
// event (link/kernelevent.h); Handle() is what the serial port's waits take as their cancel
// handle.
#include "link/kernelevent.h"

class TStopSignal {
public:
    TStopSignal() = default;  // without a handle the waits end only by their time-outs
    TStopSignal(const TStopSignal&) = delete;
    TStopSignal& operator=(const TStopSignal&) = delete;

    TCancelHandle Handle() const { return event_.Handle(); }
    void Set() { event_.Set(); }
    // Sleeps ms, or less once set.
    void Sleep(int ms) const { event_.Wait(ms); }

private:
    TKernelEvent event_{TKernelEvent::TKind::Stop};
};
