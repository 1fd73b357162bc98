#include "qtloop/qteventpump.h"

#include <QCoreApplication>

#ifdef _WIN32
#include <windows.h>

#include <QWinEventNotifier>
#else
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#endif

namespace {

// The wake is a kernel object the event loop watches (an eventfd, on Windows an auto-reset
// event): the thread that wakes makes one system call and touches nothing of Qt's, and the
// callback runs once for any number of wakes before it.
class TQtWaker : public TWaker {
public:
    explicit TQtWaker(std::function<void()> onWake) : onWake_(std::move(onWake)) {
#ifdef _WIN32
        event_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!event_) return;
        notifier_ = std::make_unique<QWinEventNotifier>(event_);
        QObject::connect(notifier_.get(), &QWinEventNotifier::activated, [this] { onWake_(); });
#else
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t r = ::read(fd_, &count, sizeof count);  // re-arm
            onWake_();
        });
#endif
    }
    ~TQtWaker() override {
        notifier_.reset();
#ifdef _WIN32
        if (event_) ::CloseHandle(event_);
#else
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    // Without a kernel object (none could be made) nothing wakes the main thread early: the
    // link's waits still serve the hand-overs at each pass.
    void Wake() override {
#ifdef _WIN32
        if (event_) ::SetEvent(event_);
#else
        if (fd_ < 0) return;
        const std::uint64_t one = 1;
        // Fails only when the counter would overflow, and then a wake is pending anyway.
        [[maybe_unused]] ssize_t w = ::write(fd_, &one, sizeof one);
#endif
    }

private:
    std::function<void()> onWake_;
#ifdef _WIN32
    HANDLE event_ = nullptr;
    std::unique_ptr<QWinEventNotifier> notifier_;
#else
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
#endif
};

}  // namespace

void TQtEventPump::ProcessEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

std::unique_ptr<TWaker> TQtEventPump::MakeWaker(std::function<void()> onWake) {
    return std::make_unique<TQtWaker>(std::move(onWake));
}
