// The serial port over POSIX termios.
#include "link/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "link/baudother.h"

namespace {

using Clock = std::chrono::steady_clock;

// A write that makes no progress for this long will not finish: the other end has stopped
// taking bytes (flow control held, a wedged driver).
constexpr int kWriteStallMs = 2000;

speed_t StandardSpeed(int baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 576000: return B576000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        case 1152000: return B1152000;
        case 1500000: return B1500000;
        case 2000000: return B2000000;
        case 2500000: return B2500000;
        case 3000000: return B3000000;
        case 3500000: return B3500000;
        case 4000000: return B4000000;
        default: return B0;
    }
}

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::string MapPortName(const std::string& name) {
    const unsigned n = ComPortNumber(name);
    if (n == 0) return name;
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, n - 1);
    return "/dev/ttyS" + std::string(digits, res.ptr);
}

struct TSerialPort::TState {
    int fd = -1;
    bool savedValid = false;  // the open found a terminal and kept its settings
    termios saved{};
    int readIntervalMs = 0;
    int readTotalMultiplierMs = 0;

    // The line's settings as the open found them given back.
    void RestoreSettings();
};

TSerialPort::TSerialPort() : state_(std::make_unique<TState>()) {}

TSerialPort::~TSerialPort() {
    if (state_->fd >= 0) {
        state_->RestoreSettings();
        ::ioctl(state_->fd, TIOCNXCL);
        ::close(state_->fd);
    }
}

namespace {
thread_local int lastErrno = 0;
}

bool TSerialPort::Fail() {
    lastErrno = errno;
    return false;
}

int TSerialPort::LastSystemError() const { return lastErrno; }

std::string TSerialPort::LastError() const { return std::strerror(lastErrno); }

bool TSerialPort::LastErrorIsLineGone() const {
    return lastErrno == EIO || lastErrno == ENXIO || lastErrno == ENODEV || lastErrno == EPIPE;
}

bool TSerialPort::IsOpen() const { return state_->fd >= 0; }

bool TSerialPort::Create(const std::string& name) {
    if (state_->fd >= 0) Close();
    // Non-blocking: opening must not wait for a carrier, and every wait below is a poll.
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail();
    // No sharing: a second opener of the same port is refused, as the device allows one
    // conversation at a time.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        errno = e;
        return Fail();
    }
    // Not for root, and not on a path that is not a terminal; the lock above covers both.
    ::ioctl(fd, TIOCEXCL);
    // What the line was set to before us, to give back at the close; not a terminal, nothing.
    state_->savedValid = ::tcgetattr(fd, &state_->saved) == 0;
    state_->fd = fd;
    state_->readIntervalMs = 0;
    state_->readTotalMultiplierMs = 0;
    return true;
}

bool TSerialPort::GetState() {
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    termios t{};
    if (::tcgetattr(state_->fd, &t) != 0) return Fail();
    return true;
}

bool TSerialPort::SetState(int baud) {
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    if (baud <= 0) {
        errno = EINVAL;
        return Fail();
    }
    // Start from what the driver has, so that fields not set here keep its values.
    termios t{};
    if (::tcgetattr(state_->fd, &t) != 0) return Fail();
    const tcflag_t hardwareFlow = t.c_cflag & CRTSCTS;
    ::cfmakeraw(&t);
    // Software flow control would swallow the data bytes 0x11 and 0x13 of a binary reply,
    // so it stays off; hardware flow control keeps what the driver reported.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL | hardwareFlow;
    // VMIN 1 (cfmakeraw's): an empty line reads as EAGAIN, a hung-up one as end of file.
    const speed_t speed = StandardSpeed(baud);
    if (speed != B0) {
        if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return Fail();
    }
    if (::tcsetattr(state_->fd, TCSANOW, &t) != 0) return Fail();
    if (speed == B0 && !SetOtherBaud(state_->fd, baud)) return Fail();
    return true;
}

