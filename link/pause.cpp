/*
 * Alternates event processing with 100 ms sleeps and checks the deadline only between rounds, so a
 * 250 ms pause takes about 300.
 */
#include "link/pause.h"

#include "link/eventpump.h"

#include <chrono>
#include <thread>

void Pause(TEventPump& pump, int ms) {
    if (ms <= 0) return;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    while (clock::now() < deadline) {
        pump.ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
