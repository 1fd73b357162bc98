#include "sim/devicesim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "sim/protocol.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A hang-up waits at most this long for the other end to read what was written.
constexpr milliseconds kDrainLimit{3000};
// Bytes written to the master reach the slave's input queue a moment later.
constexpr milliseconds kDrainSettle{20};
constexpr milliseconds kDrainPoll{10};

using proto::Cmd;
using proto::ReplyLength;

std::string SystemText(int err) { return std::generic_category().message(err); }

unsigned BaudOf(speed_t s) {
    static const std::pair<speed_t, unsigned> kSpeeds[] = {
        {B50, 50},         {B75, 75},         {B110, 110},        {B134, 134},
        {B150, 150},       {B200, 200},       {B300, 300},        {B600, 600},
        {B1200, 1200},     {B1800, 1800},     {B2400, 2400},      {B4800, 4800},
        {B9600, 9600},     {B19200, 19200},   {B38400, 38400},    {B57600, 57600},
        {B115200, 115200}, {B230400, 230400}, {B460800, 460800},  {B500000, 500000},
        {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}};
    for (const auto& [code, baud] : kSpeeds)
        if (code == s) return baud;
    return 0;
}

// The settings the far end last gave the line: the slave's, which the master shares.
LineSettings ReadLineSettings(int slave) {
    LineSettings l;
    termios tio{};
    if (slave >= 0 && ::tcgetattr(slave, &tio) == 0) l.baud = BaudOf(::cfgetospeed(&tio));
    return l;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct DeviceSim::Impl {
    mutable std::mutex m;
    mutable std::condition_variable framesCv;

    // Owned by the serving thread while it runs; by the caller of Start/Stop otherwise.
    int master = -1;
    int slaveHeld = -1;
    int wakeFd = -1;
    std::thread thread;
    bool xonXoff = false;  // the next Start() leaves the line with XON/XOFF on

    // Shared, under m.
    bool running = false;
    bool stopRequested = false;
    std::string slavePath;
    std::string linkPath;
    std::string error;

    DeviceModel model;  // what the device is and answers
    std::vector<Bytes> frames;
    std::vector<LineSettings> frameLines;  // beside frames: the line as each came
    std::size_t streamed = 0;

    std::deque<Chunk> out;
    Clock::time_point headSince{};  // when the front chunk became the front
    Clock::time_point lastWrite{};

    void Wake() const {
        if (wakeFd < 0) return;
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wakeFd, &one, sizeof one);
    }

    void Push(Chunk c) {  // under m
        if (out.empty()) headSince = Clock::now();
        out.push_back(std::move(c));
    }

    void OnBytes(const std::uint8_t* p, std::size_t n) {  // under m
        std::vector<Bytes> got;
        std::vector<Chunk> answers;
        model.Receive(p, n, Clock::now(), got, answers);
        for (Bytes& f : got) {
            frames.push_back(std::move(f));
            frameLines.push_back(ReadLineSettings(slaveHeld));
        }
        if (!got.empty()) framesCv.notify_all();
        for (Chunk& c : answers) Push(std::move(c));
    }

    // Writes what the front chunks allow without blocking. Returns false when the master
    // failed.
    bool WriteSome(bool& blocked) {  // under m
        blocked = false;
        while (!out.empty()) {
            Chunk& c = out.front();
            if (c.kind == Chunk::Kind::HangUp) return true;
            if (c.pos == 0 && Clock::now() < headSince + c.delayBefore) return true;
            std::uint8_t buf[4096];
            const std::uint8_t* src = nullptr;
            std::size_t len = 0;
            if (c.kind == Chunk::Kind::Data) {
                src = c.data.data() + c.pos;
                len = c.data.size() - c.pos;
            } else {
                len = std::min(sizeof buf, c.streamTotal - c.pos);
                for (std::size_t i = 0; i < len; ++i)
                    buf[i] = static_cast<std::uint8_t>((c.pos + i) & 0xFF);
                src = buf;
            }
            if (len > 0) {
                ssize_t w = ::write(master, src, len);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        blocked = true;
                        return true;
                    }
                    return false;
                }
                lastWrite = Clock::now();
                c.pos += static_cast<std::size_t>(w);
                if (c.kind == Chunk::Kind::Stream) streamed += static_cast<std::size_t>(w);
                const std::size_t total =
                    c.kind == Chunk::Kind::Data ? c.data.size() : c.streamTotal;
                if (c.pos < total) continue;
            }
            out.pop_front();
            headSince = Clock::now();
        }
        return true;
    }

    // True once the other end has read everything written (or the wait ran out): the
    // slave's input queue was found empty twice, a poll interval apart, well after the
    // last write.
    bool Drained(Clock::time_point now, Clock::time_point drainStart, int& emptySeen) const {
        if (now - drainStart >= kDrainLimit) return true;
        if (now - lastWrite < kDrainSettle) return false;
        int waiting = 0;
        if (::ioctl(slaveHeld, FIONREAD, &waiting) != 0) return true;
        emptySeen = waiting == 0 ? emptySeen + 1 : 0;
        return emptySeen >= 2;
    }

    void RemoveLink() {  // the link is ours only while it points at our slave
        if (linkPath.empty()) return;
        char target[4096];
        ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath)
            ::unlink(linkPath.c_str());
    }

    // A queued hang-up waits for the other end to read what was written before it.
    struct Drain {
        bool on = false;
        Clock::time_point start{};
        int emptySeen = 0;
    };

    // How long the serving loop may sleep in poll(): -1 for ever, else milliseconds. Sets
    // hangUpNow once a queued hang-up may happen.
    int PollTimeout(bool blocked, Drain& drain, bool& hangUpNow) const {  // under m
        hangUpNow = false;
        if (out.empty()) return -1;
        const auto now = Clock::now();
        const Chunk& c = out.front();
        if (c.kind == Chunk::Kind::HangUp) {
            if (!drain.on) {
                drain.on = true;
                drain.start = now;
            }
            hangUpNow = Drained(now, drain.start, drain.emptySeen);
            return static_cast<int>(kDrainPoll.count());
        }
        if (blocked || c.pos != 0) return -1;  // woken when the line takes more
        const auto ms = std::chrono::ceil<milliseconds>(headSince + c.delayBefore - now).count();
        return static_cast<int>(std::max<long long>(ms, 0));
    }

    // Sleeps in poll() without the lock, then takes a wake-up and reads what the program
    // sent. False (with error set) when the master failed.
    bool WaitAndRead(std::unique_lock<std::mutex>& lock, bool blocked, int timeout) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0},
                         {master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}};
        lock.unlock();
        const int r = ::poll(fds, 2, timeout);
        const int pollErr = errno;
        lock.lock();
        if (r < 0) {
            if (pollErr == EINTR) return true;
            error = "poll failed: " + SystemText(pollErr);
            return false;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof v);
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return true;
        std::uint8_t rbuf[4096];
        const ssize_t n = ::read(master, rbuf, sizeof rbuf);
        if (n > 0) {
            OnBytes(rbuf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
            // Cannot happen while the slave is held open; stop rather than spin.
            error = "read from the master failed: " +
                    (n == 0 ? std::string("end of file") : SystemText(errno));
            return false;
        }
        return true;
    }

    // The serving thread: writes what is queued, waits, reads frames and answers them, until
    // asked to stop, a queued hang-up, or a failure.
    void Serve() {
        std::unique_lock lock(m);
        Drain drain;
        while (!stopRequested) {
            bool blocked = false;
            if (!WriteSome(blocked)) {
                error = "write to the master failed: " + SystemText(errno);
                break;
            }
            bool hangUpNow = false;
            const int timeout = PollTimeout(blocked, drain, hangUpNow);
            if (hangUpNow || !WaitAndRead(lock, blocked, timeout)) break;
        }
        // Closing the master hangs the slave up for whoever has it open.
        CloseFd(master);
        CloseFd(slaveHeld);
        if (!stopRequested) RemoveLink();
        out.clear();
        model.DropPartialFrame();
        running = false;
        framesCv.notify_all();
    }
};

