#pragma once
// The link's event pump (link/eventpump.h) in a Qt program: the waits run the application's
// events, and a wake makes the main thread's event loop run its callback. Wakers are made on
// the main thread, which must have a QCoreApplication to be woken.
#include "link/eventpump.h"

class TQtEventPump : public TEventPump {
public:
    void ProcessEvents() override;  // QCoreApplication::processEvents, when there is one
    std::unique_ptr<TWaker> MakeWaker(std::function<void()> onWake) override;
};
