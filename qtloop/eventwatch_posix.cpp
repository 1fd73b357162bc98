// The event loop's watch on an eventfd: readable while set.
#include "qtloop/eventwatch.h"

#include <QSocketNotifier>

std::unique_ptr<QObject> WatchKernelEvent(const TKernelEvent& event, std::function<void()> onSet) {
    auto notifier = std::make_unique<QSocketNotifier>(event.Handle(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [onSet = std::move(onSet)] { onSet(); });
    return notifier;
}
