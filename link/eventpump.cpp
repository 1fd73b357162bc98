/*
 * Turns wakes from other threads into callbacks on whichever thread pumps. A wake marks its waker
 * due under the pump's mutex and signals; the pumping thread clears the mark, releases the lock
 * and runs the callback. Wakers are listed by plain pointer and take themselves off when
 * destroyed, so the pump must outlive them.
 */
#include "link/eventpump.h"

#include <algorithm>

class TPlainEventPump::TPlainWaker : public TWaker {
public:
    TPlainWaker(TPlainEventPump& pump, std::function<void()> onWake)
        : pump_(pump), onWake_(std::move(onWake)) {}
    ~TPlainWaker() override { pump_.Remove(this); }
    void Wake() override {
        {
            std::lock_guard lock(pump_.m_);
            due_ = true;
            pump_.anyDue_ = true;
        }
        pump_.cv_.notify_all();
    }

    TPlainEventPump& pump_;
    std::function<void()> onWake_;
    bool due_ = false;  // under the pump's mutex
};

std::unique_ptr<TWaker> TPlainEventPump::MakeWaker(std::function<void()> onWake) {
    auto w = std::make_unique<TPlainWaker>(*this, std::move(onWake));
    std::lock_guard lock(m_);
    wakers_.push_back(w.get());
    return w;
}

void TPlainEventPump::Remove(TPlainWaker* w) {
    std::lock_guard lock(m_);
    wakers_.erase(std::remove(wakers_.begin(), wakers_.end(), w), wakers_.end());
}

void TPlainEventPump::ProcessEvents() {
    // One callback at a time, looked up afresh each time: a callback may pump again, or
    // destroy a waker.
    for (;;) {
        TPlainWaker* next = nullptr;
        {
            std::lock_guard lock(m_);
            for (TPlainWaker* w : wakers_) {
                if (w->due_) {
                    next = w;
                    break;
                }
            }
            if (!next) {
                anyDue_ = false;
                return;
            }
            // Cleared before the call: a Wake during the callback marks it due again for another
            // run, while three wakes before this point share one.
            next->due_ = false;
        }
        next->onWake_();
    }
}

void TPlainEventPump::WaitEvents(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(m_);
        // A wake from before the wait left anyDue_ set, so this returns at once.
        cv_.wait_for(lock, timeout, [this] { return anyDue_; });
    }
    ProcessEvents();
}