DeviceSim::DeviceSim() : impl_(std::make_unique<Impl>()) {}

DeviceSim::~DeviceSim() { Stop(); }

namespace {

// A new pseudo-terminal, raw from the start: no echo (the master would read its own replies
// back), no line editing, no character translation. The held slave keeps these settings
// while the program closes and reopens the port. Also the serving thread's wake-up. An
// empty text on success; on failure nothing is left open.
std::string OpenRawPty(int& master, int& slave, int& wake, std::string& path, bool xonXoff) {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return "openpty failed: " + SystemText(errno);
    termios tio{};
    bool ok = ::tcgetattr(slave, &tio) == 0;
    if (ok) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        if (xonXoff) tio.c_iflag |= IXON | IXOFF;
        ok = ::tcsetattr(slave, TCSANOW, &tio) == 0;
    }
    if (ok)
        ok = ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0 &&
             ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
    if (ok) ok = (wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) >= 0;
    if (!ok) {
        const std::string err = "pseudo-terminal set-up failed: " + SystemText(errno);
        CloseFd(wake);
        CloseFd(master);
        CloseFd(slave);
        return err;
    }
    path = name;
    return {};
}

// A fresh link renamed over the old one: whoever opens the link never finds it missing.
// An empty text on success.
std::string PlaceLink(const std::string& target, const std::string& linkPath) {
    const std::string tmp = linkPath + ".new-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), linkPath.c_str()) == 0)
        return {};
    const std::string err = "cannot place the link " + linkPath + ": " + SystemText(errno);
    ::unlink(tmp.c_str());
    return err;
}

}  // namespace

