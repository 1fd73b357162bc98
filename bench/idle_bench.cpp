// Idle cost: the main window with the port open and no traffic for 60 s. Prints the CPU
// seconds used per minute and the resident memory. The simulator runs as its own process so
// that only the program is measured.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/mainwindow.h"
#include "bench/benchsupport.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const std::string simPath = argc > 2 ? argv[2] : VORLANE_SIM_PATH;

    TBenchDir dir;
    const std::string link = dir.Path() + "/tty";
    pid_t sim = ::fork();
    if (sim == 0) {
        ::execl(simPath.c_str(), simPath.c_str(), "--link", link.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(link)) {
        std::fprintf(stderr, "the simulator did not start (%s)\n", simPath.c_str());
        ::kill(sim, SIGTERM);
        return 1;
    }
    dir.WriteIni("[init]\nport=" + link + "\nAutoOpen=0\n");
    TQuietOperator op;
    int status = 0;
    {
        TMainWindow form(dir.Names(), op);
        form.show();
        form.findChild<QAction*>("Open1")->trigger();
        if (!form.Link().PortOpen()) status = 1;

        // Let start-up settle, then measure.
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
        const double cpu0 = CpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = CpuSeconds() - cpu0;
        std::printf("idle: port open, no traffic, %.0f s\n", seconds);
        std::printf("  CPU %.3f s per minute (target < 0.14)\n", cpu * 60.0 / seconds);
        std::printf("  resident memory %.1f MB (target < 80)\n", RssKb() / 1024.0);
    }
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    return status;
}
