// The measurement timer itself, not driven by hand: its ticks come a second apart.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/ui/uitest.h"

using namespace uitest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(MeasureTimer, TheRealTimerTicksOnceASecond) {
    Rig r("AutoOpen=0\nTimer=10\n");
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();  // on: the panel counts down from 10
    ASSERT_TRUE(WaitUntil([&] { return r.Panel(0) == " 10"; }, 5s)) << r.Panel(0);
    const auto first = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return r.Panel(0) == " 9"; }, 5s)) << r.Panel(0);
    const auto gap = Clock::now() - first;
    // A coarse timer may be up to 5% early; the machine may be slow.
    EXPECT_GE(gap, 900ms);
    EXPECT_LT(gap, 3s);
    EXPECT_TRUE(r.sim.Frames().empty());  // no measurement before its eleventh tick
}

}  // namespace
