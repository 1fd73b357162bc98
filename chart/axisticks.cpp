/*
 * Picks round tick positions for a plot's axes; both functions work from their arguments alone.
 * The value axis takes the smallest round step that is wide enough and then grows to whole steps,
 * while the time axis keeps its span and takes the first step of a fixed table that gives few
 * enough ticks.
 */
#include "chart/axisticks.h"

#include <algorithm>
#include <cmath>

TValueTicks NiceValueTicks(double lo, double hi, int ticks, double resolution) {
    TValueTicks t;
    ticks = std::max(2, ticks);
    // The negated comparison also catches NaN, which fails every comparison.
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
    if (hi - lo < 1e-12) lo -= 0.5, hi += 0.5;
    const double raw = std::max((hi - lo) / (ticks - 1), resolution);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * power;
    // With a raw step of 0.021 and resolution 0.01, 0.01 and 0.02 are too small, 0.025 is two and
    // a half hundredths and refused, and 0.05 is taken.
    for (const double m : {1.0, 2.0, 2.5, 5.0}) {
        const double c = m * power;
        const double inRes = resolution > 0 ? c / resolution : 1.0;
        if (c >= raw * (1 - 1e-9) && std::abs(inRes - std::round(inRes)) < 1e-6) {
            step = c;
            break;
        }
    }
    t.step = step;
    t.min = std::floor(lo / step + 1e-9) * step;
    t.max = std::ceil(hi / step - 1e-9) * step;
    const long n = std::lround((t.max - t.min) / step);
    // A value on a tick stays inside the axis, whatever the rounding of step times n.
    t.min = std::min(t.min, lo);
    t.max = std::max(t.max, hi);
    for (long i = 0; i < n; ++i) t.at.push_back(t.min + static_cast<double>(i) * step);
    t.at.push_back(t.max);
    return t;
}

std::vector<std::int64_t> TimeTicks(std::int64_t fromMs, std::int64_t toMs, int maxTicks,
                                    std::int64_t offsetMs) {
    constexpr std::int64_t s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    static constexpr std::int64_t kSteps[] = {
        s,      2 * s, 5 * s, 10 * s, 15 * s, 30 * s, m, 2 * m, 5 * m, 10 * m, 15 * m,
        30 * m, h,     2 * h, 3 * h,  6 * h,  12 * h, d, 2 * d, 7 * d, 14 * d, 28 * d};
    std::vector<std::int64_t> out;
    if (toMs < fromMs) std::swap(fromMs, toMs);
    maxTicks = std::max(2, maxTicks);
    const std::int64_t span = toMs - fromMs;
    std::int64_t step = 0;
    // A span holds at most span / c + 1 ticks. For an hour and maxTicks 6, ten minutes could give
    // 7, so 15 minutes is taken.
    for (const std::int64_t c : kSteps)
        if (span / c < maxTicks) {
            step = c;
            break;
        }
    if (step == 0) step = (span / maxTicks / (28 * d) + 1) * 28 * d;  // longer than a year
    // Whole steps of the local clock; weeks and longer from a local midnight.
    const std::int64_t local = fromMs + offsetMs;
    const std::int64_t unit = step > d ? d : step;
    // Rounds up to the next whole unit. Division truncates towards zero, which already rounds a
    // negative local time up, so one is added for a positive remainder alone.
    std::int64_t first = (local / unit + (local % unit > 0 ? 1 : 0)) * unit - offsetMs;
    for (std::int64_t t = first; t <= toMs; t += step) out.push_back(t);
    return out;
}
