// The reader's hand-over on its own: a plain thread posts, the test serves as the main thread.
#include "link/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "link/eventpump.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The main thread's side: the hand-over wakes it through a plain pump, as in vorlane-cli.
struct TMainSide {
    TPlainEventPump pump;
    // A plain int is enough: the callback runs inside WaitEvents on the test's thread, not on the
    // thread that posts.
    int woken = 0;
    // Members are built in this order and destroyed in reverse, so the pump exists before its
    // waker is made, and the hand-over that calls the waker goes first.
    std::unique_ptr<TWaker> waker = pump.MakeWaker([this] { ++woken; });
    THandOver h{[this] { waker->Wake(); }};

    // Waits up to timeout for a wake from a post; true when one came.
    bool Woken(std::chrono::milliseconds timeout) {
        const int before = woken;
        const auto deadline = Clock::now() + timeout;
        do {
            // Rounded up, so that a last fraction of a millisecond does not become a wait of 0 and
            // a busy loop. The body runs before the deadline is checked, so a timeout of 0 still
            // makes one pass.
            pump.WaitEvents(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
        } while (woken == before && Clock::now() < deadline);
        return woken > before;
    }
};

TEST(HandOver, PosterWaitsUntilServedAndItemsComeInOrder) {
    TMainSide side;
    THandOver& h = side.h;
    std::atomic<bool> stop{false};
    std::atomic<int> returned{0};
    std::vector<bool> results;
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            results.push_back(h.Post({THandOverItem::Kind::Rx, std::to_string(i)}, stop));
            returned.store(i + 1);
        }
    });
    std::vector<std::string> served;
    auto deadline = Clock::now() + 10s;
    while (served.size() < 50 && Clock::now() < deadline) {
        // An item already queued is served without waiting for a wake. A wait that runs out goes
        // back to the loop's condition, which checks the 10 s deadline.
        if (!h.Pending() && !side.Woken(100ms)) continue;
        // The poster is blocked on what it posted until it is served.
        h.Serve([&](const THandOverItem& item) {
            // The poster stores its count before it posts again, so while item 7 is served exactly
            // 7 posts have returned.
            EXPECT_EQ(returned.load(), static_cast<int>(served.size()));
            served.push_back(item.text);
        });
    }
    poster.join();
    ASSERT_EQ(served.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(served[i], std::to_string(i));
    EXPECT_EQ(results, std::vector<bool>(50, true));
    EXPECT_FALSE(h.Pending());
}

TEST(HandOver, StopReleasesAWaitingPosterAndTheItemStaysQueued) {
    TMainSide side;
    THandOver& h = side.h;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    // Starts as the opposite of the expected result, so the check below proves that Post returned
    // false.
    bool served = true;
    std::thread poster([&] {
        served = h.Post({THandOverItem::Kind::Error, "Thread boom"}, stop);
        done.store(true);
    });
    ASSERT_TRUE(side.Woken(5000ms));
    // Time for a Post that does not wait to return and set done.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());  // nobody served it yet
    const auto start = Clock::now();
    stop.store(true);
    // The flag is set first, so a poster woken here finds it set.
    h.WakeWaiters();
    poster.join();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(served);
    std::vector<THandOverItem> items;
    EXPECT_EQ(h.Serve([&](const THandOverItem& i) { items.push_back(i); }), 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, THandOverItem::Kind::Error);
    EXPECT_EQ(items[0].text, "Thread boom");
}

TEST(HandOver, APosterAlreadyStoppedNeverWaits) {
    TMainSide side;
    THandOver& h = side.h;
    std::atomic<bool> stop{true};
    const auto start = Clock::now();
    EXPECT_FALSE(h.Post({THandOverItem::Kind::Rx, "a"}, stop));
    EXPECT_FALSE(h.Post({THandOverItem::Kind::Rx, "b"}, stop));
    EXPECT_LT(Clock::now() - start, 500ms);
    std::string all;
    // Both posts returned false, yet their items stayed queued in order: 2 served, "a" then "b".
    EXPECT_EQ(h.Serve([&](const THandOverItem& i) { all += i.text; }), 2);
    EXPECT_EQ(all, "ab");
    EXPECT_TRUE(side.Woken(0ms));   // each post wakes the main thread
    EXPECT_FALSE(side.Woken(0ms));  // and the wakes that came run once
}

TEST(HandOver, WaitPendingWakesOnAPost) {
    TMainSide side;
    THandOver& h = side.h;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        h.Post({THandOverItem::Kind::Rx, "x"}, stop);
    });
    const auto start = Clock::now();
    // The post comes after about 50 ms; ending under 2 s tells a wake from the 5 s timeout.
    h.WaitPending(5s);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(h.Pending());
    // Needed before the join: stop stays false, so only serving lets the poster return.
    h.Serve([](const THandOverItem&) {});
    poster.join();
}

TEST(HandOver, AThrowingHandlerStillReleasesThePoster) {
    TMainSide side;
    THandOver& h = side.h;
    std::atomic<bool> stop{false};
    bool served = false;
    std::thread poster([&] { served = h.Post({THandOverItem::Kind::Rx, "x"}, stop); });
    ASSERT_TRUE(side.Woken(5000ms));
    // The exception reaches Serve's caller, and the item still counts as served: Post returns
    // true.
    EXPECT_THROW(h.Serve([](const THandOverItem&) { throw std::runtime_error("log failed"); }),
                 std::runtime_error);
    poster.join();
    EXPECT_TRUE(served);
}

}  // namespace
