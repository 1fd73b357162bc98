#include <gtest/gtest.h>

#include <chrono>

#include "link/eventpump.h"
#include "link/pause.h"
#include "tests/support/testsupport.h"

namespace {

TEST(Pause, LastsTheTimeAskedAndServesEvents) {
    TPlainEventPump pump;
    bool ran = false;
    const auto t0 = std::chrono::steady_clock::now();
    TPumpTimer timer(pump, std::chrono::milliseconds(200), [&] { ran = true; });
    Pause(pump, 500);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 500);
    EXPECT_LT(ms, 900);  // about 100 ms late at most, with room for a loaded machine
    EXPECT_TRUE(ran);
}

TEST(Pause, ZeroOrLessReturnsAtOnce) {
    // Twenty of them, each of which would take at least a 100 ms pass if it waited at all:
    // far apart from returning at once, on a loaded machine too.
    TPlainEventPump pump;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        Pause(pump, 0);
        Pause(pump, -5);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}

}  // namespace
