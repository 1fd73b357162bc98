#pragma once
// Where a plot's axes put their ticks, apart from Qt: values at round steps (1, 2, 2.5 or 5
// times a power of ten) with the axis widened to whole steps, and times at round clock
// steps (seconds to weeks) that fall on whole minutes, hours or days of the local clock.
#include <cstdint>
#include <vector>

struct TValueTicks {
    double min = 0, max = 1, step = 1;  // the widened axis and the distance between ticks
    std::vector<double> at;             // min, min + step, ..., max
};

// The axis over [lo, hi] (lo <= hi) with about `ticks` ticks (at least 2), each step a whole
// multiple of `resolution` (0.01 for labels with two decimals), so no two labels read alike.
TValueTicks NiceValueTicks(double lo, double hi, int ticks, double resolution = 0);

// The ticks between fromMs and toMs (ms since the epoch), at most maxTicks of them (at least
// 2), on the clock of a zone offsetMs ahead of UTC.
std::vector<std::int64_t> TimeTicks(std::int64_t fromMs, std::int64_t toMs, int maxTicks,
                                    std::int64_t offsetMs);
