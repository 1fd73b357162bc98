#pragma once
// A kernel event (link/kernelevent.h) watched by Qt's event loop: onSet runs from the loop of
// the thread that made the watch, each time it finds the event set. A QSocketNotifier on the
// eventfd, on Windows a QWinEventNotifier on the event: eventwatch_posix.cpp and
// eventwatch_win.cpp, the build picks one. The watch must go before the event does.
#include <QObject>
#include <functional>
#include <memory>

#include "link/kernelevent.h"

std::unique_ptr<QObject> WatchKernelEvent(const TKernelEvent& event, std::function<void()> onSet);
