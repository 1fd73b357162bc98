// The reader's hand-over on its own: a plain thread posts, the test serves as the main thread.
#include "link/handover.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

TEST(HandOver, PosterWaitsUntilServedAndItemsComeInOrder) {
    THandOver h;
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
        if (!Readable(h.Fd(), 100)) continue;
        // The poster is blocked on what it posted until it is served.
        h.Serve([&](const THandOverItem& item) {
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
    THandOver h;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    bool served = true;
    std::thread poster([&] {
        served = h.Post({THandOverItem::Kind::Error, "Thread boom"}, stop);
        done.store(true);
    });
    ASSERT_TRUE(Readable(h.Fd(), 5000));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());  // nobody served it yet
    const auto start = Clock::now();
    stop.store(true);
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
    THandOver h;
    std::atomic<bool> stop{true};
    const auto start = Clock::now();
    EXPECT_FALSE(h.Post({THandOverItem::Kind::Rx, "a"}, stop));
    EXPECT_FALSE(h.Post({THandOverItem::Kind::Rx, "b"}, stop));
    EXPECT_LT(Clock::now() - start, 500ms);
    std::string all;
    EXPECT_EQ(h.Serve([&](const THandOverItem& i) { all += i.text; }), 2);
    EXPECT_EQ(all, "ab");
    EXPECT_FALSE(Readable(h.Fd(), 0));  // serving re-arms the wake-up
}

TEST(HandOver, WaitPendingWakesOnAPost) {
    THandOver h;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        h.Post({THandOverItem::Kind::Rx, "x"}, stop);
    });
    const auto start = Clock::now();
    h.WaitPending(5s);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(h.Pending());
    h.Serve([](const THandOverItem&) {});
    poster.join();
}

TEST(HandOver, AThrowingHandlerStillReleasesThePoster) {
    THandOver h;
    std::atomic<bool> stop{false};
    bool served = false;
    std::thread poster([&] { served = h.Post({THandOverItem::Kind::Rx, "x"}, stop); });
    ASSERT_TRUE(Readable(h.Fd(), 5000));
    EXPECT_THROW(h.Serve([](const THandOverItem&) { throw std::runtime_error("log failed"); }),
                 std::runtime_error);
    poster.join();
    EXPECT_TRUE(served);
}

}  // namespace
