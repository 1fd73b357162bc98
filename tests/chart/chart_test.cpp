// The readings chart window, offscreen, fed from a real readings history: what the plots
// show, following new readings, the ranges, zooming, the picture and the CSV export.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSet>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <algorithm>

#include "chart/readingschart.h"
#include "chart/timeplot.h"
#include "readings/history.h"
#include "tests/support/testsupport.h"

namespace {

// Drives a real chart window and its plots from a real history and checks what they end up
// showing. Each test fills a ChartRig's history before or after opening the window, then acts
// through the chart's own calls or through mouse and wheel events sent to one plot. The three
// plots share one time span, so a zoom made on one is checked on the others. While the chart
// follows, the span ends at the newest row; a zoom stops that until a range is chosen. Rows are 11
// seconds apart and counted in seconds, while the chart works in milliseconds.
constexpr std::time_t kStart = 1797343387;  // 2026-12-15 14:03:07 UTC
constexpr std::int64_t kMinuteMs = 60 * 1000;

TReading Row(std::time_t when, double gas, double temp = 20.0, double volts = 3.7) {
    TReading r;
    r.when = when;
    r.gas = gas;
    r.temperature = temp;
    r.battery = volts;
    return r;
}

// The widening comes before the multiplication, so the product is computed in 64 bits even where
// time_t is narrower.
std::int64_t Ms(std::time_t t) { return static_cast<std::int64_t>(t) * 1000; }

// The members are built in this order because history is constructed with op, and the chart with
// both. Destruction runs backwards, so the chart goes first. Failures the chart reports can be
// read from op.boxes.
struct ChartRig {
    TRecordingOperator op;
    TReadingsHistory history{"", op};
    std::unique_ptr<TReadingsChart> chart;

    // The fixed size matters: the tests on plot width, picture size and point counts rely on a
    // window about this wide.
    void Open() {
        chart = std::make_unique<TReadingsChart>(history, op);
        chart->resize(720, 600);
        chart->show();
        EXPECT_TRUE(WaitUntil([&] { return chart->isVisible(); }));
    }
    // Every 11 s from kStart.
    void AddRows(int n, double gas = 1.0) {
        // The time comes from the history's current size, not from i, so repeated calls carry on
        // where the last row ended. After three rows the next one is at kStart + 33.
        for (int i = 0; i < n; ++i)
            history.Add(Row(kStart + 11 * static_cast<std::time_t>(history.Size()), gas));
    }
    qsizetype Points(TReadingsChart::TPlot p) const {
        return qsizetype(chart->Plot(p)->Points().size());
    }
};

TEST(ReadingsChart, ShowsTheHistoryInThreePlots) {
    ChartRig r;
    r.history.Add(Row(kStart, 1.25, -17.5, 3.71));
    r.history.Add(Row(kStart + 11, -0.5, 22.0, 3.70));
    r.Open();
    struct Case {
        TReadingsChart::TPlot plot;
        std::vector<double> values;
        const char* title;
    } cases[] = {
        {TReadingsChart::Gas, {1.25, -0.5}, "Gas, % CH4"},
        {TReadingsChart::Temperature, {-17.5, 22.0}, "Temperature, \u00B0C"},
        {TReadingsChart::Battery, {3.71, 3.70}, "Battery, V"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.title);
        const TTimePlot* plot = r.chart->Plot(c.plot);
        const std::vector<QPointF>& s = plot->Points();
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s.at(0), QPointF(double(Ms(kStart)), c.values[0]));
        EXPECT_EQ(s.at(1), QPointF(double(Ms(kStart + 11)), c.values[1]));
        EXPECT_EQ(plot->Title().toStdString(), c.title);
        // The value axis may reach beyond the data to end on a round tick, so only covering is
        // required, not equality.
        EXPECT_LE(plot->ValueMin(), *std::min_element(c.values.begin(), c.values.end()));
        EXPECT_GE(plot->ValueMax(), *std::max_element(c.values.begin(), c.values.end()));
    }
    // One time span for all three.
    for (auto p : {TReadingsChart::Gas, TReadingsChart::Temperature, TReadingsChart::Battery}) {
        const TTimePlot* t = r.chart->Plot(p);
        EXPECT_EQ(t->ToMs(), Ms(kStart + 11));
        EXPECT_EQ(t->FromMs(), r.chart->ShownFromMs());
    }
}

