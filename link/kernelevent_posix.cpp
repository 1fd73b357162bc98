// The kernel event on Linux: an eventfd, its counter above 0 while set.
#include "link/kernelevent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

TKernelEvent::TKernelEvent(TKind) { handle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

TKernelEvent::~TKernelEvent() {
    if (handle_ >= 0) ::close(handle_);
}

void TKernelEvent::Set() {
    if (handle_ < 0) return;
    const std::uint64_t one = 1;
    // Fails only when the counter would overflow, and then it is set anyway.
    [[maybe_unused]] ssize_t w = ::write(handle_, &one, sizeof one);
}

void TKernelEvent::Clear() {
    if (handle_ < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t r = ::read(handle_, &count, sizeof count);
}

void TKernelEvent::Wait(int ms) const {
    if (handle_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    pollfd p{handle_, POLLIN, 0};
    ::poll(&p, 1, ms);
}
