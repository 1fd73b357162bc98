/*
 * Keeps a stop request in a kernel object, an event on Windows and an eventfd elsewhere, so that
 * Set ends a Sleep running in another thread.
 */
#include "link/stopsignal.h"

#include <chrono>
#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <windows.h>

TStopSignal::TStopSignal() {
    // Manual reset (TRUE): a wait that ends on the event leaves it signalled, so later sleeps
    // return at once.
    HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handle_ = h ? h : kNoCancel;
}
TStopSignal::~TStopSignal() {
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}
void TStopSignal::Set() {
    if (handle_) ::SetEvent(static_cast<HANDLE>(handle_));
}
void TStopSignal::Sleep(int ms) const {
    if (handle_)
        ::WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(ms < 0 ? 0 : ms));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

TStopSignal::TStopSignal() { handle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
TStopSignal::~TStopSignal() {
    if (handle_ >= 0) ::close(handle_);
}
void TStopSignal::Set() {
    if (handle_ < 0) return;
    // Nothing here reads the counter back, so the descriptor stays readable; a second Set only
    // makes it 2.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(handle_, &one, sizeof one);
}
void TStopSignal::Sleep(int ms) const {
    if (handle_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    pollfd p{handle_, POLLIN, 0};
    ::poll(&p, 1, ms);
}
#endif