TEST(ReadingsChart, FollowsNewReadings) {
    ChartRig r;
    r.Open();
    // Opening on an empty history must work and simply give no points.
    EXPECT_EQ(r.Points(TReadingsChart::Gas), 0);
    r.AddRows(3);
    EXPECT_EQ(r.Points(TReadingsChart::Gas), 3);
    EXPECT_EQ(r.Points(TReadingsChart::Battery), 3);
    EXPECT_EQ(r.chart->ShownToMs(), Ms(kStart + 22));
    r.history.Add(Row(kStart + 33, 2.5));
    EXPECT_EQ(r.Points(TReadingsChart::Temperature), 4);
    EXPECT_EQ(r.chart->ShownToMs(), Ms(kStart + 33));
    EXPECT_EQ(r.chart->Plot(TReadingsChart::Gas)->Points().at(3).y(), 2.5);
    // Closed, it catches up when shown again.
    r.chart->close();
    // These two rows, at kStart + 44 and kStart + 55, arrive while the window is closed. With the
    // four before them the plot must hold six points once shown.
    r.AddRows(2);
    r.chart->show();
    EXPECT_EQ(r.Points(TReadingsChart::Gas), 6);
    EXPECT_EQ(r.chart->ShownToMs(), Ms(r.history.Rows().back().when));
}

TEST(ReadingsChart, RangesShowTheLastMinutesHourOrAll) {
    ChartRig r;
    // The division gives 654 rows, the last 7183 seconds after kStart. The last hour therefore
    // starts at second 3583, between two rows, and holds 328 of them.
    r.AddRows(2 * 3600 / 11);  // two hours
    r.Open();
    const std::int64_t last = Ms(r.history.Rows().back().when);
    struct Case {
        TReadingsChart::TRange range;
        std::int64_t from;
    } cases[] = {
        {TReadingsChart::Last10Minutes, last - 10 * kMinuteMs},
        {TReadingsChart::LastHour, last - 60 * kMinuteMs},
        {TReadingsChart::All, Ms(kStart)},
    };
    for (auto& c : cases) {
        r.chart->SetRange(c.range);
        EXPECT_TRUE(r.chart->Following());
        EXPECT_EQ(r.chart->ShownToMs(), last);
        EXPECT_EQ(r.chart->ShownFromMs(), c.from);
        // The wanted count is taken from the history itself. Even all 654 rows stay under two
        // points per pixel column, so no reduction sets in and the counts must match exactly.
        const auto rows = std::count_if(r.history.Rows().begin(), r.history.Rows().end(),
                                        [&](const TReading& x) { return Ms(x.when) >= c.from; });
        EXPECT_EQ(r.Points(TReadingsChart::Gas), rows) << "a point per row while they fit";
    }
}

TEST(ReadingsChart, MouseZoomStopsFollowingUntilARangeIsChosen) {
    ChartRig r;
    r.AddRows(200);
    r.Open();
    r.chart->SetRange(TReadingsChart::All);
    const std::int64_t from = r.chart->ShownFromMs(), to = r.chart->ShownToMs();

    // Drag across the middle of the gas plot.
    TTimePlot* v = r.chart->Plot(TReadingsChart::Gas);
    const QRectF area = v->PlotArea();
    // The positions are fractions of the plot area, not of the widget, which also holds the value
    // labels. A quarter to three quarters should select the middle half of the span.
    const QPoint a(int(area.left() + area.width() * 0.25), int(area.center().y()));
    const QPoint b(int(area.left() + area.width() * 0.75), int(area.center().y()));
    QTest::mousePress(v, Qt::LeftButton, {}, a);
    QTest::mouseMove(v, b);
    QTest::mouseRelease(v, Qt::LeftButton, {}, b);

    EXPECT_FALSE(r.chart->Following());
    const std::int64_t zf = r.chart->ShownFromMs(), zt = r.chart->ShownToMs();
    const std::int64_t quarter = (to - from) / 4;
    // Mouse positions are whole pixels, so the ends cannot be exact. The span is 2189 seconds and
    // a quarter about 547, which allows some 55 seconds of error, several pixels' worth.
    EXPECT_NEAR(double(zf), double(from + quarter), double(quarter) * 0.1);
    EXPECT_NEAR(double(zt), double(to - quarter), double(quarter) * 0.1);
    for (auto p : {TReadingsChart::Temperature, TReadingsChart::Battery}) {
        const TTimePlot* t = r.chart->Plot(p);
        EXPECT_EQ(t->FromMs(), zf) << "every plot shows the zoomed span";
        EXPECT_EQ(t->ToMs(), zt);
    }
    // A new reading does not move a zoomed view; choosing a range follows again.
    r.AddRows(1);
    EXPECT_EQ(r.chart->ShownToMs(), zt);
    r.chart->SetRange(TReadingsChart::All);
    EXPECT_TRUE(r.chart->Following());
    EXPECT_EQ(r.chart->ShownToMs(), Ms(r.history.Rows().back().when));
}

