// The port layer against a bare pseudo-terminal: the test drives the master end.
#include "link/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/baudother.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A pseudo-terminal whose slave starts with a terminal's usual cooked settings, as a fresh
// serial port would. The test keeps a slave descriptor of its own, opened before the port
// layer takes the line exclusively, to look at the line's settings.
class Pty {
public:
    explicit Pty(tcflag_t extraCflag = 0) {
        int slave = -1;
        char name[128];
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        termios t{};
        ::tcgetattr(slave, &t);
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_cflag |= extraCflag;
        ::tcsetattr(slave, TCSANOW, &t);
        // The master side passes bytes unchanged.
        termios m{};
        ::tcgetattr(master_, &m);
        ::cfmakeraw(&m);
        ::tcsetattr(master_, TCSANOW, &m);
        slave_ = slave;
        path_ = name;
    }
    ~Pty() {
        HangUp();
        if (slave_ >= 0) ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Ok() const { return master_ >= 0 && !path_.empty(); }
    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    int Slave() const { return slave_; }
    void HangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    void Send(const Bytes& b) const {
        std::size_t done = 0;
        while (done < b.size()) {
            ssize_t n = ::write(master_, b.data() + done, b.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
    }
    // Reads until n bytes came or timeout passed.
    Bytes Receive(std::size_t n, std::chrono::milliseconds timeout = 3000ms) const {
        Bytes out;
        auto deadline = Clock::now() + timeout;
        std::uint8_t buf[4096];
        while (out.size() < n && Clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0)
                out.insert(out.end(), buf, buf + got);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                break;
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

Bytes AllByteValues() {
    Bytes b(256);
    for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// Opens and configures the port the way the link does.
void OpenConfigured(TSerialPort& port, const std::string& path, int baud = 19200) {
    ASSERT_TRUE(port.Create(path)) << port.LastError();
    ASSERT_TRUE(port.GetState()) << port.LastError();
    ASSERT_TRUE(port.SetState(baud)) << port.LastError();
    ASSERT_TRUE(port.GetTimeouts());
    ASSERT_TRUE(port.SetTimeouts(100, 1));
}

// The name table is in simport_test.cpp, with its Windows column.

TEST(SerialPort, MissingPathFailsAtCreate) {
    TTempDir dir;
    TSerialPort port;
    EXPECT_FALSE(port.Create(dir.File("no-such-port")));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastSystemError(), ENOENT);
    EXPECT_EQ(port.LastError(), std::strerror(ENOENT));
}

TEST(SerialPort, PathThatIsNoTerminalFailsAtGetState) {
    TTempDir dir;
    dir.Write("plain", "0123456789");
    TSerialPort port;
    ASSERT_TRUE(port.Create(dir.File("plain")));
    EXPECT_FALSE(port.GetState());
    EXPECT_EQ(port.LastSystemError(), ENOTTY);
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(ReadFileText(dir.File("plain")), "0123456789");
}

TEST(SerialPort, SecondOpenerIsRefusedWithBusy) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort first, second;
    ASSERT_TRUE(first.Create(pty.Path())) << first.LastError();
    EXPECT_FALSE(second.Create(pty.Path()));
    EXPECT_EQ(second.LastSystemError(), EBUSY);
    EXPECT_EQ(second.LastError(), std::strerror(EBUSY));
    EXPECT_FALSE(second.IsOpen());
    // Released at close.
    EXPECT_TRUE(first.Close());
    EXPECT_TRUE(second.Create(pty.Path())) << second.LastError();
}

// Opens path the plain way (no lock taken, as a terminal program or a shell redirection does)
// as user nobody in a child process. Returns 0 when it opened, the errno when not, -1 when the
// test cannot switch users (not root, no such user).
int PlainOpenAsNobody(const std::string& path) {
    if (::geteuid() != 0) return -1;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return -1;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ::_exit(fd >= 0 ? 0 : (errno > 0 && errno < 255 ? errno : 254));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Root is not kept out by the exclusive flag, so the check that matters runs as an
// unprivileged user, with a program that does not take the lock: the line is refused while
// the port is open, and free again once it is closed.
TEST(SerialPort, AnUnprivilegedProgramWithoutTheLockIsKeptOutWhileOpen) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);  // nothing but the exclusive use stops it
    const int before = PlainOpenAsNobody(pty.Path());
    if (before == -1) GTEST_SKIP() << "needs root to switch to user nobody";
    ASSERT_EQ(before, 0) << std::strerror(before);

    TSerialPort port;
    ASSERT_TRUE(port.Create(pty.Path())) << port.LastError();
    EXPECT_EQ(PlainOpenAsNobody(pty.Path()), EBUSY);
    OpenConfigured(port, pty.Path());  // a second Create on the same object reopens it
    EXPECT_EQ(PlainOpenAsNobody(pty.Path()), EBUSY);
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(PlainOpenAsNobody(pty.Path()), 0);
}

TEST(SerialPort, OperationsOnAClosedPortFailWithBadDescriptor) {
    TSerialPort port;
    int n = 0;
    std::size_t got = 0;
    std::uint8_t b[4] = {};
    EXPECT_FALSE(port.GetState());
    EXPECT_FALSE(port.SetState(19200));
    EXPECT_FALSE(port.GetTimeouts());
    EXPECT_FALSE(port.SetEventMask(true));
    EXPECT_FALSE(port.BytesWaiting(n));
    EXPECT_FALSE(port.Read(b, 4, got));
    EXPECT_FALSE(port.Write(b, 4));
    EXPECT_EQ(port.LastSystemError(), EBADF);
    EXPECT_FALSE(port.Close());
    port.SetDtr(true);  // ignored
    port.SetRts(false);
}

struct StateCase {
    int baud;
    speed_t speed;  // B0: not a standard rate
    tcflag_t hardwareFlow;
};

class SerialPortState : public ::testing::TestWithParam<StateCase> {};

TEST_P(SerialPortState, RawEightNoneOneAtTheRateWithHardwareFlowKept) {
    const StateCase c = GetParam();
    Pty pty(c.hardwareFlow);
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path(), c.baud);

    termios t{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
    EXPECT_EQ(t.c_cflag & CRTSCTS, c.hardwareFlow);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    if (c.speed != B0) {
        EXPECT_EQ(::cfgetospeed(&t), c.speed);
        EXPECT_EQ(::cfgetispeed(&t), c.speed);
    }
    int baud = 0;
    ASSERT_TRUE(GetBaud(pty.Slave(), baud));
    EXPECT_EQ(baud, c.baud);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialPortState,
                         ::testing::Values(StateCase{19200, B19200, 0},
                                           StateCase{9600, B9600, CRTSCTS},
                                           StateCase{115200, B115200, 0},
                                           StateCase{250000, B0, 0}));

TEST(SerialPort, ZeroOrNegativeRateIsRefused) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    ASSERT_TRUE(port.Create(pty.Path()));
    ASSERT_TRUE(port.GetState());
    EXPECT_FALSE(port.SetState(0));
    EXPECT_EQ(port.LastSystemError(), EINVAL);
    EXPECT_FALSE(port.SetState(-19200));
}

TEST(SerialPort, EveryByteValuePassesUnchangedBothWays) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    const Bytes all = AllByteValues();

    ASSERT_TRUE(port.Write(all.data(), all.size())) << port.LastError();
    EXPECT_EQ(pty.Receive(all.size()), all);

    pty.Send(all);
    ASSERT_TRUE(WaitUntil([&] {
        int n = 0;
        return port.BytesWaiting(n) && n == 256;
    }));
    Bytes in(300);
    std::size_t got = 0;
    ASSERT_TRUE(port.Read(in.data(), in.size(), got));
    in.resize(got);
    EXPECT_EQ(in, all);
}

// The bytes still waiting on the line (sent, not yet read by the port), as the test's own
// slave descriptor sees them.
int Unread(const Pty& pty) {
    int n = -1;
    return ::ioctl(pty.Slave(), FIONREAD, &n) == 0 ? n : -1;
}

TEST(SerialPort, ReadEndsWhenTheLineIsQuietForTheInterval) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    // An interval well above the gap between the two chunks, however late the writer
    // runs; a total time far above both.
    constexpr int kIntervalMs = 300;
    ASSERT_TRUE(port.SetTimeouts(kIntervalMs, 5));  // 1000 bytes: 5 s in all
    pty.Send({1, 2, 3});
    // The second chunk 50 ms after the port took the first: the read must go on over the gap.
    Clock::time_point lastSent{};
    std::thread later([&] {
        for (const auto give_up = Clock::now() + 5s; Unread(pty) != 0 && Clock::now() < give_up;)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);  // the gap under test, shorter than the interval
        lastSent = Clock::now();
        pty.Send({4, 5, 6});
    });
    Bytes in(1000);
    std::size_t got = 0;
    const bool ok = port.Read(in.data(), in.size(), got);
    const auto ended = Clock::now();
    later.join();
    ASSERT_TRUE(ok) << port.LastError();
    in.resize(got);
    EXPECT_EQ(in, (Bytes{1, 2, 3, 4, 5, 6}));
    // The interval's quiet after the last byte, taken from before that byte was sent; ended
    // by the quiet, not by the total time.
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(ended - lastSent).count();
    EXPECT_GE(quiet, kIntervalMs);
    EXPECT_LT(quiet, 4000);
}

