// The rack window's gas tests against simulators with the gas sensor, a real calibration
// check each (one reading a second, as the settings' default): first one device alone, then
// eight at once under one manifold (the bench writes each simulator's control file when the
// window says so). Meanwhile a 5 ms timer on the window's thread measures how long the
// thread is ever kept from its events (the gap between two ticks, less the period). Prints,
// for no device (the window idle as long: the machine's own noise), one and eight devices,
// the whole test's time and the window thread's longest and 99th-percentile stall, and each
// stall over 50 ms with when it came; the load average, as the machine may be shared.
//
//   bench_gasrack [DEVICES]   (8)
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "app/rackwindow.h"
#include "bench/benchsupport.h"
#include "sim/devicesim.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TFigures {
    double seconds = 0;
    double maxStallMs = 0, p99StallMs = 0;
    int over50 = 0;
    int passed = 0;
    double startAllMs = 0;  // "Start all" itself, on the window's thread
    std::string longOnes;   // each stall over 50 ms: " 119 ms at 0.2 s"
};

// The machine's load (the benchmark shares it): the 1-minute load average.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first.empty() ? "?" : first;
}

TFigures RunRack(int devices) {
    TBenchDir dir;
    dir.WriteIni("[init]\nport=" + dir.Path() +
                 "/ttyMAIN\nAutoOpen=0\n"
                 "[gastest]\nzero_seconds=5\nstable_readings=5\ncalibrate=never\n");
    std::vector<std::unique_ptr<sim::DeviceSim>> sims;
    std::vector<std::string> controls;
    for (int i = 0; i < devices; ++i) {
        auto s = std::make_unique<sim::DeviceSim>();
        if (!s->Start(dir.Path() + "/ttyRACK" + std::to_string(i))) {
            std::fprintf(stderr, "simulator: %s\n", s->Error().c_str());
            std::exit(1);
        }
        sim::GasSettings g;
        g.t90Seconds = 2;
        g.noise = 0.005;
        s->EnableGas(g);
        controls.push_back(dir.Path() + "/gas" + std::to_string(i) + ".ctl");
        s->SetControlFile(controls.back());
        sims.push_back(std::move(s));
    }
    TQuietOperator op;
    TFigures f;
    {
        TMainWindow w(dir.Names(), op);
        w.show();
        QMetaObject::invokeMethod(&w, "onRack", Qt::DirectConnection);
        TRackWindow* rack = w.RackWindow();
        rack->findChild<QLineEdit*>("lot")->setText(QStringLiteral("L-1"));
        rack->findChild<QLineEdit*>("expiry")->setText(QStringLiteral("2099-12"));
        for (int i = 0; i < devices; ++i)
            rack->AddPort(dir.Path() + "/ttyRACK" + std::to_string(i));
        std::vector<std::future<void>> bottle;
        QObject::connect(rack, &TRackWindow::instructionChanged, [&](const QString& text) {
            const char* line = text.startsWith(QStringLiteral("Apply test gas")) ? "gas CH4 2.5\n"
                               : text == QStringLiteral("Remove the test gas")   ? "gas off\n"
                                                                                 : nullptr;
            // The bottle is the technician's, not the window's: written on a thread of its
            // own, so that a slow file system does not count as the window's stall.
            if (line)
                bottle.emplace_back(std::async(std::launch::async, [&controls, line] {
                    for (const std::string& c : controls) std::ofstream(c) << line;
                }));
        });
        std::vector<double> stalls;
        std::vector<double> stallAt;  // seconds from the start
        constexpr int kPeriodMs = 5;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        Clock::time_point last = Clock::now();
        Clock::time_point started = Clock::now();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            stalls.push_back(std::chrono::duration<double, std::milli>(now - last).count() -
                             kPeriodMs);
            stallAt.push_back(std::chrono::duration<double>(last - started).count());
            last = now;
        });
        QEventLoop loop;
        int ended = 0;
        QObject::connect(rack, &TRackWindow::rowFinished, [&] {
            if (++ended == devices) loop.quit();
        });
        // A rack that never ends; no devices: the window idle as long as a test takes.
        QTimer::singleShot(devices == 0 ? 21000 : 600000, &loop, &QEventLoop::quit);
        const Clock::time_point start = Clock::now();
        started = start;
        tick.start(kPeriodMs);
        last = Clock::now();
        rack->startAll();
        f.startAllMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        loop.exec();
        tick.stop();
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (int i = 0; i < devices; ++i)
            f.passed +=
                rack->Outcome(i) && rack->Outcome(i)->result.verdict == TGasTestVerdict::Pass;
        f.maxStallMs = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
        f.p99StallMs = Percentile(stalls, 99);
        for (std::size_t i = 0; i < stalls.size(); ++i)
            if (stalls[i] > 50) {
                ++f.over50;
                char at[64];
                std::snprintf(at, sizeof at, " %.0f ms at %.1f s", stalls[i], stallAt[i]);
                f.longOnes += at;
            }
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int devices = argc > 1 ? std::atoi(argv[1]) : 8;
    const TFigures idle = RunRack(0);
    const TFigures one = RunRack(1);
    const TFigures many = RunRack(devices);
    auto print = [](int n, const TFigures& f) {
        std::printf(
            "%d device(s): whole test %.1f s, %d passed; window thread's longest stall "
            "%.1f ms, 99th percentile %.1f ms, stalls over 50 ms: %d%s%s; Start all "
            "itself %.1f ms\n",
            n, f.seconds, f.passed, f.maxStallMs, f.p99StallMs, f.over50, f.over50 ? ":" : "",
            f.longOnes.c_str(), f.startAllMs);
    };
    std::printf("load average before: %s\n", LoadAverage().c_str());
    print(0, idle);
    print(1, one);
    print(devices, many);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    std::printf("%d devices' whole test / one device's: %.3f\n", devices,
                many.seconds / one.seconds);
    return many.passed == devices && one.passed == 1 ? 0 : 1;
}
