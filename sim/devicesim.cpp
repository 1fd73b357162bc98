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

// A partial frame older than this is dropped when the next byte comes, so that one lost
// byte does not shift every later frame.
constexpr milliseconds kFrameGap{1000};
// A hang-up waits at most this long for the other end to read what was written.
constexpr milliseconds kDrainLimit{3000};
// Bytes written to the master reach the slave's input queue a moment later.
constexpr milliseconds kDrainSettle{20};
constexpr milliseconds kDrainPoll{10};

using proto::Cmd;
using proto::ReplyLength;

const Bytes kClosing = {proto::kCr, proto::kLf};

// What the device answers until told otherwise.
constexpr auto kDefaultInfo = std::to_array<std::uint8_t>(
    {'H', 'E', 'L', 'L', 'O', '-', 'D', 'E', 'V', 'I', 'C', 'E', '-', '1', '\r', '\n'});
constexpr auto kDefaultPorts =
    std::to_array<std::uint8_t>({0x81, 0x42, 0x24, 0x18, 0x00, 0xFF, 0x0D, 0x0A});
constexpr auto kDefaultAdc =
    std::to_array<std::uint8_t>({0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A});
constexpr auto kDefaultValues =
    std::to_array<std::uint8_t>({0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A});
constexpr std::array<std::uint8_t, proto::kConfigLength> kDefaultConfig = {
    0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A, 0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};
static_assert(kDefaultInfo.size() == ReplyLength(Cmd::Info));
static_assert(kDefaultPorts.size() == ReplyLength(Cmd::PortsStatus));
static_assert(kDefaultAdc.size() == ReplyLength(Cmd::AdcData));
static_assert(kDefaultValues.size() == ReplyLength(Cmd::GetValues));

// The configuration halves' offsets, as the frame's second byte gives them.
bool IsConfigHalf(std::uint8_t offset) { return offset == 0 || offset == proto::kConfigHalf; }

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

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