void TSerialPort::SetDtr(bool on) {
    int bit = TIOCM_DTR;
    if (state_->fd >= 0) ::ioctl(state_->fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void TSerialPort::SetRts(bool on) {
    int bit = TIOCM_RTS;
    if (state_->fd >= 0) ::ioctl(state_->fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

bool TSerialPort::GetTimeouts() {
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    return true;
}

bool TSerialPort::SetTimeouts(int readIntervalMs, int readTotalMultiplierMs) {
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    if (readIntervalMs < 0 || readTotalMultiplierMs < 0) {
        errno = EINVAL;
        return Fail();
    }
    state_->readIntervalMs = readIntervalMs;
    state_->readTotalMultiplierMs = readTotalMultiplierMs;
    return true;
}

// Readiness comes from poll() here, so there is no mask to keep: only the handle is checked.
bool TSerialPort::SetEventMask(bool) {
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    return true;
}

bool TSerialPort::BytesWaiting(int& count) {
    count = 0;
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    pollfd p{state_->fd, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0) return Fail();
    // After a hang-up a terminal may still answer the query with 0: that is a dead line,
    // not an idle one.
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        errno = (p.revents & POLLNVAL) ? EBADF : EIO;
        return Fail();
    }
    int n = 0;
    if (::ioctl(state_->fd, FIONREAD, &n) != 0) return Fail();
    count = n;
    return true;
}

bool TSerialPort::WaitReadable(int timeoutMs) { return WaitReadable(timeoutMs, -1); }

bool TSerialPort::WaitReadable(int timeoutMs, TCancelHandle cancelFd) {
    if (state_->fd < 0) {
        errno = EBADF;
        Fail();
        return true;  // nothing to wait for: let the caller find the failure
    }
    pollfd p[2] = {{state_->fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    int r = ::poll(p, cancelFd >= 0 ? 2 : 1, timeoutMs);
    if (r < 0) {
        if (errno == EINTR) return false;
        Fail();
        return true;
    }
    return r > 0;
}

bool TSerialPort::Read(std::uint8_t* buf, std::size_t count, std::size_t& got) {
    return Read(buf, count, got, -1);
}

namespace {

enum class TLineRead { Full, Empty, Down };

// Reads what the line holds into buf[got..count). `polled` is what the poll before this
// read saw (0 when there was none): a terminal may answer "nothing yet" with 0 as well as
// with EAGAIN, but 0 right after a poll found the line readable is the end of the line, and
// so is "nothing" from a line the poll saw drop. Down leaves errno set.
TLineRead ReadWaiting(int fd, std::uint8_t* buf, std::size_t count, std::size_t& got, short polled,
                      Clock::time_point& lastByte) {
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            lastByte = Clock::now();
            if (got == count) return TLineRead::Full;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const bool hungUp = (polled & (POLLHUP | POLLERR)) != 0;
        const bool nothingYet = n == 0 ? (polled & (POLLIN | POLLHUP | POLLERR)) == 0
                                       : (errno == EAGAIN || errno == EWOULDBLOCK) && !hungUp;
        if (nothingYet) return TLineRead::Empty;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) errno = EIO;
        return TLineRead::Down;
    }
}

}  // namespace

bool TSerialPort::Read(std::uint8_t* buf, std::size_t count, std::size_t& got,
                       TCancelHandle cancelFd) {
    got = 0;
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    if (count == 0) return true;
    const auto start = Clock::now();
    // The whole read may last count * multiplier; with no multiplier it has no limit.
    const bool totalBound = state_->readTotalMultiplierMs > 0;
    const auto totalDeadline = start + std::chrono::milliseconds(static_cast<long long>(count) *
                                                                 state_->readTotalMultiplierMs);
    Clock::time_point lastByte{};
    short polled = 0;  // what the last poll saw of the line; 0 before the first
    for (;;) {
        // Take what is there first: a poll is only needed when the line is empty.
        switch (ReadWaiting(state_->fd, buf, count, got, polled, lastByte)) {
            case TLineRead::Full: return true;
            // Dropped, or a real failure. Bytes already read are reported; the failure
            // shows on the next call.
            case TLineRead::Down: return got > 0 || Fail();
            case TLineRead::Empty: break;
        }
        int timeout = -1;
        if (totalBound) timeout = MsLeft(totalDeadline);
        if (got > 0 && state_->readIntervalMs > 0) {
            int interval = MsLeft(lastByte + std::chrono::milliseconds(state_->readIntervalMs));
            timeout = timeout < 0 ? interval : std::min(timeout, interval);
        }
        if (timeout == 0) return true;
        pollfd p[2] = {{state_->fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        int r = ::poll(p, cancelFd >= 0 ? 2 : 1, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            return got > 0 || Fail();
        }
        polled = r == 0 ? 0 : p[0].revents;
        if (r == 0) continue;  // the time-outs are re-checked above
        if (cancelFd >= 0 && (p[1].revents & POLLIN)) return true;
        if (p[0].revents & POLLNVAL) {
            errno = EBADF;
            return got > 0 || Fail();
        }
        // Readable or dropped: the read above tells which.
    }
}

bool TSerialPort::Write(const std::uint8_t* buf, std::size_t count) {
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    std::size_t done = 0;
    auto stallDeadline = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
    while (done < count) {
        ssize_t n = ::write(state_->fd, buf + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            stallDeadline = Clock::now() + std::chrono::milliseconds(kWriteStallMs);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail();
        // The output buffer is full: wait until the line takes more, within the bound.
        int timeout = MsLeft(stallDeadline);
        if (timeout == 0) {
            errno = ETIMEDOUT;
            return Fail();
        }
        pollfd p{state_->fd, POLLOUT, 0};
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno != EINTR) return Fail();
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
            errno = (p.revents & POLLNVAL) ? EBADF : EIO;
            return Fail();
        }
    }
    return true;
}

void TSerialPort::TState::RestoreSettings() {
    if (!savedValid || fd < 0) return;
    savedValid = false;
    // Fails on a line that has gone (hung up, unplugged): nothing is left to give back then.
    // errno is kept, so that the caller's own failure keeps its text.
    const int e = errno;
    ::tcsetattr(fd, TCSANOW, &saved);
    errno = e;
}

bool TSerialPort::Close() {
    if (state_->fd < 0) {
        errno = EBADF;
        return Fail();
    }
    state_->RestoreSettings();
    int fd = state_->fd;
    state_->fd = -1;
    // Exclusive use is a flag of the terminal, not of our descriptor: it would outlive us
    // while anything else holds the terminal open and keep other users out.
    ::ioctl(fd, TIOCNXCL);
    // The descriptor is gone whatever close() reports; the lock goes with it.
    if (::close(fd) != 0 && errno != EINTR) return Fail();
    return true;
}
