/*
 * Passes items from a posting thread to a serving one and holds the poster until its item is
 * handled. Each item gets a rising number, and the poster sleeps until served_ reaches it or its
 * stop flag is set. One condition variable carries both directions, so each wait rechecks its own
 * condition.
 */
#include "link/handover.h"

THandOver::THandOver(std::function<void()> wake) : wake_(std::move(wake)) {}

bool THandOver::Post(THandOverItem item, const std::atomic<bool>& stop) {
    std::uint64_t seq = 0;
    {
        std::lock_guard lock(m_);
        seq = ++posted_;
        queue_.emplace_back(seq, std::move(item));
    }
    cv_.notify_all();  // a main thread in WaitPending
    if (wake_) wake_();
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return served_ >= seq || stop.load(); });
    return served_ >= seq;
}

void THandOver::WakeWaiters() {
    // Taking the lock orders this after a waiter's check of its stop flag.
    { std::lock_guard lock(m_); }
    cv_.notify_all();
}

int THandOver::Serve(const std::function<void(const THandOverItem&)>& handler) {
    int n = 0;
    for (;;) {
        std::pair<std::uint64_t, THandOverItem> next;
        {
            std::lock_guard lock(m_);
            if (queue_.empty()) return n;
            // Taken off the queue before the handler runs, so a nested Serve gets the next item,
            // not this one again.
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        struct Done {  // the reader goes on even if the handler throws
            THandOver& h;
            std::uint64_t seq;
            ~Done() {
                {
                    std::lock_guard lock(h.m_);
                    // Never lowered: if item 1's handler serves item 2 within it, 2 finishes
                    // first, and 1 must not set the mark back.
                    if (seq > h.served_) h.served_ = seq;
                }
                h.cv_.notify_all();
            }
        } done{*this, next.first};
        handler(next.second);
        ++n;
    }
}

void THandOver::WaitPending(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
}

bool THandOver::Pending() const {
    std::lock_guard lock(m_);
    return !queue_.empty();
}
