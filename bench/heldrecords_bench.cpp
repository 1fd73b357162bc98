// The window beside a held records file: another connection (as vorlane-cli's or a backup's)
// holds the records file's write lock for 5 s while the window takes a reading every second
// from the simulator. A 5 ms timer on the GUI thread measures its own lateness.
//
// A Get Values waits for its reply in 100 ms sleeps between runs of the event loop (the link's
// reply poll), which stalls the probe by up to 100 ms whatever the records do. So the figure
// that must stay under 50 ms is the GUI thread's longest stall apart from that wait: the
// probe's gaps outside the reply waits, and the time from each reading's arrival (the readings
// history's listener) to the end of the command, where the reading is recorded. Afterwards
// every reading the window took must be in the file, in order. The same run with the file
// free first, for comparison.
//
//   bench_heldrecords [HOLD_MS]   (5000 unless given)
#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "records/recorder.h"
#include "records/recordstore.h"
#include "sim/devicesim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProbeMs = 5;

struct TRun {
    double longestStallMs = 0;  // apart from the reply waits: the figure with a target
    double afterReplyMs = 0;    // the longest time from a reading's arrival to its command's end
    double longestGapMs = 0;    // the probe's longest gap beyond its interval, reply waits too
    int taken = 0;              // readings the window took during the run
    int inFile = 0;       // of all this window's readings, those in the file in the same order
    int total = 0;        // all this window's readings
    bool waited = false;  // records were queued, not written, just before the lock went
};

// Holds the file's write lock from its start for holdMs, on a connection of its own.
class THolder {
public:
    THolder(const std::string& file, int holdMs) {
        std::promise<bool> taken;
        auto took = taken.get_future();
        thread_ = std::thread([this, file, holdMs, p = std::move(taken)]() mutable {
            sqlite3* db = nullptr;
            const bool ok =
                sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            p.set_value(ok);
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        ok_ = took.get();
    }
    ~THolder() { thread_.join(); }
    bool Ok() const { return ok_; }

private:
    std::thread thread_;
    bool ok_ = false;
};

TRun RunOnce(const std::string& simPath, int holdMs, bool hold) {
    TRun run;
    TBenchDir dir;
    dir.WriteIni("[init]\nport=" + simPath + "\nAutoOpen=0\n");
    TQuietOperator op;
    auto form = std::make_unique<TMainWindow>(dir.Names(), op);
    form->show();
    form->findChild<QAction*>("Open1")->trigger();
    // The readings come from this bench's timer, every second: the window's own periodic
    // measurement (every Timer + 1 s) is switched off.
    QAction* measure = form->findChild<QAction*>("MeasureTimerOnOff1");
    if (measure->isChecked()) measure->trigger();
    QAction* getValues = form->findChild<QAction*>("getvalues1");
    getValues->trigger();  // the visit begins: the records file is made
    if (!form->Recorder().Flush(std::chrono::seconds(10))) std::fprintf(stderr, "no file\n");
    const std::string file = form->Recorder().FileName();
    const std::size_t before = form->Readings().Size();

    using Span = std::pair<Clock::time_point, Clock::time_point>;
    std::vector<Span> gaps, replyWaits;
    auto last = Clock::now();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        gaps.emplace_back(last, now);
        last = now;
    });
    Clock::time_point arrived{};
    const int listener =
        form->Readings().Subscribe([&](const TReading&) { arrived = Clock::now(); });
    // The command as the menu gives it: its reply wait, then what follows the reading.
    auto getValuesTimed = [&] {
        const auto t0 = Clock::now();
        arrived = {};
        getValues->trigger();
        const auto t1 = Clock::now();
        const bool came = arrived != Clock::time_point{};
        replyWaits.emplace_back(t0, came ? arrived : t1);
        if (came)
            run.afterReplyMs = std::max(
                run.afterReplyMs, std::chrono::duration<double, std::milli>(t1 - arrived).count());
    };
    QTimer every;
    every.setInterval(1000);
    QObject::connect(&every, &QTimer::timeout, getValuesTimed);

    std::unique_ptr<THolder> holder;
    if (hold) {
        holder = std::make_unique<THolder>(file, holdMs);
        if (!holder->Ok()) std::fprintf(stderr, "the lock was not taken\n");
    }
    last = Clock::now();
    probe.start();
    every.start();
    getValuesTimed();
    QEventLoop loop;
    // Shortly before the lock goes: the readings meanwhile must still be waiting for it.
    QTimer::singleShot(holdMs - 300, &loop,
                       [&] { run.waited = !form->Recorder().Flush(std::chrono::milliseconds(0)); });
    QTimer::singleShot(holdMs + 1500, &loop, &QEventLoop::quit);
    loop.exec();
    every.stop();
    probe.stop();
    holder.reset();  // joined: released by now

    run.taken = static_cast<int>(form->Readings().Size() - before);
    form->Recorder().Flush(std::chrono::seconds(30));
    form->Readings().Unsubscribe(listener);
    // Each gap less the part of it that a reply wait explains.
    auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    double outside = 0;
    for (const Span& g : gaps) {
        run.longestGapMs = std::max(run.longestGapMs, ms(g.second - g.first) - kProbeMs);
        Clock::duration waited{};
        for (const Span& w : replyWaits) {
            const auto from = std::max(g.first, w.first), to = std::min(g.second, w.second);
            if (from < to) waited += to - from;
        }
        outside = std::max(outside, ms(g.second - g.first - waited) - kProbeMs);
    }
    run.longestStallMs = std::max(outside, run.afterReplyMs);

    // Every reading of this window in the file, in the order taken.
    const std::vector<TReading> rows = form->Readings().Rows();
    form.reset();
    run.total = static_cast<int>(rows.size());
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st, {TStoreAccess::Read});
    if (!store) {
        std::fprintf(stderr, "%s\n", st.message.c_str());
        return run;
    }
    const TVisit v = store->LoadVisit(store->LatestVisit().value).value;
    for (std::size_t i = 0; i < rows.size() && i < v.readings.size(); ++i)
        if (v.readings[i].reading.when == rows[i].when && v.readings[i].reading.gas == rows[i].gas)
            ++run.inFile;
    if (v.readings.size() != rows.size()) run.inFile = std::min(run.inFile, -1);
    return run;
}

void Print(const char* what, const TRun& r) {
    std::printf(
        "  %-11s longest GUI stall apart from the reply waits %6.1f ms (after a "
        "reading %5.1f ms); with them %6.1f ms; readings taken %d, in the file in "
        "order %d of %d; records waiting before the lock went: %s\n",
        what, r.longestStallMs, r.afterReplyMs, r.longestGapMs, r.taken, r.inFile, r.total,
        r.waited ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int holdMs = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 5000;

    sim::DeviceSim device;
    if (!device.Start()) {
        std::fprintf(stderr, "simulator: %s\n", device.Error().c_str());
        return 1;
    }
    std::printf(
        "held records file: a reading every second, another connection holding the "
        "file's write lock for %.1f s (%s)\n",
        holdMs / 1000.0, qPrintable(QGuiApplication::platformName()));
    const TRun free = RunOnce(device.SlavePath(), holdMs, false);
    Print("file free:", free);
    const TRun held = RunOnce(device.SlavePath(), holdMs, true);
    Print("file held:", held);
    const bool ok =
        held.longestStallMs < 50 && held.waited && held.inFile == held.total && held.total > 0;
    std::printf(
        "  target: longest stall < 50 ms with the file held, every reading in the file: "
        "%s\n",
        ok ? "met" : "NOT MET");
    return ok ? 0 : 1;
}
