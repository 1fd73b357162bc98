// Streaming capture: the simulator sends bytes as fast as the pseudo-terminal takes them
// while the real main window (offscreen) runs with the log file on. Prints the bytes per
// second that reach the log file, checks that every byte arrived in order, compares with a
// bare read loop on a pseudo-terminal, and reports timer lateness and peak memory.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "sim/devicesim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads back the log file: every "R: " byte in order, and how many "Buffer full" lines.
struct TCapture {
    std::vector<std::uint8_t> bytes;
    int bufferFull = 0;
    bool badLine = false;
};

TCapture ParseLog(const std::string& file) {
    TCapture c;
    std::ifstream f(file, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 20) continue;
        std::string msg = line.substr(20);
        if (msg.rfind("R: ", 0) != 0) continue;
        msg = msg.substr(3);
        if (msg == "Buffer full") {
            ++c.bufferFull;
            continue;
        }
        for (std::size_t i = 0; i + 2 < msg.size() + 1; i += 3) {
            unsigned v = 0;
            if (std::sscanf(msg.c_str() + i, "%2X", &v) != 1) {
                c.badLine = true;
                break;
            }
            c.bytes.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return c;
}

// The bare reference: one thread writes to a raw pty master, this one reads the slave.
double BareReadBytesPerSecond(double seconds) {
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return 0;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);  // never block in write
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<std::uint8_t> chunk(65536, 0x55);
        while (!stop) {
            pollfd p{master, POLLOUT, 0};
            if (::poll(&p, 1, 50) > 0) (void)!::write(master, chunk.data(), chunk.size());
        }
    });
    std::vector<std::uint8_t> buf(65536);
    std::size_t total = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        pollfd p{slave, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            ssize_t n = ::read(slave, buf.data(), buf.size());
            if (n > 0) total += static_cast<std::size_t>(n);
        }
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    writer.join();
    ::close(master);
    ::close(slave);
    return static_cast<double>(total) / s;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;

    sim::DeviceSim device;
    if (!device.Start()) {
        std::fprintf(stderr, "simulator: %s\n", device.Error().c_str());
        return 1;
    }
    TBenchDir dir;
    dir.WriteIni("[init]\nport=" + device.SlavePath() + "\nAutoOpen=0\nLogLines=100\n");
    TQuietOperator op;
    auto form = std::make_unique<TMainWindow>(dir.Names(), op);
    form->show();
    form->findChild<QAction*>("Open1")->trigger();
    if (!form->Link().PortOpen()) return 1;

    // Timer lateness: a 1000 ms timer on the main thread, as the measurement timer is.
    double worstLateMs = 0;
    int ticks = 0;
    QElapsedTimer since;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        const double late = static_cast<double>(since.elapsed()) - 1000.0 * ticks;
        worstLateMs = std::max(worstLateMs, late);
    });

    const std::size_t requested = static_cast<std::size_t>(4e6 * seconds);  // more than it can take
    since.start();
    tick.start(1000);
    const auto t0 = Clock::now();
    device.Stream(requested);
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    tick.stop();
    const std::size_t sent = device.StreamedSoFar();
    device.Stop();  // the rest is never read: the pattern must still be whole up to here
    // Let the reader hand over what it already has.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count() - 0.5;
    const long peakKb = PeakRssKb();
    form.reset();  // shutdown: reader joined, port closed

    TCapture cap = ParseLog(dir.Log());
    std::size_t inOrder = 0;
    while (inOrder < cap.bytes.size() && cap.bytes[inOrder] == (inOrder & 0xFF)) ++inOrder;
    const bool whole = !cap.badLine && inOrder == cap.bytes.size();
    const double rate = static_cast<double>(cap.bytes.size()) / elapsed;
    const double bare = BareReadBytesPerSecond(std::min(seconds, 5.0));

    std::printf("stream: %.0f s, simulator wrote %zu bytes\n", seconds, sent);
    std::printf("  logged as hex:       %zu bytes, %.0f bytes/s (target >= 500000)\n",
                cap.bytes.size(), rate);
    std::printf("  in order, none lost: %s (first mismatch at %zu; %d \"Buffer full\" lines)\n",
                whole ? "yes" : "NO", inOrder, cap.bufferFull);
    std::printf("  bare pty read loop:  %.0f bytes/s; program/bare = %.3f\n", bare, rate / bare);
    std::printf("  timer: %d ticks, worst lateness %.0f ms (target <= 100)\n", ticks, worstLateMs);
    std::printf("  peak resident memory %.1f MB (target < 100)\n", peakKb / 1024.0);
    return whole ? 0 : 1;
}