TEST(WheelZoomSpan, KeepsTheTimeUnderThePointerAndStaysWithinBounds) {
    // A notch in multiplies the span by 0.8 and a notch out divides it by 0.8, with the time at
    // the pointer keeping its relative place. Half a notch gives 10000 times the square root of
    // 0.8, about 8944. Five notches would shrink 1500 ms to about 491, so the one-second floor
    // applies.
    struct Case {
        const char* what;
        std::int64_t from, to, at;
        double notches;
        std::int64_t wantFrom, wantTo;
    } cases[] = {
        {"one notch in about the middle", 0, 10000, 5000, 1, 1000, 9000},
        {"one notch out undoes it", 1000, 9000, 5000, -1, 0, 10000},
        {"about the left edge", 0, 10000, 0, 1, 0, 8000},
        {"about the right edge", 0, 10000, 10000, 1, 2000, 10000},
        {"a pointer outside is taken at the edge", 0, 10000, 20000, 1, 2000, 10000},
        {"never under a second", 0, 1500, 0, 5, 0, 1000},
        {"a half notch (a fine wheel)", 0, 10000, 0, 0.5, 0, 8944},
        {"reversed span", 10000, 0, 5000, 1, 1000, 9000},
    };
    for (const auto& c : cases) {
        const auto [from, to] = WheelZoomSpan(c.from, c.to, c.at, c.notches);
        EXPECT_EQ(from, c.wantFrom) << c.what;
        EXPECT_EQ(to, c.wantTo) << c.what;
    }
    const std::int64_t day = 24 * 3600 * 1000LL;
    // Unlimited, 400 notches out would stretch a day far past what 64 bits of milliseconds hold,
    // so this also covers overflow. The two bounds below pin the result close to the limit, not
    // just under it.
    const auto [from, to] = WheelZoomSpan(0, day, 0, -400);
    EXPECT_LE(to - from, 100 * 366 * day) << "never over a hundred years";
    EXPECT_GT(to - from, 99 * 365 * day);
}

