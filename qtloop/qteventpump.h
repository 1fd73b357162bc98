#pragma once
// The link's event pump (link/eventpump.h) in a Qt program: the waits run the application's
// events, and a wake posts its callback to the main thread's event loop.
#include "link/eventpump.h"

class TQtEventPump : public TEventPump {
public:
    void ProcessEvents() override;  // QCoreApplication::processEvents, when there is one
    std::unique_ptr<TWaker> MakeWaker(std::function<void()> onWake) override;
};
