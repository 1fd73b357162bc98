// The kernel event on Windows: an event object, manual-reset for a stop request, auto-reset
// for an event loop's waker.
#include "link/kernelevent.h"

#include <windows.h>

#include <chrono>
#include <thread>

TKernelEvent::TKernelEvent(TKind kind) {
    HANDLE h = ::CreateEventW(nullptr, kind == TKind::Stop ? TRUE : FALSE, FALSE, nullptr);
    handle_ = h ? h : kNoCancel;
}

TKernelEvent::~TKernelEvent() {
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

void TKernelEvent::Set() {
    if (handle_) ::SetEvent(static_cast<HANDLE>(handle_));
}

void TKernelEvent::Clear() {
    if (handle_) ::ResetEvent(static_cast<HANDLE>(handle_));
}

void TKernelEvent::Wait(int ms) const {
    if (handle_)
        ::WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(ms < 0 ? 0 : ms));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
