#include "records/recordwriter.h"

#include <algorithm>

TRecordWriter::TRecordWriter(TWrite write, TWriterPauses pauses)
    : write_(std::move(write)), pauses_(pauses), thread_([this] { Run(); }) {}

TRecordWriter::~TRecordWriter() { Stop(std::chrono::milliseconds(0)); }

std::uint64_t TRecordWriter::Post(TRecordItem item) {
    std::uint64_t seq = 0;
    {
        std::lock_guard lock(m_);
        if (stopping_) return 0;
        seq = ++posted_;
        if (off_)
            done_ = seq;  // nothing is written any more: dealt with at once
        else
            queue_.emplace_back(seq, std::move(item));
    }
    cv_.notify_all();
    return seq;
}

std::uint64_t TRecordWriter::Posted() const {
    std::lock_guard lock(m_);
    return posted_;
}

bool TRecordWriter::Off() const {
    std::lock_guard lock(m_);
    return off_;
}

bool TRecordWriter::WaitDone(std::uint64_t seq, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return done_ >= seq; });
}

std::size_t TRecordWriter::Stop(std::chrono::milliseconds wait) {
    std::size_t left = 0;
    {
        std::unique_lock lock(m_);
        if (stopped_) return 0;
        stopped_ = true;
        cv_.wait_for(lock, wait, [&] { return done_ >= posted_; });
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
    std::lock_guard lock(m_);
    left = static_cast<std::size_t>(posted_ - done_);
    done_ = posted_;
    queue_.clear();
    return left;
}

void TRecordWriter::Run() {
    std::unique_lock lock(m_);
    auto pause = pauses_.first;
    for (;;) {
        cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;  // stopping, and all written
        // The record stays at the front while it is written: the caller only appends, and
        // a deque's elements stay where they are when it does.
        const auto& [seq, item] = queue_.front();
        const std::uint64_t number = seq;
        lock.unlock();
        const TWriteOutcome outcome = write_(item, number);
        lock.lock();
        if (outcome == TWriteOutcome::Busy) {
            ++busyTries_;
            if (stopping_) return;  // the holder keeps it past the end: given up
            // A pause, not a spin: the store has waited its own short time already.
            cv_.wait_for(lock, pause, [&] { return stopping_; });
            pause = std::min(pause * 2, pauses_.most);
            continue;
        }
        pause = pauses_.first;
        queue_.pop_front();
        done_ = number;
        if (outcome == TWriteOutcome::Off) {
            off_ = true;
            if (!queue_.empty()) done_ = queue_.back().first;
            queue_.clear();
        }
        cv_.notify_all();
    }
}

std::uint64_t TRecordWriter::BusyTries() const {
    std::lock_guard lock(m_);
    return busyTries_;
}
