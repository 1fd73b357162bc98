// Exchange latency: from "Get Values" chosen to the labels updated, with a simulator that
// answers at once, over 200 commands. The protocol's own waits explain about 200 ms: the
// 100 ms read interval after the last byte, then the next 100 ms poll of the wait.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <chrono>
#include <cstdio>

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "sim/devicesim.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int commands = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    sim::DeviceSim device;
    if (!device.Start()) {
        std::fprintf(stderr, "simulator: %s\n", device.Error().c_str());
        return 1;
    }
    TBenchDir dir;
    dir.WriteIni("[init]\nport=" + device.SlavePath() + "\nAutoOpen=0\n");
    TQuietOperator op;
    TMainWindow form(dir.Names(), op);
    form.show();
    form.findChild<QAction*>("Open1")->trigger();

    QLabel* power = form.findChild<QLabel*>("pwr");
    QAction* getValues = form.findChild<QAction*>("getvalues1");
    std::vector<double> ms;
    int wrong = 0;
    for (int i = 0; i < commands; ++i) {
        power->setText("??? V");
        const auto t0 = std::chrono::steady_clock::now();
        getValues->trigger();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        if (power->text() != "3.71V") ++wrong;
    }
    const double median = Percentile(ms, 50), p99 = Percentile(ms, 99);
    std::printf("latency: %d x Get Values, simulator answering at once (%s)\n", commands,
                qPrintable(QGuiApplication::platformName()));
    std::printf("  median %.1f ms, 99th percentile %.1f ms, max %.1f ms\n", median, p99,
                Percentile(ms, 100));
    std::printf(
        "  protocol waits explain ~200 ms: median +%.1f ms (target <= 10), p99 +%.1f ms "
        "(target <= 40)\n",
        median - 200.0, p99 - 200.0);
    std::printf("  wrong or missing readings: %d\n", wrong);
    return wrong ? 1 : 0;
}
