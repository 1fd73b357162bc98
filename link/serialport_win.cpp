// The serial port over the Win32 communications calls. The handle is plain synchronous
// (no overlapped I/O): the reader queries the port, sleeps and reads what waits, and
// ReadFile ends by the COMMTIMEOUTS the link sets (100 ms quiet after a byte, 1 ms a byte
// asked in all).
#include "link/serialport.h"

#include <windows.h>

#include <chrono>

#include "link/portcalls.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for bytes queries the port.
constexpr DWORD kQueryEveryMs = 10;

thread_local DWORD lastError = 0;

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

bool Aborted() { return ::GetLastError() == ERROR_OPERATION_ABORTED; }

bool IsSet(TCancelHandle cancel) {
    return cancel && ::WaitForSingleObject(H(cancel), 0) == WAIT_OBJECT_0;
}

}  // namespace

std::string MapPortName(const std::string& name) {
    const unsigned n = ComPortNumber(name);
    return n == 0 ? name : "\\\\.\\COM" + std::to_string(n);
}

struct TSerialPort::TState {
    HANDLE handle = nullptr;  // nullptr when none is open
    DWORD timeouts[5] = {};   // the COMMTIMEOUTS as read, in its field order

    void ClearLineError();  // a framing or overrun error acknowledged
};

TSerialPort::TSerialPort() : state_(std::make_unique<TState>()) {}

TSerialPort::~TSerialPort() {
    if (state_->handle) ::CloseHandle(state_->handle);
}

bool TSerialPort::Fail() {
    lastError = ::GetLastError();
    return false;
}

int TSerialPort::LastSystemError() const { return static_cast<int>(lastError); }

std::string TSerialPort::LastError() const {
    char text[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               lastError, 0, text, sizeof text, nullptr);
    // The system's texts end in a line break, which a message box line does not want.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    if (n == 0) return "Error " + std::to_string(lastError);
    return std::string(text, n);
}

bool TSerialPort::LastErrorIsLineGone() const {
    switch (lastError) {
        case ERROR_ACCESS_DENIED:  // a USB adapter pulled while open
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_BROKEN_PIPE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_OPERATION_ABORTED: return true;
        default: return false;
    }
}

bool TSerialPort::IsOpen() const { return state_->handle != nullptr; }

namespace {
// The failure of a call on a port that is not open.
bool NotOpen() {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
}
}  // namespace

bool TSerialPort::Create(const std::string& name) {
    if (state_->handle) Close();
    // No sharing: a second opener of the same port is refused (the device allows one
    // conversation at a time). No flags: plain synchronous input and output.
    HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail();
    state_->handle = h;
    for (auto& t : state_->timeouts) t = 0;
    return true;
}

bool TSerialPort::GetState() {
    if (!state_->handle) return NotOpen() || Fail();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;  // 28
    if (!::GetCommState(state_->handle, &dcb)) return Fail();
    return true;
}

bool TSerialPort::SetState(int baud) {
    if (!state_->handle) return NotOpen() || Fail();
    if (baud <= 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return Fail();
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(state_->handle, &dcb)) return Fail();
    // 8N1 at the speed, and no software flow control: the device's replies carry 0x11 and
    // 0x13 as data, which XON/XOFF left on by another program would swallow. Every other
    // field (the hardware handshake, the abort-on-error flag) keeps the driver's value.
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    if (!::SetCommState(state_->handle, &dcb)) return Fail();
    return true;
}

void TSerialPort::SetDtr(bool on) {
    if (state_->handle) ::EscapeCommFunction(state_->handle, on ? SETDTR : CLRDTR);
}

void TSerialPort::SetRts(bool on) {
    if (state_->handle) ::EscapeCommFunction(state_->handle, on ? SETRTS : CLRRTS);
}

bool TSerialPort::GetTimeouts() {
    if (!state_->handle) return NotOpen() || Fail();
    COMMTIMEOUTS t{};
    if (!::GetCommTimeouts(state_->handle, &t)) return Fail();
    state_->timeouts[0] = t.ReadIntervalTimeout;
    state_->timeouts[1] = t.ReadTotalTimeoutMultiplier;
    state_->timeouts[2] = t.ReadTotalTimeoutConstant;
    state_->timeouts[3] = t.WriteTotalTimeoutMultiplier;
    state_->timeouts[4] = t.WriteTotalTimeoutConstant;
    return true;
}

