// Closing while the workshop server never answers: a server that takes the connection, lets
// the bench in and then stays silent in the middle of its statement, and never acts on a
// cancel (tests/support/pgserver.h's TMuteServer, a loopback listener). Measured, each several
// times: a TSyncWorker destroyed while its sync waits on that statement, and the main window
// (its own worker in the same wait) destroyed. Prints the median and the slowest, in ms.
//
//   bench_syncclose [RUNS]   (7)
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "tests/support/pgserver.h"
#include "workshop/syncworker.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits (running the window's events) until the mute server has a statement to hold.
bool StatementSent(const TMuteServer& mute, int before) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (mute.Statements() <= before) {
        if (Clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void Print(const char* what, const std::vector<double>& ms) {
    std::printf("%-58s median %7.1f ms   slowest %7.1f ms   (%zu runs)\n", what,
                Percentile(ms, 50), Percentile(ms, 100), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    TMuteServer mute;

    std::vector<double> worker, window;
    for (int i = 0; i < runs; ++i) {
        TBenchDir dir;
        TWorkshopSettings settings;
        settings.server = mute.Conninfo();
        const int before = mute.Statements();
        auto w = std::make_unique<TSyncWorker>(settings, dir.Path() + "/vorlane-records.db",
                                               [] {});
        if (!StatementSent(mute, before)) {
            std::fprintf(stderr, "the worker sent no statement\n");
            return 1;
        }
        const auto t0 = Clock::now();
        w.reset();
        worker.push_back(Ms(Clock::now() - t0));
    }
    for (int i = 0; i < runs; ++i) {
        TBenchDir dir;
        dir.WriteIni("[init]\nAutoOpen=0\n[workshop]\nserver=" + mute.Conninfo() +
                     "\nbench=bench1\n");
        TQuietOperator op;
        const int before = mute.Statements();
        auto w = std::make_unique<TMainWindow>(dir.Names(), op);
        w->show();
        if (!StatementSent(mute, before)) {
            std::fprintf(stderr, "the window's sync sent no statement\n");
            return 1;
        }
        const auto t0 = Clock::now();
        w.reset();
        window.push_back(Ms(Clock::now() - t0));
    }
    Print("TSyncWorker destroyed, its statement unanswered:", worker);
    Print("main window destroyed, its sync's statement unanswered:", window);
    return 0;
}
