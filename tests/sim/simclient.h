#pragma once
// The program's side of the line, as plainly as possible: the slave opened raw, frames
// written whole, replies read with deadlines and the arrival time of every byte.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "sim/devicesim.h"

namespace simtest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Arrival {
    std::uint8_t byte;
    Clock::time_point at;
};

// How the line ended when it ended.
enum class LineEnd { Open, Eof, Error, HangUp };

class Client {
public:
    explicit Client(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) return;
        termios tio{};
        if (::tcgetattr(fd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Writes the bytes as they are (no padding).
    bool WriteRaw(const sim::Bytes& b) {
        started_ = Clock::now();
        std::size_t done = 0;
        while (done < b.size()) {
            ssize_t w = ::write(fd_, b.data() + done, b.size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd p{fd_, POLLOUT, 0};
                    ::poll(&p, 1, 1000);
                    continue;
                }
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        sent_ = Clock::now();
        return true;
    }
    // Pads to a 10-byte frame and writes it.
    bool Send(sim::Bytes frame) {
        frame.resize(10, 0);
        return WriteRaw(frame);
    }
    // When the last write began and when it had ended. A reply cannot come before the one (a
    // lower bound measured from it holds however late this thread runs); an upper bound is
    // measured from the other.
    Clock::time_point StartedAt() const { return started_; }
    Clock::time_point SentAt() const { return sent_; }

    // Reads until n bytes have come or the timeout passes (or, with quiet, the line was quiet
    // that long after a byte); every byte with its arrival time.
    std::vector<Arrival> ReadTimed(std::size_t n, milliseconds timeout,
                                   milliseconds quiet = milliseconds(0)) {
        std::vector<Arrival> got;
        const auto deadline = Clock::now() + timeout;
        std::uint8_t buf[4096];
        while (got.size() < n) {
            auto end = deadline;
            if (quiet.count() > 0 && !got.empty()) end = std::min(end, got.back().at + quiet);
            auto left = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            std::size_t want = std::min(sizeof buf, n - got.size());
            ssize_t k = ::read(fd_, buf, want);
            if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (k <= 0) {
                end_ = k == 0 ? LineEnd::Eof : LineEnd::Error;
                break;
            }
            const auto now = Clock::now();
            for (ssize_t i = 0; i < k; ++i) got.push_back({buf[i], now});
        }
        return got;
    }
    sim::Bytes Read(std::size_t n, milliseconds timeout = milliseconds(2000),
                    milliseconds quiet = milliseconds(0)) {
        sim::Bytes out;
        for (const auto& a : ReadTimed(n, timeout, quiet)) out.push_back(a.byte);
        return out;
    }
    // Everything that arrives within the window (reads past n are not asked for).
    sim::Bytes ReadAllFor(milliseconds window) { return Read(1u << 20, window); }

    // Waits for the line to end: read gives 0 or fails, or poll reports a hang-up.
    LineEnd WaitEnd(milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::uint8_t buf[256];
        while (end_ == LineEnd::Open) {
            auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            ssize_t k = ::read(fd_, buf, sizeof buf);
            if (k == 0)
                end_ = LineEnd::Eof;
            else if (k < 0 && errno != EAGAIN && errno != EINTR)
                end_ = LineEnd::Error;
            else if (k < 0 && (p.revents & POLLHUP))
                end_ = LineEnd::HangUp;
            else if (k > 0)
                unexpected_ += static_cast<std::size_t>(k);
        }
        return end_;
    }
    std::size_t UnexpectedBytes() const { return unexpected_; }

private:
    int fd_ = -1;
    Clock::time_point started_{};
    Clock::time_point sent_{};
    LineEnd end_ = LineEnd::Open;
    std::size_t unexpected_ = 0;
};

inline long long MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<milliseconds>(b - a).count();
}

}  // namespace simtest
