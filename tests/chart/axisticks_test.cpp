// Where the plots put their ticks, without a window.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chart/axisticks.h"

namespace {

// Checks the two functions that place axis ticks, NiceValueTicks for values and TimeTicks for
// times, through tables of inputs and wanted results. A value axis must cover its data with a
// round step, which may not be finer than the resolution its labels can show. Time ticks must fall
// on whole clock steps inside the span, both ends included, and stay within the count asked for.
TEST(NiceValueTicks, RoundStepsCoveringTheValues) {
    struct Case {
        const char* what;
        double lo, hi;
        double min, max, step;
        // Zero leaves the step unrestricted. With 0.1, the range 0 to 0.9 takes step 0.5, since
        // 0.25 is not a whole number of tenths.
        double resolution = 0;
    } cases[] = {
        {"percent", 0.95, 1.11, 0.95, 1.15, 0.05},
        {"temperature below zero", -17.9, 22.4, -20, 40, 20},
        {"battery", 3.65, 3.76, 3.65, 3.80, 0.05},
        {"a flat line gets room", 5.0, 5.0, 4.5, 5.5, 0.25},
        {"nothing to show", 1.0, -1.0, 0, 1, 0.25},
        {"no finer than two decimals show", 1.20, 1.30, 1.2, 1.3, 0.05, 0.01},
        {"no finer than one decimal shows", -17.55, -17.45, -17.6, -17.4, 0.1, 0.1},
        {"a step of a quarter is not whole tenths", 0.0, 0.9, 0, 1, 0.5, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TValueTicks t = NiceValueTicks(c.lo, c.hi, 5, c.resolution);
        EXPECT_NEAR(t.min, c.min, 1e-9);
        EXPECT_NEAR(t.max, c.max, 1e-9);
        EXPECT_NEAR(t.step, c.step, 1e-12);
        ASSERT_GE(t.at.size(), 2u);
        EXPECT_NEAR(t.at.front(), t.min, 1e-9);
        EXPECT_NEAR(t.at.back(), t.max, 1e-9);
        if (c.lo <= c.hi) {
            EXPECT_LE(t.min, c.lo);
            EXPECT_GE(t.max, c.hi);
        }
        // The 5 passed above is a target for the tick count, so this bound is looser.
        EXPECT_LE(t.at.size(), 10u);
    }
}

TEST(TimeTicks, WholeClockStepsWithinTheSpan) {
    constexpr std::int64_t s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    const std::int64_t day0 = 20437 * d;  // a UTC midnight
    struct Case {
        const char* what;
        std::int64_t from, to;
        int maxTicks;
        // The offset is local time minus UTC. With an hour ahead, local midnight falls at 23:00
        // UTC, hence day0 + d - h.
        std::int64_t offset;
        std::vector<std::int64_t> want;
    } cases[] = {
        {"minutes",
         day0 + 7 * s,
         day0 + 5 * m + 7 * s,
         6,
         0,
         {day0 + m, day0 + 2 * m, day0 + 3 * m, day0 + 4 * m, day0 + 5 * m}},
        {"an hour in ten-minute steps",
         day0 + 3 * m,
         day0 + h + 3 * m,
         7,
         0,
         {day0 + 10 * m, day0 + 20 * m, day0 + 30 * m, day0 + 40 * m, day0 + 50 * m, day0 + h}},
        {"on the local clock (an hour ahead)",
         day0,
         day0 + 2 * d,
         3,
         h,
         {day0 + d - h, day0 + 2 * d - h}},
        {"a tick on the first millisecond",
         day0,
         day0 + 2 * s,
         3,
         0,
         {day0, day0 + s, day0 + 2 * s}},
        {"a reversed span", day0 + 2 * s, day0, 3, 0, {day0, day0 + s, day0 + 2 * s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TimeTicks(c.from, c.to, c.maxTicks, c.offset), c.want);
    }
    // Years: never more ticks than asked for.
    EXPECT_LE(TimeTicks(0, 40 * 365 * d, 6, 0).size(), 6u);
}

}  // namespace
