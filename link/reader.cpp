#include "link/reader.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "link/serialport.h"

namespace {

// The reader sleeps in poll() until bytes come; this bounds how long it goes without
// looking at its stop flag should a wake-up be missed.
constexpr int kIdleWaitMs = 200;
constexpr int kPassSleepMs = 10;
// After a hang-up the line stays readable (hung up) for ever; look at it this often.
constexpr int kLineDownRetryMs = 100;

}  // namespace

void TReadThread::Execute() {
    rx_.Clear();
    while (!stop_.load()) {
        try {
            Pass();
        } catch (const std::exception& e) {
            HandOver(THandOverItem::Kind::Error, std::string("Thread ") + e.what());
        } catch (...) {
            HandOver(THandOverItem::Kind::Error, "Thread unknown error");
        }
    }
    finished_.store(true);
}

void TReadThread::Pass() {
    if (faults_.failPasses.load() > 0 && faults_.failPasses.fetch_sub(1) > 0)
        throw std::runtime_error(kReaderFaultText);
    if (lineDown_) {
        // A dropped line polls readable at once for ever: wait on the stop request only.
        Sleep(kLineDownRetryMs);
    } else if (!port_.WaitReadable(kIdleWaitMs, stopSignal_.Handle())) {
        return;  // quiet line
    }
    if (stop_.load()) return;

    int waiting = 0;
    const bool queried = port_.BytesWaiting(waiting);
    // Also after a failed query, so that a failing port never turns into a busy loop.
    Sleep(kPassSleepMs);
    // A failed query is not reported as an error: a hang-up would report it on every pass.
    // The line going down is handed over once.
    if (!queried && !lineDown_) {
        lineDown_ = true;
        HandOver(THandOverItem::Kind::LineDown, "");
    }
    lineDown_ = !queried;
    if (!queried || waiting == 0) return;

    std::size_t n = 0;
    if (!port_.Read(chunk_.data(), chunk_.size(), n, stopSignal_.Handle())) return;

    bool full;
    {
        std::lock_guard lock(rx_.m);
        full = rx_.count + static_cast<int>(n) > kRxMax;
    }
    if (full) HandOver(THandOverItem::Kind::Rx, "Buffer full");
    TRxShowMode mode;
    {
        std::lock_guard lock(rx_.m);
        // Only the main thread changes the count meanwhile, and only by emptying.
        if (full || rx_.count + static_cast<int>(n) > kRxMax) rx_.count = 0;
        std::memcpy(rx_.buf.data() + rx_.count, chunk_.data(), n);
        rx_.count += static_cast<int>(n);
        mode = rx_.mode;
        if (n > 0) ++rx_.chunksStored;
    }
    if (n == 0) return;
    // A chunk that never reaches the queue (its rendering failed) is counted here, so that no
    // later reply waits on it; a queued one is counted by the main thread as it logs it.
    struct Unqueued {
        TRxBuffer& rx;
        bool queued = false;
        ~Unqueued() {
            if (!queued) rx.ChunkLogged();
        }
    } unqueued{rx_};
    if (const int delay = faults_.handOverDelayMs.load(); delay > 0) Sleep(delay);
    std::string text = RenderRx(mode, chunk_.data(), n);
    unqueued.queued = true;
    HandOver(THandOverItem::Kind::Rx, std::move(text), true);
    if (const int delay = faults_.afterHandOverDelayMs.load(); delay > 0) Sleep(delay);
}
