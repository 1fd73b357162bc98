// The per-pixel-column reduction on plain rows, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "chart/columns.h"

namespace {

// Checks how many rows are reduced to the few a chart draws: hand-made rows go through Reduce into
// ReduceToColumns, and the row indexes, the reduced flag and the value range that come back are
// compared with what each column should keep. Small literal cases settle which rows are chosen and
// how ties fall; a week of generated readings then checks the same rules at size, against extremes
// the test works out itself.
struct TimedValue {
    std::int64_t ms;
    double value;
};

TColumnPoints Reduce(const std::vector<TimedValue>& rows, int columns, double colMs) {
    return ReduceToColumns(
        rows.size(), 0, colMs, columns, [&](std::size_t i) { return rows[i].ms; },
        [&](std::size_t i) { return rows[i].value; });
}

// Two columns of 10 ms each: the rows given, the rows drawn, whether reduced, min and max.
void Check(const char* what, const std::vector<TimedValue>& rows,
           const std::vector<std::size_t>& drawn, bool reduced, double min, double max) {
    SCOPED_TRACE(what);
    const TColumnPoints p = Reduce(rows, 2, 10.0);
    EXPECT_EQ(p.rows, drawn);
    EXPECT_EQ(p.reduced, reduced);
    EXPECT_EQ(p.min, min);
    EXPECT_EQ(p.max, max);
}

TEST(ColumnReduction, TableOfCases) {
    Check("at most two rows a column: every row", {{0, 1}, {5, 3}, {10, 2}, {15, 0}}, {0, 1, 2, 3},
          false, 0, 3);
    Check("a spike is kept, the column's highest and lowest in time order",
          {{0, 5}, {1, 9}, {2, 4}, {3, 5}, {4, 5}, {10, 1}, {11, 1}, {12, 1}}, {1, 2, 5}, true, 1,
          9);
    Check("the lowest before the highest, and of equal ones the first",
          {{0, 2}, {1, 0}, {2, 7}, {3, 7}, {4, 0}, {10, 3}}, {1, 2, 5}, true, 0, 7);
    // The row at 35 ms belongs to column 3, past the two asked for, and is still expected among
    // the drawn ones.
    Check("a column of one row, and empty columns between",
          {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {35, 6}}, {0, 4, 5}, true, 1, 6);
}

TEST(ColumnReduction, NoRowsDrawNothing) {
    const TColumnPoints p = Reduce({}, 16, 10.0);
    EXPECT_TRUE(p.rows.empty());
    EXPECT_FALSE(p.reduced);
    // Without rows the range must fail min <= max, which even a single value would satisfy, so an
    // empty result can be told from a flat one.
    EXPECT_FALSE(p.min <= p.max);
}

// A week at one reading every 11 s over 720 columns: at most two points a column, every
// column's extremes among them.
TEST(ColumnReduction, AWeekOfRowsKeepsEachColumnsExtremes) {
    std::vector<TimedValue> rows;
    // 7919 and 1000 share no factor, so any 1000 rows in succession take each value from 0 to 999
    // once; that is why the whole range below is exactly 0 to 999.
    for (std::int64_t i = 0; i < 55000; ++i) rows.push_back({i * 11000, double((i * 7919) % 1000)});
    const int columns = 720;
    const double colMs = double(rows.back().ms) / columns;
    const TColumnPoints p = Reduce(rows, columns, colMs);
    ASSERT_TRUE(p.reduced);
    EXPECT_LE(p.rows.size(), 2u * (columns + 1));
    for (std::size_t k = 1; k < p.rows.size(); ++k) EXPECT_LT(p.rows[k - 1], p.rows[k]);
    EXPECT_EQ(p.min, 0);
    EXPECT_EQ(p.max, 999);
    // Every column's lowest and highest value is drawn.
    std::vector<double> lo(columns + 1, 1e9), hi(columns + 1, -1e9), drawnLo = lo, drawnHi = hi;
    // The last row is at 604989000 ms and colMs is 840262.5, so it lands on index 720 exactly;
    // hence columns + 1 slots.
    auto col = [&](std::size_t i) { return static_cast<std::size_t>(double(rows[i].ms) / colMs); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        lo[col(i)] = std::min(lo[col(i)], rows[i].value);
        hi[col(i)] = std::max(hi[col(i)], rows[i].value);
    }
    for (const std::size_t i : p.rows) {
        drawnLo[col(i)] = std::min(drawnLo[col(i)], rows[i].value);
        drawnHi[col(i)] = std::max(drawnHi[col(i)], rows[i].value);
    }
    EXPECT_EQ(drawnLo, lo);
    EXPECT_EQ(drawnHi, hi);
}

}  // namespace
