#include "qtloop/qteventpump.h"

#include <QCoreApplication>
#include <QObject>
#include <atomic>

namespace {

class TQtWaker : public TWaker {
public:
    explicit TQtWaker(std::function<void()> onWake) : onWake_(std::move(onWake)) {}
    // Posting is safe from any thread; posts not yet run go with the context object, which
    // lives on the main thread, so none runs after the waker is gone.
    void Wake() override {
        if (pending_.exchange(true)) return;  // one post covers every wake until it runs
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                pending_.store(false);
                onWake_();
            },
            Qt::QueuedConnection);
    }

private:
    std::function<void()> onWake_;
    std::atomic<bool> pending_{false};
    QObject context_;
};

}  // namespace

void TQtEventPump::ProcessEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

std::unique_ptr<TWaker> TQtEventPump::MakeWaker(std::function<void()> onWake) {
    return std::make_unique<TQtWaker>(std::move(onWake));
}
