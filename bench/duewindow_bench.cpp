// The Due window over a workshop's worth of devices: 10,000 serials (a third never passed,
// some with an interval of their own, due from years ago to years ahead), shown offscreen; a
// step of the "within" spin box, the list shown again and its events run until the window is
// idle, and the window's opening (the list worked out and shown). Medians of several runs; the
// machine may be shared and noisy.
//
//   bench_duewindow [devices]
#include <QApplication>
#include <QSpinBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/duewindow.h"
#include "bench/benchsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr std::time_t kNow = 1797343387;
constexpr std::time_t kDay = 86400;

std::vector<TDeviceFacts> Devices(int count) {
    std::vector<TDeviceFacts> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int d = 0; d < count; ++d) {
        TDeviceFacts f;
        f.serial = "SN-" + std::to_string(100000 + d);
        f.identity = "GASDET-" + std::to_string(d) + " FW 2.1";
        f.bench = "bench-" + std::to_string(d % 4);
        // Spread over 900 days back: due from two years ago to half a year ahead.
        f.lastVisit = kNow - (d % 900) * kDay - (d % 86) * 1000;
        f.firstVisit = f.lastVisit - 200 * kDay;
        if (d % 3 != 0) {
            f.lastPass = f.lastVisit;
            f.certificate = "W-" + std::to_string(d);
        }
        f.intervalDays = d % 10 == 0 ? 365 : 0;
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TDueFacts facts;
    facts.devices = Devices(count);
    facts.source = "this bench's records";
    TDueWindow window([&facts] {
        TDueRead read;
        read.here = [&facts](TDueFacts) { return facts; };
        return read;
    });
    window.SetClock([] { return kNow; });

    std::vector<double> open;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = Clock::now();
        window.Refresh();
        window.ShowBeside(nullptr);
        QApplication::processEvents();
        open.push_back(MsSince(t0));
    }
    auto* within = window.findChild<QSpinBox*>("within");
    if (!within) return 1;
    // Steps up and down across the whole range of days, as a technician holding an arrow.
    std::vector<double> step;
    std::size_t listed = 0;
    for (int run = 0; run < 40; ++run) {
        const int value = run < 20 ? 30 + run * 20 : 430 - (run - 20) * 20;
        const auto t0 = Clock::now();
        within->setValue(value);
        QApplication::processEvents();  // the table's layout and paint
        step.push_back(MsSince(t0));
        listed = std::max(listed, window.Listed().due.size());
    }
    std::printf(
        "due window over %d devices (up to %zu listed): a step of the spin box median %.1f ms, "
        "slowest %.1f ms (target < 50 ms); opening with the list shown median %.1f ms\n",
        count, listed, Percentile(step, 50), Percentile(step, 100), Percentile(open, 50));
    return 0;
}