bool TSerialPort::SetTimeouts(int readIntervalMs, int readTotalMultiplierMs) {
    if (!state_->handle) return NotOpen() || Fail();
    if (readIntervalMs < 0 || readTotalMultiplierMs < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return Fail();
    }
    // The other three stay as GetTimeouts read them.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = static_cast<DWORD>(readIntervalMs);
    t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(readTotalMultiplierMs);
    t.ReadTotalTimeoutConstant = state_->timeouts[2];
    t.WriteTotalTimeoutMultiplier = state_->timeouts[3];
    t.WriteTotalTimeoutConstant = state_->timeouts[4];
    if (!::SetCommTimeouts(state_->handle, &t)) return Fail();
    state_->timeouts[0] = t.ReadIntervalTimeout;
    state_->timeouts[1] = t.ReadTotalTimeoutMultiplier;
    return true;
}

bool TSerialPort::SetEventMask(bool rxChar) {
    if (!state_->handle) return NotOpen() || Fail();
    if (!::SetCommMask(state_->handle, rxChar ? EV_RXCHAR : 0)) return Fail();
    return true;
}

bool TSerialPort::BytesWaiting(int& count) {
    count = 0;
    if (!state_->handle) return NotOpen() || Fail();
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(state_->handle, &errors, &stat)) return Fail();
    count = static_cast<int>(stat.cbInQue);
    return true;
}

bool TSerialPort::WaitReadable(int timeoutMs) { return WaitReadable(timeoutMs, kNoCancel); }

// No call waits for bytes on a synchronous handle: the port is queried every few
// milliseconds, sleeping on the cancel event in between.
bool TSerialPort::WaitReadable(int timeoutMs, TCancelHandle cancel) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int waiting = 0;
        if (!BytesWaiting(waiting) || waiting > 0) return true;  // the caller finds a failure
        if (IsSet(cancel)) return true;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const DWORD nap =
            left < static_cast<long long>(kQueryEveryMs) ? static_cast<DWORD>(left) : kQueryEveryMs;
        if (cancel)
            ::WaitForSingleObject(H(cancel), nap);
        else
            ::Sleep(nap);
    }
}

bool TSerialPort::Read(std::uint8_t* buf, std::size_t count, std::size_t& got) {
    return Read(buf, count, got, kNoCancel);
}

bool TSerialPort::Read(std::uint8_t* buf, std::size_t count, std::size_t& got,
                       TCancelHandle cancel) {
    got = 0;
    if (!state_->handle) return NotOpen() || Fail();
    if (count == 0 || IsSet(cancel)) return true;
    DWORD n = 0;
    const DWORD ask = count > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(count);
    if (!RetryAfterAbort([&] { return ::ReadFile(state_->handle, buf, ask, &n, nullptr) != 0; },
                         Aborted, [this] { state_->ClearLineError(); }))
        return Fail();
    got = n;
    return true;
}

bool TSerialPort::Write(const std::uint8_t* buf, std::size_t count) {
    if (!state_->handle) return NotOpen() || Fail();
    const bool written =
        WriteWhole(count, [&](std::size_t offset, std::size_t left, std::size_t& took) {
            DWORD n = 0;
            const DWORD ask = left > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(left);
            const bool ok = RetryAfterAbort(
                [&] { return ::WriteFile(state_->handle, buf + offset, ask, &n, nullptr) != 0; },
                Aborted, [this] { state_->ClearLineError(); });
            took = n;
            return ok;
        });
    return written || Fail();
}

void TSerialPort::TState::ClearLineError() {
    DWORD errors = 0;
    COMSTAT stat{};
    ::ClearCommError(handle, &errors, &stat);
}

bool TSerialPort::Close() {
    if (!state_->handle) return NotOpen() || Fail();
    HANDLE h = state_->handle;
    state_->handle = nullptr;  // gone whatever CloseHandle reports
    if (!::CloseHandle(h)) return Fail();
    return true;
}
