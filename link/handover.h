#pragma once
// The reader's hand-over to the main thread. The reader queues a text and waits until the
// main thread has dealt with it (logged it, or shown the error box); the main thread learns
// of it through the wake given at construction (the event pump's, link/eventpump.h) and
// serves it. A reader whose stop flag is set never waits: what it queued stays queued and is
// served when the main thread collects the ended reader. No Qt here: the reader must not
// call it, and the data crosses threads only under this object's mutex.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

struct THandOverItem {
    // Rx: a text for the log; Error: a text for the error box; LineDown: the reader found the
    // line gone (hung up, unplugged), for the main thread to record.
    enum class Kind { Rx, Error, LineDown };
    Kind kind = Kind::Rx;
    std::string text;
    // The text renders a chunk of the receive buffer: the reply it belongs to is complete
    // only once the main thread has served it.
    bool chunk = false;
    // The reader that posted it (its epoch), so that a late item of an ended reader is known.
    std::uint64_t reader = 0;
};

class THandOver {
public:
    // wake: called on the reader's thread after each item is queued; it must be safe to
    // call from any thread (TWaker::Wake is).
    explicit THandOver(std::function<void()> wake);
    THandOver(const THandOver&) = delete;
    THandOver& operator=(const THandOver&) = delete;

    // Reader side: queues the item, wakes the main thread and waits until the item has been
    // served or stop is set. true when it was served.
    bool Post(THandOverItem item, const std::atomic<bool>& stop);
    // Lets waiting readers re-check their stop flag (call after setting it).
    void WakeWaiters();

    // Main side: serves the queued items in order, the handler running without the lock
    // (it may pump events and so serve further items re-entrantly). Returns how many.
    int Serve(const std::function<void(const THandOverItem&)>& handler);
    // Main side: waits up to timeout until an item is queued.
    void WaitPending(std::chrono::milliseconds timeout);
    bool Pending() const;

private:
    std::function<void()> wake_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<std::uint64_t, THandOverItem>> queue_;
    std::uint64_t posted_ = 0;  // sequence number of the last item queued
    std::uint64_t served_ = 0;  // items up to this number have been served
};
