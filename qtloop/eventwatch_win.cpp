// The event loop's watch on a Win32 event: signalled while set.
#include "qtloop/eventwatch.h"

#include <windows.h>

#include <QWinEventNotifier>

std::unique_ptr<QObject> WatchKernelEvent(const TKernelEvent& event, std::function<void()> onSet) {
    auto notifier = std::make_unique<QWinEventNotifier>(static_cast<HANDLE>(event.Handle()));
    QObject::connect(notifier.get(), &QWinEventNotifier::activated,
                     [onSet = std::move(onSet)] { onSet(); });
    return notifier;
}