TEST(SerialPort, ReadEndsAtOnceWhenTheCountIsReached) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    // Interval and total time long enough that a read that waited for either is told apart
    // from one that ended at the count, on a loaded machine too.
    ASSERT_TRUE(port.SetTimeouts(3000, 1000));
    pty.Send({9, 8, 7, 6, 5, 4});
    ASSERT_TRUE(WaitUntil([&] {
        int n = 0;
        return port.BytesWaiting(n) && n == 6;
    }));
    Bytes in(5);
    std::size_t got = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(port.Read(in.data(), in.size(), got));
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(in, (Bytes{9, 8, 7, 6, 5}));
}

TEST(SerialPort, ReadWithNothingEndsAfterTheTotalTimeout) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    Bytes in(200);  // 200 ms at 1 ms per byte
    std::size_t got = 99;
    const auto start = Clock::now();
    ASSERT_TRUE(port.Read(in.data(), in.size(), got));
    const auto ms = MsSince(start);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 3000);  // only a guard against a read that never ends
}

TEST(SerialPort, ReadAndWaitEndEarlyWhenCancelled) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    int cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(cancel, 0);
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(cancel, &one, sizeof one);
    });
    Bytes in(10000);  // 10 s of total time-out
    std::size_t got = 0;
    auto start = Clock::now();
    EXPECT_TRUE(port.Read(in.data(), in.size(), got, cancel));
    EXPECT_LT(MsSince(start), 3000);  // far below the 10 s the read would last
    EXPECT_EQ(got, 0u);
    canceller.join();
    start = Clock::now();
    EXPECT_TRUE(port.WaitReadable(10000, cancel));
    EXPECT_LT(MsSince(start), 3000);
    ::close(cancel);
}