void DeviceSim::SetXonXoffLeftOn(bool on) { impl_->xonXoff = on; }

bool DeviceSim::Start(const std::string& linkPath) {
    Stop();
    Impl& d = *impl_;
    int master = -1, slave = -1, wake = -1;
    std::string path;
    std::string err = OpenRawPty(master, slave, wake, path, d.xonXoff);
    if (err.empty() && !linkPath.empty()) {
        err = PlaceLink(path, linkPath);
        if (!err.empty()) {
            CloseFd(wake);
            CloseFd(master);
            CloseFd(slave);
        }
    }
    std::lock_guard lock(d.m);
    if (!err.empty()) {
        d.error = err;
        return false;
    }
    d.master = master;
    d.slaveHeld = slave;
    d.wakeFd = wake;
    d.slavePath = path;
    d.linkPath = linkPath;
    d.error.clear();
    d.running = true;
    d.stopRequested = false;
    d.streamed = 0;
    d.model.HangUpAfter(-1);
    d.out.clear();
    d.model.DropPartialFrame();
    d.thread = std::thread([&d] { d.Serve(); });
    return true;
}

void DeviceSim::Stop() {
    Impl& d = *impl_;
    if (!d.thread.joinable()) return;
    {
        std::lock_guard lock(d.m);
        d.stopRequested = true;
        d.Wake();
    }
    d.thread.join();
    std::lock_guard lock(d.m);
    d.RemoveLink();
    CloseFd(d.wakeFd);
}

bool DeviceSim::Running() const {
    std::lock_guard lock(impl_->m);
    return impl_->running;
}

std::string DeviceSim::SlavePath() const {
    std::lock_guard lock(impl_->m);
    return impl_->slavePath;
}

std::string DeviceSim::Error() const {
    std::lock_guard lock(impl_->m);
    return impl_->error;
}

void DeviceSim::SetBehaviour(const Behaviour& b) {
    std::lock_guard lock(impl_->m);
    impl_->model.SetBehaviour(b);
}

void DeviceSim::SetValuesReply(const Bytes& elevenBytes) {
    std::lock_guard lock(impl_->m);
    impl_->model.SetValuesReply(elevenBytes);
}

void DeviceSim::EnableGas(const GasSettings& s) {
    std::lock_guard lock(impl_->m);
    impl_->model.EnableGas(s, Clock::now());
}

void DeviceSim::SetControlFile(const std::string& path) {
    std::lock_guard lock(impl_->m);
    impl_->model.SetControlFile(path, Clock::now());
}

