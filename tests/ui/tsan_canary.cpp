// A race planted on purpose, for the ThreadSanitizer run only: a counter that a thread of
// ours writes without a lock and that a timer's slot reads from the event loop, with Qt's
// frames beneath it, as every menu command, timer tick and hand-over runs. The test passes
// when the sanitizer reports the race, so suppressions that hide Qt's own races by library
// (and with them everything of ours that Qt's event loop calls) make it fail.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <thread>

namespace {

int planted = 0;  // no lock, no atomic: the race

void WriteFromOurThread() { planted = 1; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread writer(WriteFromOurThread);
    int seen = -1;
    QTimer::singleShot(100, &app, [&] {
        seen = planted;  // reached from the event loop
        QCoreApplication::quit();
    });
    const int result = QCoreApplication::exec();
    writer.join();
    std::printf("tsan_canary: read %d\n", seen);
    return result;
}
