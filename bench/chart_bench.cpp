// A week of readings at the shortest period (55,000 rows, one every 11 s) in the main
// window's history with the readings chart open: the chart's redraw time (a new reading
// arriving, the plots rebuilt and painted) as a median, and how much the program's resident
// memory grew from the empty chart to the full one.
#include <QAction>
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "chart/readingschart.h"
#include "chart/timeplot.h"

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 55000;
    const int redraws = argc > 2 ? std::atoi(argv[2]) : 60;
    QApplication app(argc, argv);
    TBenchDir dir;
    dir.WriteIni("[init]\nAutoOpen=0\nport=/dev/null-none\n");
    TQuietOperator op;
    TMainWindow w(dir.Names(), op);
    w.show();
    w.findChild<QAction*>("ReadingsChart1")->trigger();
    TReadingsChart* chart = w.ReadingsChart();
    chart->resize(720, 600);
    chart->SetRange(TReadingsChart::All);
    QApplication::processEvents();

    std::uint8_t rx[11] = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};
    auto vary = [&](int i) {
        rx[1] = static_cast<std::uint8_t>(0x70 - (i / 5000) * 0x10 / 2);  // a slow discharge
        rx[3] = static_cast<std::uint8_t>(((i % 10) << 4) | (i % 7));     // a noisy gas level
        rx[5] = static_cast<std::uint8_t>(i % 10);
    };
    // Warm up: a few readings drawn, so fonts, caches and the chart's items exist.
    const std::time_t start = std::time(nullptr) - 11 * static_cast<std::time_t>(rows + redraws);
    for (int i = 0; i < 10; ++i) {
        vary(i);
        w.Readings().AddReply(rx, 11, start + 11 * i);
        QApplication::processEvents();
    }
    chart->repaint();
    const long rssBefore = RssKb();

    // The week, as the program would collect it (each row appended to the readings file); the
    // chart is hidden meanwhile and catches up when shown.
    chart->hide();
    const auto f0 = std::chrono::steady_clock::now();
    for (int i = 10; i < rows; ++i) {
        vary(i);
        w.Readings().AddReply(rx, 11, start + 11 * static_cast<std::time_t>(i));
    }
    const double fillS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
    chart->show();
    QApplication::processEvents();
    chart->repaint();

    // Live: each new reading redraws the three plots over the whole week.
    std::vector<double> ms;
    for (int k = 0; k < redraws; ++k) {
        vary(rows + k);
        const auto t0 = std::chrono::steady_clock::now();
        w.Readings().AddReply(rx, 11, start + 11 * static_cast<std::time_t>(rows + k));
        const auto t1 = std::chrono::steady_clock::now();
        QApplication::processEvents();
        const auto t2 = std::chrono::steady_clock::now();
        chart->repaint();
        if (std::getenv("CHART_BENCH_DETAIL"))
            std::printf(
                "add %.1f events %.1f paint %.1f\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t1).count(),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t2)
                    .count());
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    // Switching ranges and zooming redraw the same way.
    std::vector<double> rangeMs;
    for (int k = 0; k < redraws / 3; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        chart->SetRange(static_cast<TReadingsChart::TRange>(k % 3));
        QApplication::processEvents();
        chart->repaint();
        rangeMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    const long rssAfter = RssKb();

    std::printf("readings chart, %zu rows (one every 11 s), 720 x 600 window, range All:\n",
                w.Readings().Size());
    std::printf(
        "  redraw on a new reading: median %.1f ms, 90th percentile %.1f ms (target < 50 ms median)\n",
        Percentile(ms, 50), Percentile(ms, 90));
    std::printf("  range switch: median %.1f ms\n", Percentile(rangeMs, 50));
    std::printf(
        "  memory growth from the empty chart: %.1f MB (target < 30 MB); resident %.1f MB\n",
        double(rssAfter - rssBefore) / 1024.0, double(rssAfter) / 1024.0);
    std::printf("  collecting the rows with the readings file: %.2f s (%.1f us a row); %d beeps\n",
                fillS, fillS * 1e6 / rows, op.beeps);
    std::printf("  points drawn per plot: %lld\n",
                static_cast<long long>(chart->Plot(TReadingsChart::Gas)->Points().size()));
    return op.beeps == 0 ? 0 : 1;
}