TEST(SerialPort, WaitReadableTimesOutOnAQuietLine) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    EXPECT_FALSE(port.WaitReadable(50));
    pty.Send({0x41});
    EXPECT_TRUE(port.WaitReadable(2000));
}

TEST(SerialPort, HangUpIsAFailureNeverNoData) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    pty.HangUp();
    int n = -1;
    EXPECT_FALSE(port.BytesWaiting(n));
    EXPECT_EQ(n, 0);
    Bytes in(10000);  // 10 s of total time-out
    std::size_t got = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(port.Read(in.data(), in.size(), got));
    EXPECT_TRUE(port.WaitReadable(10000));  // a dead line does not make anyone wait
    EXPECT_LT(MsSince(start), 3000);        // far below the 10 s either would wait
    const std::uint8_t frame[10] = {0x19};
    EXPECT_FALSE(port.Write(frame, sizeof frame));
    EXPECT_TRUE(port.Close());
}

TEST(SerialPort, WriteCompletesOverAFullOutputBuffer) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    // Far more than the line's buffers hold: the write is taken in parts as the other end
    // reads slowly.
    Bytes big(512 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Bytes received;
    std::thread slowReader([&] { received = pty.Receive(big.size(), 30000ms); });
    const bool ok = port.Write(big.data(), big.size());
    slowReader.join();
    EXPECT_TRUE(ok) << port.LastError();
    EXPECT_EQ(received.size(), big.size());
    EXPECT_TRUE(received == big);
}

