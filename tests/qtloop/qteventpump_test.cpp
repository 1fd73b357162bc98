// The window's event pump: a wake from the reader's thread runs its callback on the main
// thread, from the event loop, once for any number of wakes before it ran, and never after
// the waker is gone.
#include "qtloop/qteventpump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "tests/support/testsupport.h"

namespace {

using namespace std::chrono_literals;

TEST(QtEventPump, WakesFromAnotherThreadRunOnTheMainThreadOnce) {
    TQtEventPump pump;
    int runs = 0;
    bool onMain = false;
    auto waker = pump.MakeWaker([&] {
        ++runs;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    std::thread reader([&] {
        for (int i = 0; i < 100; ++i) waker->Wake();
    });
    reader.join();
    EXPECT_EQ(runs, 0);  // nothing runs outside the event loop
    ASSERT_TRUE(WaitUntil([&] { return runs > 0; }));
    EXPECT_TRUE(onMain);
    pump.ProcessEvents();
    EXPECT_EQ(runs, 1);  // the hundred wakes before it ran, served by one call
    waker->Wake();
    ASSERT_TRUE(WaitUntil([&] { return runs == 2; }));  // and a wake after it runs it again
}

TEST(QtEventPump, AWakerGoneBeforeItsCallbackRanNeverRunsIt) {
    TQtEventPump pump;
    bool ran = false;
    auto waker = pump.MakeWaker([&] { ran = true; });
    waker->Wake();
    waker.reset();
    WaitUntil([] { return false; }, 100ms);
    EXPECT_FALSE(ran);
}

TEST(PlainEventPump, WaitEventsEndsOnAWakeAndRunsItsCallback) {
    TPlainEventPump pump;
    int runs = 0;
    auto waker = pump.MakeWaker([&] { ++runs; });
    std::thread reader([&] {
        std::this_thread::sleep_for(50ms);
        waker->Wake();
    });
    const auto start = std::chrono::steady_clock::now();
    while (runs == 0 && std::chrono::steady_clock::now() - start < 10s) pump.WaitEvents(10s);
    reader.join();
    EXPECT_EQ(runs, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // woken, not timed out
    pump.WaitEvents(0ms);
    EXPECT_EQ(runs, 1);
}

}  // namespace
