// Start-up: from process start to the main window mapped on an X display (run it under
// Xvfb), median of 20 runs. The window's map is seen as a MapNotify on the root window.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until some top-level window is mapped, or -1 after 10 s.
double OneRun(Display* d, const std::string& exe, const std::string& dir) {
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, True);  // drop old events
    const auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    double ms = -1;
    const int fd = ConnectionNumber(d);
    while (Clock::now() - t0 < std::chrono::seconds(10)) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && ms < 0)
                ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        if (ms >= 0) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 2000};
        ::select(fd + 1, &set, nullptr, nullptr, &tv);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string exe = argc > 1 ? argv[1] : VORLANE_EXE_PATH;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display: run under Xvfb (xvfb-run -a %s)\n", argv[0]);
        return 1;
    }
    // The program's own folder, with a link named vorlane so its files land here; the port
    // is not opened at start (AutoOpen=0), so only start-up is measured.
    TBenchDir dir;
    const std::string linkExe = dir.Path() + "/vorlane";
    std::filesystem::create_symlink(std::filesystem::absolute(exe), linkExe);
    dir.WriteIni("[init]\nAutoOpen=0\n");

    OneRun(d, linkExe, dir.Path());  // warm the file cache
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        double v = OneRun(d, linkExe, dir.Path());
        if (v < 0) {
            std::fprintf(stderr, "run %d: the window was not mapped within 10 s\n", i);
            return 1;
        }
        ms.push_back(v);
    }
    XCloseDisplay(d);
    std::printf("startup: %d runs to the main window mapped\n", runs);
    std::printf("  median %.1f ms, min %.1f ms, max %.1f ms (target median < 150)\n",
                Percentile(ms, 50), Percentile(ms, 0), Percentile(ms, 100));
    return 0;
}
