// The Service History window opening a visit of 50,000 readings (a week at one every 12 s):
// the window shown offscreen over a records file, the visit opened and its events run until
// the window is idle again. Median of several runs; the machine may be shared and noisy.
//
//   bench_history [readings]
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/historydialog.h"
#include "bench/benchsupport.h"
#include "records/recorder.h"
#include "records/recordstore.h"

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr std::time_t kStart = 1797343387;

// One visit with `count` readings, every tenth of them taken with the test gas; written in
// one transaction's worth of time by the store's own calls.
TVisitId Fill(const std::string& file, int count) {
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st, {TStoreAccess::Record});
    if (!store) {
        std::fprintf(stderr, "%s\n", st.message.c_str());
        std::exit(1);
    }
    TVisitStart s;
    s.identity = "GASDET-004711 FW 2.1";
    s.port = "/dev/ttyUSB0";
    s.bench = "bench-1";
    s.programVersion = "1.0";
    s.started = kStart;
    const TVisitId id = store->BeginVisit(s).value;
    for (int i = 0; i < count; ++i) {
        TReading r;
        r.when = kStart + i * 12;
        r.gas = (i % 300) / 100.0;
        r.lpg = i % 7 == 0;
        r.temperature = 20 + (i % 50) / 10.0;
        r.battery = 3.6 + (i % 20) / 100.0;
        if (!store->AddReading(id, r, i % 10 == 0).Ok()) std::exit(1);
    }
    store->EndVisit(id, kStart + count * 12);
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TBenchDir dir;
    const std::string file = dir.Path() + "/vorlane-records.db";
    const auto f0 = Clock::now();
    const TVisitId id = Fill(file, count);
    std::printf("history: recorded a visit of %d readings in %.1f s\n", count, MsSince(f0) / 1000);

    TQuietOperator op;
    TVisitRecorder recorder("", [](const std::string&) {});
    std::vector<double> ms;
    for (int run = 0; run < 7; ++run) {
        THistoryDialog window(recorder, file, op, {});
        window.Refresh();
        window.ShowBeside(nullptr);
        QApplication::processEvents();
        const auto t0 = Clock::now();
        if (!window.OpenVisit(id)) return 1;
        QApplication::processEvents();  // the layout and the first paint of the opened visit
        ms.push_back(MsSince(t0));
    }
    // What of it is the store's: the visit loaded alone.
    std::vector<double> load;
    {
        TStoreStatus st;
        auto store = TRecordStore::Open(file, st, {TStoreAccess::Read});
        for (int run = 0; run < 7 && store; ++run) {
            const auto t0 = Clock::now();
            store->LoadVisit(id);
            load.push_back(MsSince(t0));
        }
    }
    std::printf(
        "history: open a visit of %d readings: median %.1f ms, slowest %.1f ms "
        "(%zu runs; target < 300 ms); of it loading from the store %.1f ms\n",
        count, Percentile(ms, 50), Percentile(ms, 100), ms.size(), Percentile(load, 50));
    return op.errors == 0 ? 0 : 1;
}
