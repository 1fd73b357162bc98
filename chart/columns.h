#pragma once
// The per-pixel-column reduction of a time plot, apart from Qt: a plot shows at most two
// points per pixel column (the lowest and highest reading of the column, in time order), so
// a week of readings draws as fast as a few minutes and no spike is lost. Pure.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

struct TColumnPoints {
    std::vector<std::size_t> rows;  // the rows to draw, ascending
    // Lowest and highest value of all rows (infinity and -infinity without rows).
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    bool reduced = false;  // more rows than two a column: rows holds each column's two
};

// Rows 0..n-1 in time order (timeOf(i) in ms, not decreasing, none before fromMs), drawn
// over `columns` pixel columns of colMs each from fromMs. With at most two rows a column on
// average, every row; else per column the lowest and the highest (the first of equal ones),
// in their time order.
template <class TimeOf, class ValueOf>
TColumnPoints ReduceToColumns(std::size_t n, std::int64_t fromMs, double colMs, int columns,
                              TimeOf timeOf, ValueOf valueOf) {
    TColumnPoints out;
    out.reduced = n > 2 * static_cast<std::size_t>(columns);
    out.rows.reserve(out.reduced ? 2 * static_cast<std::size_t>(columns) + 2 : n);
    std::size_t cmin = 0, cmax = 0;
    long col = -1;
    auto flush = [&] {
        if (col < 0) return;
        out.rows.push_back(cmin < cmax ? cmin : cmax);
        if (cmin != cmax) out.rows.push_back(cmin < cmax ? cmax : cmin);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double v = valueOf(i);
        if (v < out.min) out.min = v;
        if (v > out.max) out.max = v;
        if (!out.reduced) {
            out.rows.push_back(i);
            continue;
        }
        const long c = static_cast<long>(double(timeOf(i) - fromMs) / colMs);
        if (c != col) {
            flush();
            col = c;
            cmin = cmax = i;
        } else if (v < valueOf(cmin)) {
            cmin = i;
        } else if (v > valueOf(cmax)) {
            cmax = i;
        }
    }
    if (out.reduced) flush();
    return out;
}
