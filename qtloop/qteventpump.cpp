#include "qtloop/qteventpump.h"

#include <QCoreApplication>

#include "link/kernelevent.h"
#include "qtloop/eventwatch.h"

namespace {

// The wake is a kernel object the event loop watches (link/kernelevent.h): the thread that
// wakes makes one system call and touches nothing of Qt's, and the callback runs once for
// any number of wakes before it.
class TQtWaker : public TWaker {
public:
    explicit TQtWaker(std::function<void()> onWake) : onWake_(std::move(onWake)) {
        if (!event_.Valid()) return;
        notifier_ = WatchKernelEvent(event_, [this] {
            event_.Clear();  // re-armed first: a wake while the callback runs runs it again
            onWake_();
        });
    }
    // Without a kernel object (none could be made) nothing wakes the main thread early: the
    // link's waits still serve the hand-overs at each pass.
    void Wake() override { event_.Set(); }

private:
    TKernelEvent event_{TKernelEvent::TKind::Wake};
    std::function<void()> onWake_;
    std::unique_ptr<QObject> notifier_;  // declared last: it goes before the event it watches
};

}  // namespace

void TQtEventPump::ProcessEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

std::unique_ptr<TWaker> TQtEventPump::MakeWaker(std::function<void()> onWake) {
    return std::make_unique<TQtWaker>(std::move(onWake));
}
