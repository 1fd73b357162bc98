#include "link/pause.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

void Pause(int ms) {
    if (ms <= 0) return;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    while (clock::now() < deadline) {
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