TEST(ReadingsChart, TheWheelZoomsAboutThePointerAndEveryPlotFollows) {
    ChartRig r;
    r.AddRows(200);
    r.Open();
    r.chart->SetRange(TReadingsChart::All);
    const std::int64_t from = r.chart->ShownFromMs(), to = r.chart->ShownToMs();
    TTimePlot* v = r.chart->Plot(TReadingsChart::Temperature);
    // Qt gives the wheel's turn in eighths of a degree, so a delta of 120 is one usual notch.
    // sendEvent delivers at once, so the new span can be read right after the call.
    auto wheel = [&](QPointF at, int delta) {
        QWheelEvent e(at, v->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(v, &e);
    };
    // Outside the plot area (over the value labels): nothing changes.
    const QRectF area = v->PlotArea();
    wheel(QPointF(2, area.center().y()), 120);
    EXPECT_TRUE(r.chart->Following());
    EXPECT_EQ(r.chart->ShownFromMs(), from);

    // One notch in over the middle: a fifth shorter about the middle, no longer following.
    wheel(area.center(), 120);
    EXPECT_FALSE(r.chart->Following());
    const std::int64_t zf = r.chart->ShownFromMs(), zt = r.chart->ShownToMs();
    const double span = double(to - from);
    EXPECT_NEAR(double(zt - zf), span * 0.8, span * 0.01);
    EXPECT_NEAR(double(zf + zt) / 2, double(from + to) / 2, span * 0.02);
    for (auto p : {TReadingsChart::Gas, TReadingsChart::Battery}) {
        const TTimePlot* t = r.chart->Plot(p);
        EXPECT_EQ(t->FromMs(), zf) << "every plot shows the zoomed span";
        EXPECT_EQ(t->ToMs(), zt);
    }
    // And one notch out gives the whole span back.
    wheel(area.center(), -120);
    EXPECT_NEAR(double(r.chart->ShownFromMs()), double(from), span * 0.02);
    EXPECT_NEAR(double(r.chart->ShownToMs()), double(to), span * 0.02);
}

TEST(ReadingsChart, AWeekOfRowsIsReducedPerPixelColumnKeepingTheExtremes) {
    ChartRig r;
    r.history.Reserve(55000);
    // The rows cover about seven days. Gas cycles through 1.00 to 1.06 every seven rows, and a
    // column holds over seventy rows, so both extremes occur in every full column.
    for (int i = 0; i < 55000; ++i)
        r.history.Add(Row(kStart + 11 * i, 1.0 + (i % 7) * 0.01, 20.0, 3.7 - i * 1e-6));
    r.history.Add(Row(kStart + 11 * 55000, 1.0));
    // A single spike in the middle of the week.
    TReading spike = Row(kStart + 11 * 55001, 1.0);
    r.Open();
    r.chart->SetRange(TReadingsChart::All);
    const int columns = int(r.chart->Plot(TReadingsChart::Gas)->PlotArea().width());
    // Keeping a lowest and a highest point per pixel column gives at most two points each, with
    // two more allowed. The lower bound below catches a reduction that thins the line too far.
    EXPECT_LE(r.Points(TReadingsChart::Gas), 2 * columns + 2);
    EXPECT_GT(r.Points(TReadingsChart::Gas), columns / 2);
    // This is a copy, so it does not change when the spike is added later and has to be fetched
    // again.
    std::vector<QPointF> pts = r.chart->Plot(TReadingsChart::Gas)->Points();
    auto [lo, hi] = std::minmax_element(
        pts.begin(), pts.end(), [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    EXPECT_DOUBLE_EQ(lo->y(), 1.0);
    EXPECT_DOUBLE_EQ(hi->y(), 1.06);
    EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    spike.gas = 9.5;
    // The spike comes in as a single new row while the chart is open and following, so the reduced
    // points must take it in too.
    r.history.Add(spike);
    pts = r.chart->Plot(TReadingsChart::Gas)->Points();
    EXPECT_TRUE(std::any_of(pts.begin(), pts.end(), [](const QPointF& p) { return p.y() == 9.5; }));
}

TEST(ReadingsChart, SavesAPictureOfThePlots) {
    TTempDir dir;
    ChartRig r;
    r.AddRows(50);
    r.Open();
    const std::string file = dir.File("chart.png");
    ASSERT_TRUE(r.chart->SavePicture(QString::fromStdString(file)));
    QImage image(QString::fromStdString(file), "PNG");
    ASSERT_FALSE(image.isNull());
    const qreal dpr = r.chart->devicePixelRatioF();
    // PictureSize is in logical units while the file holds device pixels, so the two differ by the
    // screen's scale factor.
    EXPECT_EQ(image.size(), r.chart->PictureSize() * dpr);
    EXPECT_GT(image.width(), 600);
    EXPECT_GT(image.height(), 400);
    // Not one blank colour: axes, labels and three lines.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 10);
    EXPECT_TRUE(r.op.boxes.empty());

    EXPECT_FALSE(r.chart->SavePicture(QString::fromStdString(dir.File("no/such/dir/c.png"))));
    // The successful save left no box, so the one here belongs to the failed save. The size is
    // asserted first because the next line reads element 0.
    ASSERT_EQ(r.op.boxes.size(), 1u);
    EXPECT_EQ(r.op.boxes[0].kind, "Error");
}

TEST(ReadingsChart, ExportsTheShownRows) {
    // The export writes local clock times, so the zone is fixed to UTC to make the expected text
    // hold anywhere. tzset makes the C library read the changed variable.
    setenv("TZ", "UTC0", 1);
    tzset();
    TTempDir dir;
    ChartRig r;
    r.AddRows(100);
    r.Open();
    // Both ends of the zoom lie exactly on rows and both must be exported: rows 10, 11 and 12, the
    // first 110 seconds after 14:03:07, at 14:04:57.
    r.chart->ZoomTo(Ms(kStart + 11 * 10), Ms(kStart + 11 * 12));
    const std::string file = dir.File("shown.csv");
    ASSERT_TRUE(r.chart->ExportCsv(QString::fromStdString(file)));
    EXPECT_EQ(ReadFileText(file),
              "time,gas_percent,gas_kind,temperature_c,battery_v\n"
              "2026-12-15T14:04:57,1.00,CH4,20.0,3.70\n"
              "2026-12-15T14:05:08,1.00,CH4,20.0,3.70\n"
              "2026-12-15T14:05:19,1.00,CH4,20.0,3.70\n");
    // The zone belongs to the whole process, so the setting is removed before other tests run.
    unsetenv("TZ");
    tzset();

    EXPECT_FALSE(r.chart->ExportCsv(QString::fromStdString(dir.Path())));  // a folder
    ASSERT_EQ(r.op.boxes.size(), 1u);
    EXPECT_EQ(r.op.boxes[0].kind, "Error");
}

}  // namespace
namespace {
TEST(ReadingsChart, PlotAreasLineUp) {
    ChartRig r;
    r.history.Add(Row(kStart, 1.25, -17.5, 3.71));
    // The values give the three plots labels of very different widths, such as -117.5 beside 3.70.
    // The plot areas must still share their left and right edges, so that one time stands at one x
    // in all three.
    r.history.Add(Row(kStart + 11, 100.5, -117.5, 3.70));
    r.Open();
    QApplication::processEvents();
    const QRectF gas = r.chart->Plot(TReadingsChart::Gas)->PlotArea();
    for (auto p : {TReadingsChart::Temperature, TReadingsChart::Battery}) {
        const QRectF a = r.chart->Plot(p)->PlotArea();
        EXPECT_NEAR(a.left(), gas.left(), 1.0);  // text widths in fractions of a pixel
        EXPECT_NEAR(a.right(), gas.right(), 1.0);
    }
    EXPECT_GT(gas.width(), 400);
    // With CHART_TEST_PICTURE set to a file path, the picture is also written there to be looked
    // at; the result is not checked.
    if (const char* out = std::getenv("CHART_TEST_PICTURE")) r.chart->SavePicture(out);
}
}  // namespace
namespace {
TEST(ReadingsChart, ARightClickZoomsOutAboutTheMiddle) {
    ChartRig r;
    r.AddRows(200);
    r.Open();
    r.chart->ZoomTo(Ms(kStart + 1000), Ms(kStart + 1600));
    TTimePlot* v = r.chart->Plot(TReadingsChart::Battery);
    QTest::mouseClick(v, Qt::RightButton, {}, v->PlotArea().center().toPoint());
    EXPECT_FALSE(r.chart->Following());
    // The click doubles the span about its middle: 1000 to 1600 has its middle at 1300 and grows
    // from 600 to 1200 seconds, giving 700 to 1900.
    EXPECT_EQ(r.chart->ShownFromMs(), Ms(kStart + 700));
    EXPECT_EQ(r.chart->ShownToMs(), Ms(kStart + 1900));
    for (auto p : {TReadingsChart::Gas, TReadingsChart::Temperature})
        EXPECT_EQ(r.chart->Plot(p)->FromMs(), Ms(kStart + 700)) << "every plot shows the span";
    // A click without a drag is no zoom.
    QTest::mouseClick(v, Qt::LeftButton, {}, v->PlotArea().center().toPoint());
    EXPECT_EQ(r.chart->ShownToMs(), Ms(kStart + 1900));
}
}  // namespace