void DeviceSim::ApplyGas(double concentration) {
    std::lock_guard lock(impl_->m);
    if (!impl_->model.Gas()) impl_->model.EnableGas(GasSettings{}, Clock::now());
    impl_->model.Gas()->Apply(concentration, Clock::now());
}

std::vector<std::string> DeviceSim::TakeNotes() {
    std::lock_guard lock(impl_->m);
    return impl_->model.TakeNotes();
}

void DeviceSim::SetAdcReply(const Bytes& tenBytes) {
    std::lock_guard lock(impl_->m);
    impl_->model.SetAdcReply(tenBytes);
}

void DeviceSim::SetPortsReply(const Bytes& eightBytes) {
    std::lock_guard lock(impl_->m);
    impl_->model.SetPortsReply(eightBytes);
}

void DeviceSim::SetInfoReply(const Bytes& sixteenBytes) {
    std::lock_guard lock(impl_->m);
    impl_->model.SetInfoReply(sixteenBytes);
}

void DeviceSim::SetConfig(const std::array<std::uint8_t, 16>& block) {
    std::lock_guard lock(impl_->m);
    impl_->model.SetConfig(block);
}

void DeviceSim::SetConfigWritable(bool writable) {
    std::lock_guard lock(impl_->m);
    impl_->model.SetConfigWritable(writable);
}

std::array<std::uint8_t, 16> DeviceSim::Config() const {
    std::lock_guard lock(impl_->m);
    return impl_->model.Config();
}

void DeviceSim::SendRaw(const Bytes& bytes) {
    std::lock_guard lock(impl_->m);
    if (!impl_->running || bytes.empty()) return;
    impl_->Push(Chunk{Chunk::Kind::Data, bytes, 0, 0, milliseconds{0}});
    impl_->Wake();
}

void DeviceSim::Stream(std::size_t n) {
    std::lock_guard lock(impl_->m);
    if (!impl_->running || n == 0) return;
    impl_->Push(Chunk{Chunk::Kind::Stream, {}, 0, n, milliseconds{0}});
    impl_->Wake();
}

std::size_t DeviceSim::StreamedSoFar() const {
    std::lock_guard lock(impl_->m);
    return impl_->streamed;
}

std::vector<Bytes> DeviceSim::Frames() const {
    std::lock_guard lock(impl_->m);
    return impl_->frames;
}

void DeviceSim::ClearFrames() {
    std::lock_guard lock(impl_->m);
    impl_->frames.clear();
    impl_->frameLines.clear();
}

std::vector<Bytes> DeviceSim::TakeFrames() {
    std::lock_guard lock(impl_->m);
    std::vector<Bytes> taken;
    taken.swap(impl_->frames);
    impl_->frameLines.clear();
    return taken;
}

std::vector<std::pair<Bytes, LineSettings>> DeviceSim::TakeFramesWithLine() {
    std::lock_guard lock(impl_->m);
    std::vector<std::pair<Bytes, LineSettings>> taken;
    for (std::size_t i = 0; i < impl_->frames.size(); ++i)
        taken.emplace_back(std::move(impl_->frames[i]), impl_->frameLines[i]);
    impl_->frames.clear();
    impl_->frameLines.clear();
    return taken;
}

std::string LineSettings::Text() const {
    return (baud ? std::to_string(baud) : std::string("?")) + " baud";
}

bool DeviceSim::WaitFrames(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->m);
    return impl_->framesCv.wait_for(lock, timeout, [&] { return impl_->frames.size() >= n; });
}

void DeviceSim::HangUp() {
    std::lock_guard lock(impl_->m);
    if (!impl_->running) return;
    impl_->Push(Chunk{Chunk::Kind::HangUp, {}, 0, 0, milliseconds{0}});
    impl_->Wake();
}

void DeviceSim::HangUpAfter(std::size_t frames) {
    if (frames == 0) {
        HangUp();
        return;
    }
    std::lock_guard lock(impl_->m);
    if (!impl_->running) return;
    impl_->model.HangUpAfter(static_cast<long>(frames));
}

}  // namespace sim
