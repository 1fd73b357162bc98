#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>

#include "link/pause.h"

namespace {

TEST(Pause, LastsTheTimeAskedAndServesEvents) {
    bool ran = false;
    QTimer::singleShot(200, [&] { ran = true; });
    const auto t0 = std::chrono::steady_clock::now();
    Pause(500);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    EXPECT_GE(ms, 500);
    EXPECT_LT(ms, 900);  // about 100 ms late at most, with room for a loaded machine
    EXPECT_TRUE(ran);
}

TEST(Pause, ZeroOrLessReturnsAtOnce) {
    const auto t0 = std::chrono::steady_clock::now();
    Pause(0);
    Pause(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

}  // namespace