// What the serving thread writes, in order. A chunk may wait `delayBefore` after the
// previous one has been written. Outside the anonymous namespace, as DeviceSim::Impl holds
// them (compiled as one with other files, a field of an unnamed namespace's type is warned of).
struct Chunk {
    enum class Kind { Data, Stream, HangUp };
    Kind kind = Kind::Data;
    Bytes data;
    std::size_t pos = 0;          // Data: bytes written; Stream: pattern bytes written
    std::size_t streamTotal = 0;  // Stream: bytes to write
    milliseconds delayBefore{0};
};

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

    Behaviour behaviour;
    int remaining = 0;      // frames the behaviour still lasts; -1 for ever
    long hangUpAfter = -1;  // frames still to answer before hanging up; -1 none

    Bytes infoReply = ToBytes(kDefaultInfo);
    Bytes portsReply = ToBytes(kDefaultPorts);
    Bytes adcReply = ToBytes(kDefaultAdc);
    Bytes valuesReply = ToBytes(kDefaultValues);
    std::array<std::uint8_t, proto::kConfigLength> config = kDefaultConfig;

    bool configWritable = true;
    std::vector<Bytes> frames;
    std::vector<LineSettings> frameLines;  // beside frames: the line as each came
    std::size_t streamed = 0;

    std::deque<Chunk> out;
    Clock::time_point headSince{};  // when the front chunk became the front
    Clock::time_point lastWrite{};
    Bytes partial;
    Clock::time_point partialAt{};
    std::mt19937 noise{20240611u};

    void Wake() const {
        if (wakeFd < 0) return;
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(wakeFd, &one, sizeof one);
    }

    void Push(Chunk c) {  // under m
        if (out.empty()) headSince = Clock::now();
        out.push_back(std::move(c));
    }

    Bytes ReplyFor(const Bytes& f) {  // under m
        const std::uint8_t param = f[1];
        switch (static_cast<Cmd>(f[0])) {
            case Cmd::Info: return infoReply;
            case Cmd::Restart: return kClosing;
            case Cmd::WriteConfig:
                // Only the two halves exist; any other offset is acknowledged and ignored.
                if (configWritable && IsConfigHalf(param))
                    std::copy(f.begin() + 2, f.begin() + 2 + proto::kConfigHalf,
                              config.begin() + param);
                return kClosing;
            case Cmd::ReadConfig: {
                if (!IsConfigHalf(param)) return {};
                Bytes r(config.begin() + param, config.begin() + param + proto::kConfigHalf);
                r.insert(r.end(), kClosing.begin(), kClosing.end());
                return r;
            }
            case Cmd::PortsStatus: return portsReply;
            case Cmd::AdcData: return adcReply;
            case Cmd::Show: return kClosing;
            case Cmd::GetValues: return valuesReply;
        }
        return {};  // a code the device does not know
    }

    void OnFrame(const Bytes& f) {  // under m
        frames.push_back(f);
        frameLines.push_back(ReadLineSettings(slaveHeld));
        framesCv.notify_all();

        Mode mode = Mode::Normal;
        if (remaining != 0) {
            mode = behaviour.mode;
            if (remaining > 0) --remaining;
        }
        if (mode == Mode::HangUp) {
            Push(Chunk{Chunk::Kind::HangUp, {}, 0, 0, milliseconds{0}});
            return;
        }
        Bytes reply = ReplyFor(f);
        if (reply.empty()) return;  // a command the device does not know: no reply
        switch (mode) {
            case Mode::Silent: return;
            case Mode::Short: reply.pop_back(); break;
            case Mode::Long: reply.push_back(0xA5); break;
            case Mode::Late: Push(Chunk{Chunk::Kind::Data, reply, 0, 0, behaviour.delay}); return;
            case Mode::Split: {
                std::size_t half = std::max<std::size_t>(1, reply.size() / 2);
                Push(Chunk{Chunk::Kind::Data, Bytes(reply.begin(), reply.begin() + half), 0, 0,
                           milliseconds{0}});
                Push(Chunk{Chunk::Kind::Data, Bytes(reply.begin() + half, reply.end()), 0, 0,
                           behaviour.delay});
                return;
            }
            case Mode::Noise: {
                Bytes n(behaviour.noiseBytes);
                for (auto& b : n) b = static_cast<std::uint8_t>(noise() & 0xFF);
                reply.insert(reply.begin(), n.begin(), n.end());
                break;
            }
            default: break;
        }
        if (!reply.empty()) Push(Chunk{Chunk::Kind::Data, std::move(reply), 0, 0, milliseconds{0}});
    }

    void OnBytes(const std::uint8_t* p, std::size_t n) {  // under m
        const auto now = Clock::now();
        if (!partial.empty() && now - partialAt > kFrameGap) partial.clear();
        for (std::size_t i = 0; i < n; ++i) {
            partial.push_back(p[i]);
            if (partial.size() == proto::kFrameLength) {
                Bytes f;
                f.swap(partial);
                OnFrame(f);
                // Queued behind the reply just queued: that reply is the last one read.
                if (hangUpAfter > 0 && --hangUpAfter == 0) {
                    hangUpAfter = -1;
                    Push(Chunk{Chunk::Kind::HangUp, {}, 0, 0, milliseconds{0}});
                }
            }
        }
        partialAt = now;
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
        partial.clear();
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
    d.hangUpAfter = -1;
    d.out.clear();
    d.partial.clear();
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
    impl_->behaviour = b;
    impl_->remaining = b.count < 0 ? -1 : b.count;
}

void DeviceSim::SetValuesReply(const Bytes& elevenBytes) {
    std::lock_guard lock(impl_->m);
    impl_->valuesReply = elevenBytes;
}

void DeviceSim::SetAdcReply(const Bytes& tenBytes) {
    std::lock_guard lock(impl_->m);
    impl_->adcReply = tenBytes;
}

void DeviceSim::SetPortsReply(const Bytes& eightBytes) {
    std::lock_guard lock(impl_->m);
    impl_->portsReply = eightBytes;
}

void DeviceSim::SetInfoReply(const Bytes& sixteenBytes) {
    std::lock_guard lock(impl_->m);
    impl_->infoReply = sixteenBytes;
}

void DeviceSim::SetConfig(const std::array<std::uint8_t, 16>& block) {
    std::lock_guard lock(impl_->m);
    impl_->config = block;
}

void DeviceSim::SetConfigWritable(bool writable) {
    std::lock_guard lock(impl_->m);
    impl_->configWritable = writable;
}

std::array<std::uint8_t, 16> DeviceSim::Config() const {
    std::lock_guard lock(impl_->m);
    return impl_->config;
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
    impl_->hangUpAfter = static_cast<long>(frames);
}

}  // namespace sim