TEST(SerialPort, WriteThatCannotFinishFailsWithinItsBound) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    Bytes big(4 * 1024 * 1024, 0x55);  // nobody reads the other end
    const auto start = Clock::now();
    EXPECT_FALSE(port.Write(big.data(), big.size()));
    const auto ms = MsSince(start);
    EXPECT_EQ(port.LastSystemError(), ETIMEDOUT);
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 10000);  // only a guard against a write that never ends
}

TEST(SerialPort, DtrAndRtsFailuresAreIgnored) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    port.SetDtr(true);
    port.SetRts(true);
    port.SetRts(false);
    port.SetDtr(false);
    EXPECT_TRUE(port.IsOpen());
    const std::uint8_t b = 0x42;
    EXPECT_TRUE(port.Write(&b, 1));
    EXPECT_EQ(pty.Receive(1), Bytes{0x42});
}

// The line's settings as another program on the same terminal sees them.
struct LineSettings {
    tcflag_t iflag, oflag, cflag, lflag;
    speed_t ispeed, ospeed;
    std::vector<cc_t> cc;
    bool operator==(const LineSettings&) const = default;
};

LineSettings SettingsOf(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return {t.c_iflag,
            t.c_oflag,
            t.c_cflag,
            t.c_lflag,
            ::cfgetispeed(&t),
            ::cfgetospeed(&t),
            std::vector<cc_t>(t.c_cc, t.c_cc + NCCS)};
}

// A terminal the program shares (a shell's, say) is given back as it was found: echo, line
// editing and speed. Closing gives it back, and so does a port that is only destroyed.
TEST(SerialPort, TheLinesSettingsAreGivenBackAtTheClose) {
    for (const bool explicitClose : {true, false}) {
        SCOPED_TRACE(explicitClose ? "Close" : "destructor");
        Pty pty;
        ASSERT_TRUE(pty.Ok());
        termios t{};
        ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
        // A shell's terminal (the pair shares one set of settings, which the helper made raw
        // for the master side).
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG;
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &t), 0);
        const LineSettings before = SettingsOf(pty.Slave());
        ASSERT_TRUE(before.lflag & ECHO);
        {
            TSerialPort port;
            OpenConfigured(port, pty.Path(), 19200);
            // While open the line is raw at the configured speed.
            const LineSettings open = SettingsOf(pty.Slave());
            EXPECT_FALSE(open.lflag & (ECHO | ICANON));
            EXPECT_EQ(open.ospeed, static_cast<speed_t>(B19200));
            if (explicitClose) {
                EXPECT_TRUE(port.Close());
                EXPECT_EQ(SettingsOf(pty.Slave()), before);
            }
        }
        EXPECT_EQ(SettingsOf(pty.Slave()), before);
    }
}

// A line that has hung up has nothing to give back; closing it still lets it go.
TEST(SerialPort, ClosingAHungUpLineStillSucceeds) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    TSerialPort port;
    OpenConfigured(port, pty.Path());
    pty.HangUp();
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
}

}  // namespace
