// The device link against the simulator over a real pseudo-terminal: opening and closing,
// the reader with its hand-over, and the send-and-wait exchange.
#include "link/devicelink.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "device/protocol.h"
#include "link/eventpump.h"
#include "link/serialport.h"
#include "shell/eventlog.h"
#include "sim/devicesim.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const Bytes kValuesReply = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};
const std::string kValuesLine = "R: 03 71 01 25 11 05 00 08 08 0D 0A ";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits for a condition without running the pump's events (so that no hand-over is served).
bool WaitWithoutEvents(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start(PortPath())) << sim.Error();
        WriteIni(PortPath());
        log.LogLines = 1000;
        log.SetView(&view);
        link =
            std::make_unique<TDeviceLink>(pump, log, op, SettingsFileAt(dir.File("vorlane.ini")));
        link->onStatusText = [this](const std::string& s) { status.push_back(s); };
    }
    void TearDown() override { link.reset(); }

    std::string PortPath() const { return dir.File("ttyDEVICE"); }
    void WriteIni(const std::string& port, int baud = 19200) const {
        dir.Write("vorlane.ini",
                  "[init]\r\nport=" + port + "\r\nbaud=" + std::to_string(baud) + "\r\n");
    }

    // The log file's messages, time stamps taken off.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        const std::string text = ReadFileText(dir.File("vorlane.log"));
        std::size_t start = 0;
        for (;;) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) break;
            std::string line = text.substr(start, end - start);
            out.push_back(line.size() >= 20 ? line.substr(20) : line);
            start = end + 2;
        }
        return out;
    }
    int Count(const std::string& message) const {
        auto m = Messages();
        return static_cast<int>(std::count(m.begin(), m.end(), message));
    }
    std::vector<std::string> WithPrefix(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& m : Messages())
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        return out;
    }
    bool LoggedSoon(const std::string& message, std::chrono::milliseconds t = 3000ms) {
        return WaitUntil(
            pump, [&] { return Count(message) > 0; }, t);
    }

    TTempDir dir;
    sim::DeviceSim sim;
    TRecordingOperator op;
    TEventLog log{dir.File("vorlane.log"), op};
    TMemoryLogView view;
    std::vector<std::string> status;
    TPlainEventPump pump;               // the main thread's events, as in vorlane-cli
    std::unique_ptr<TDeviceLink> link;  // last: goes first
};

TEST_F(LinkTest, ReplyIsLoggedAsOneLineAndLeftInTheBuffer) {
    // A limit far above the bound below: the command ends on the reply, not on the limit.
    link->Timings.replyLimit = 10s;
    ASSERT_TRUE(link->OpenPort());
    EXPECT_TRUE(link->PortOpen());
    EXPECT_TRUE(link->ReaderRunning());
    const auto start = Clock::now();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_LT(Seconds(Clock::now() - start), 5.0);

    EXPECT_EQ(link->RxCount(), 11);
    EXPECT_EQ(link->RxBytes(), kValuesReply);
    ASSERT_TRUE(LoggedSoon(kValuesLine));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"COM port opened", "S: 10B", kValuesLine}));
    // The view shows the line without its trailing space, newest on top.
    ASSERT_FALSE(view.lines.empty());
    EXPECT_EQ(view.lines.front(), "R: 03 71 01 25 11 05 00 08 08 0D 0A");
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_EQ(op.beeps, 0);
    EXPECT_FALSE(link->CmdBusy());

    // The frame went out padded to ten bytes; the status panel ends with its dump.
    const auto frames = sim.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{0x19, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[0], "");
    EXPECT_EQ(status[1], "Sending data...");
    EXPECT_EQ(status[2], "0x19 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 ");
}

// The whole reply can be in the buffer before the reader has handed its text over: the
// exchange still waits for the "R:" line, so the next command's "S:" line follows it.
TEST_F(LinkTest, AReplyIsLoggedBeforeTheNextCommandIsSent) {
    ASSERT_TRUE(link->OpenPort());
    link->ReaderFaults().handOverDelayMs = 150;
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    link->ReaderFaults().handOverDelayMs = 0;
    EXPECT_EQ(Messages(), (std::vector<std::string>{"COM port opened", "S: 10B", kValuesLine,
                                                    "S: 10B", kValuesLine}));
    EXPECT_EQ(op.beeps, 0);
}

// The main thread logs the reply's text itself, so the poll that serves the hand-over ends
// the wait, however late the reader runs on after it: a reply complete before the first poll
// ends the wait at that poll, not one poll later.
TEST_F(LinkTest, AReplyCompleteBeforeAPollEndsTheWaitAtThatPoll) {
    ASSERT_TRUE(link->OpenPort());
    link->Timings.replyPoll = 1000ms;  // far longer than the reply takes, on any machine
    link->Timings.replyLimit = 5000ms;
    link->ReaderFaults().afterHandOverDelayMs = 400;
    const auto start = Clock::now();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    const double took = Seconds(Clock::now() - start);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 1.9);  // the second poll would end it at 2 s
    EXPECT_EQ(link->RxCount(), 11);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"COM port opened", "S: 10B", kValuesLine}));
}

// A reply complete well inside the two seconds is no time-out, even when the reader is slow
// to go on after its text was logged.
TEST_F(LinkTest, ALateReplyInsideTheLimitIsNoTimeOut) {
    ASSERT_TRUE(link->OpenPort());
    sim::Behaviour b;
    b.mode = sim::Mode::Late;
    b.delay = 1600ms;
    sim.SetBehaviour(b);
    link->ReaderFaults().afterHandOverDelayMs = 400;
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(link->RxCount(), 11);
    EXPECT_EQ(Count("Receive error!"), 0);
    EXPECT_EQ(op.beeps, 0);
}

TEST_F(LinkTest, NoReplyTimesOutAfterTwoSeconds) {
    ASSERT_TRUE(link->OpenPort());
    sim.SetBehaviour({sim::Mode::Silent});
    const auto start = Clock::now();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    const double s = Seconds(Clock::now() - start);
    EXPECT_GE(s, 1.9);
    EXPECT_LE(s, 2.6);
    EXPECT_EQ(link->RxCount(), 0);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"COM port opened", "S: 10B", "Receive error!"}));
    EXPECT_EQ(op.beeps, 1);
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_FALSE(link->CmdBusy());
    EXPECT_EQ(status.back(), "0x19 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 ");
}

struct ReplyCase {
    const char* name;
    sim::Mode mode;
    int rxCount;
    bool receiveError;
    int rLines;
    double maxSeconds;
    std::chrono::milliseconds replyLimit;  // a reply that comes whole ends well before it
};

class LinkReplies : public LinkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LinkReplies, CountDecidesTheOutcome) {
    const ReplyCase c = GetParam();
    link->Timings.replyLimit = c.replyLimit;
    ASSERT_TRUE(link->OpenPort());
    sim::Behaviour b;
    b.mode = c.mode;
    b.delay = 400ms;
    sim.SetBehaviour(b);
    const auto start = Clock::now();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_LT(Seconds(Clock::now() - start), c.maxSeconds);
    EXPECT_EQ(link->RxCount(), c.rxCount);
    EXPECT_EQ(Count("Receive error!"), c.receiveError ? 1 : 0);
    EXPECT_EQ(op.beeps, c.receiveError ? 1 : 0);
    // Every byte that came is logged, in as many lines as it came in chunks.
    ASSERT_TRUE(
        WaitUntil(pump, [&] { return static_cast<int>(WithPrefix("R: ").size()) == c.rLines; }));
    std::string all;
    for (const auto& line : WithPrefix("R: ")) all += line.substr(3);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(c.rxCount) * 3);
    EXPECT_EQ(all.substr(0, 3 * std::min(c.rxCount, 10)),
              std::string(kValuesLine.substr(3, 3 * std::min(c.rxCount, 10))));
    EXPECT_TRUE(op.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LinkReplies,
    ::testing::Values(ReplyCase{"Short", sim::Mode::Short, 10, true, 1, 2.6, 2000ms},
                      ReplyCase{"Long", sim::Mode::Long, 12, false, 1, 5.0, 10000ms},
                      ReplyCase{"Late", sim::Mode::Late, 11, false, 1, 5.0, 10000ms},
                      ReplyCase{"Split", sim::Mode::Split, 11, false, 2, 5.0, 10000ms}),
    [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

TEST_F(LinkTest, SecondCommandWhileOneWaitsIsRefusedAndTheFirstCompletes) {
    ASSERT_TRUE(link->OpenPort());
    sim::Behaviour b;
    b.mode = sim::Mode::Late;
    b.delay = 700ms;
    b.count = 1;
    sim.SetBehaviour(b);
    log.ShowLog = false;  // as during a periodic measurement
    bool fired = false;
    TPumpTimer menu(pump, 250ms, [&] {
        fired = true;
        EXPECT_TRUE(link->CmdBusy());
        link->SendCmd(FrameAdcData(), ReplyAdcData);
    });
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_TRUE(fired);
    EXPECT_EQ(link->RxCount(), 11);
    EXPECT_EQ(link->RxBytes(), kValuesReply);
    EXPECT_EQ(Count("Cmd in progress..."), 1);
    EXPECT_EQ(Count("Receive error!"), 0);
    EXPECT_EQ(Count("S: 10B"), 1);
    EXPECT_EQ(op.beeps, 1);
    EXPECT_TRUE(log.ShowLog);
    ASSERT_FALSE(view.lines.empty());
    EXPECT_EQ(sim.Frames().size(), 1u);
    EXPECT_FALSE(link->CmdBusy());
}

// A command given while the port is opened again on another device (the reader's stop pauses
// with events pumped) or closed: refused as a busy link refuses one, nothing written to the
// port on its way out, no receive error; the next command goes to the new port.
TEST_F(LinkTest, ACommandGivenWhileThePortChangesIsRefusedAndNeverReachesTheOldPort) {
    sim::DeviceSim other;
    ASSERT_TRUE(other.Start(dir.File("ttyOTHER"))) << other.Error();
    link->Timings.readerStopPauseMs = 300;
    struct Change {
        const char* name;
        bool reopen;  // else a close
    };
    for (const Change c : {Change{"reopen", true}, Change{"close", false}}) {
        SCOPED_TRACE(c.name);
        WriteIni(PortPath());
        ASSERT_TRUE(link->OpenPort());
        sim.ClearFrames();
        other.ClearFrames();
        const int beeps = op.beeps;
        TExchangeResult inner;
        bool fired = false;
        TPumpTimer menu(pump, 50ms, [&] {
            fired = true;
            inner = link->SendCmd(FrameGetValues(), ReplyGetValues);
        });
        if (c.reopen) {
            WriteIni(dir.File("ttyOTHER"));
            ASSERT_TRUE(link->OpenPort());
        } else {
            link->ClosePort();
        }
        ASSERT_TRUE(fired);
        EXPECT_EQ(inner.outcome, TExchangeOutcome::Refused);
        EXPECT_TRUE(inner.reply.empty());
        EXPECT_TRUE(sim.Frames().empty()) << "sent to the old port";
        EXPECT_EQ(op.beeps, beeps + 1);
        EXPECT_EQ(Count("Receive error!"), 0);
        const auto cmds = WithPrefix("Cmd in progress...");
        EXPECT_EQ(cmds.size(), c.reopen ? 1u : 2u);
    }
    // The next command goes to the port the settings now name.
    WriteIni(dir.File("ttyOTHER"));
    EXPECT_EQ(link->SendCmd(FrameGetValues(), ReplyGetValues).outcome, TExchangeOutcome::Complete);
    EXPECT_EQ(other.Frames().size(), 1u);
    EXPECT_TRUE(sim.Frames().empty());
    EXPECT_EQ(Count("Receive error!"), 0);
}

// The second command given when the first reply's first "R:" line shows (the reply split in
// two): refused with no bytes, the first reply's bytes all the first's.
TEST_F(LinkTest, ACommandRefusedAfterTheFirstReplyBeganGetsNoneOfItsBytes) {
    struct TLineWatch : TMemoryLogView {
        std::function<void(const std::string&)> onLine;
        void InsertTop(const std::string& text) override {
            TMemoryLogView::InsertTop(text);
            if (onLine) onLine(text);
        }
    } lines;
    log.SetView(&lines);
    ASSERT_TRUE(link->OpenPort());
    sim.SetBehaviour({sim::Mode::Split, 300ms, 16, 1});
    TExchangeResult inner;
    bool pressed = false;
    lines.onLine = [&](const std::string& line) {
        if (pressed || line.rfind("R: ", 0) != 0) return;
        pressed = true;
        EXPECT_LT(link->RxCount(), ReplyGetValues) << "the first reply is not whole yet";
        inner = link->SendCmd(FrameGetValues(), ReplyGetValues);
    };
    const TExchangeResult outer = link->SendCmd(FrameGetValues(), ReplyGetValues);
    lines.onLine = nullptr;
    log.SetView(&view);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(inner.outcome, TExchangeOutcome::Refused);
    EXPECT_TRUE(inner.reply.empty()) << inner.Count();
    EXPECT_EQ(outer.outcome, TExchangeOutcome::Complete);
    EXPECT_EQ(outer.reply, kValuesReply);
    EXPECT_EQ(Count("Cmd in progress..."), 1);
    EXPECT_EQ(sim.Frames().size(), 1u);
}

TEST_F(LinkTest, CommandOpensAClosedPortFirst) {
    EXPECT_FALSE(link->PortOpen());
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_TRUE(link->PortOpen());
    EXPECT_EQ(link->RxCount(), 11);
    ASSERT_TRUE(LoggedSoon(kValuesLine));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"COM port opened", "S: 10B", kValuesLine}));
    EXPECT_EQ(status.front(), "");
}

TEST_F(LinkTest, BytesWaitingAtOpenAreDiscarded) {
    sim.SendRaw({0xAA, 0xBB, 0xCC, 0xDD});
    // Wait until they sit in the line's input queue.
    int probe = ::open(PortPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    ASSERT_TRUE(WaitWithoutEvents(
        [&] {
            int n = 0;
            return ::ioctl(probe, FIONREAD, &n) == 0 && n == 4;
        },
        3000ms));
    ::close(probe);

    ASSERT_TRUE(link->OpenPort());
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(link->RxBytes(), kValuesReply);
    ASSERT_TRUE(LoggedSoon(kValuesLine));
    for (const auto& m : Messages()) EXPECT_EQ(m.find("AA BB"), std::string::npos) << m;
    EXPECT_EQ(WithPrefix("R: ").size(), 1u);
}

TEST_F(LinkTest, MoreThanTheBufferHoldsLogsBufferFullAndLosesNoLogLine) {
    ASSERT_TRUE(link->OpenPort());
    const std::size_t total = 25000;
    sim.Stream(total);
    std::size_t logged = 0;
    auto countLogged = [&] {
        logged = 0;
        for (const auto& line : WithPrefix("R: "))
            if (line != "R: Buffer full") logged += (line.size() - 3) / 3;
        return logged == total;
    };
    ASSERT_TRUE(WaitUntil(pump, countLogged, 15000ms)) << logged;
    EXPECT_GE(Count("R: Buffer full"), 2);
    // Every byte in order: the stream counts 0, 1, 2, ... modulo 256.
    std::string hex;
    for (const auto& line : WithPrefix("R: "))
        if (line != "R: Buffer full") hex += line.substr(3);
    bool inOrder = true;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < total && inOrder; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(i & 0xFF);
        inOrder = hex[3 * i] == digits[b >> 4] && hex[3 * i + 1] == digits[b & 15];
    }
    EXPECT_TRUE(inOrder);
    const int count = link->RxCount();
    EXPECT_GT(count, 0);
    EXPECT_LE(count, kRxMax);
    // The buffer holds the bytes since the last restart: the stream's tail.
    const Bytes rx = link->RxBytes();
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(rx[i], static_cast<std::uint8_t>((total - count + i) & 0xFF)) << i;
}

TEST_F(LinkTest, TextRenderingShowsPrintablesAndNamesTheRest) {
    ASSERT_TRUE(link->OpenPort());
    // The rendering goes with the command that expects the reply.
    sim.SetInfoReply({0x48, 0x49, 0x0D, 0x0A, 0x00, 0xFF});
    link->SendCmd(FrameInfo(), 6, TRxShowMode::Text);
    EXPECT_EQ(link->RxCount(), 6);
    EXPECT_TRUE(LoggedSoon("R: HI<CR><LF>0x000xFF"));
    // Hex again once the command is over.
    EXPECT_EQ(link->RxShowMode(), TRxShowMode::Hex);
    sim.SendRaw({0x48, 0x49});
    EXPECT_TRUE(LoggedSoon("R: 48 49 "));
}

TEST_F(LinkTest, MissingPortGivesOneBoxAndNoLog) {
    WriteIni(dir.File("no-such-port"));
    EXPECT_FALSE(link->OpenPort());
    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(link->ReaderRunning());
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].kind, "Error");
    // The system's text, then the port's path on a line of its own.
    EXPECT_EQ(op.boxes[0].text, std::string("CreateFile INVALID_HANDLE_VALUE\r") +
                                    std::strerror(ENOENT) + "\r" + dir.File("no-such-port"));
    EXPECT_FALSE(FileExists(dir.File("vorlane.log")));
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(LinkTest, PortHeldByAnotherProgramIsRefusedAsBusy) {
    TSerialPort other;
    ASSERT_TRUE(other.Create(PortPath()));
    EXPECT_FALSE(link->OpenPort());
    EXPECT_FALSE(link->PortOpen());
    ASSERT_EQ(op.Errors().size(), 1u);
    EXPECT_EQ(op.Errors()[0], std::string("CreateFile INVALID_HANDLE_VALUE\r") +
                                  std::strerror(EBUSY) + "\r" + PortPath());
    other.Close();
    EXPECT_TRUE(link->OpenPort());
    EXPECT_EQ(Count("COM port opened"), 1);
}

TEST_F(LinkTest, PathThatIsNoTerminalFailsAtGetCommStateAndIsNeverWritten) {
    dir.Write("notes.txt", "keep me");
    WriteIni(dir.File("notes.txt"));
    EXPECT_FALSE(link->OpenPort());
    EXPECT_FALSE(link->PortOpen());
    const std::string t = std::strerror(ENOTTY);
    ASSERT_EQ(op.Errors().size(), 1u);
    EXPECT_EQ(op.Errors()[0], "ComHandle GetCommState " + t + "\r" + t);
    // A command tries the open again, and its write has no port to go to.
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    ASSERT_EQ(op.Errors().size(), 3u);
    EXPECT_EQ(op.Errors()[1], op.Errors()[0]);
    EXPECT_EQ(op.Errors()[2], std::strerror(EBADF));
    EXPECT_EQ(ReadFileText(dir.File("notes.txt")), "keep me");
    EXPECT_EQ(link->RxCount(), 0);
    EXPECT_EQ(Count("Receive error!"), 0);
    // The frame never left, and the log says so right after its "S:" line.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"S: 10B", std::strerror(EBADF)}));
}

TEST_F(LinkTest, FailedReopenLeavesThePortClosedSoTheNextCommandRetries) {
    ASSERT_TRUE(link->OpenPort());
    WriteIni(dir.File("unplugged"));
    EXPECT_FALSE(link->OpenPort());
    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(link->ReaderRunning());
    WriteIni(PortPath());
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_TRUE(link->PortOpen());
    EXPECT_EQ(link->RxCount(), 11);
    EXPECT_EQ(Count("COM port opened"), 2);
    EXPECT_EQ(Count("Receive error!"), 0);
}

TEST_F(LinkTest, OpeningTwiceReopensAndClosingAlwaysLogs) {
    link->ClosePort();
    EXPECT_EQ(Messages(), std::vector<std::string>{"COM port closed"});
    ASSERT_TRUE(link->OpenPort());
    const auto start = Clock::now();
    ASSERT_TRUE(link->OpenPort());
    EXPECT_GE(Seconds(Clock::now() - start), 0.5);  // the old reader is given its half second
    EXPECT_LT(Seconds(Clock::now() - start), 5.0);  // only a guard against a hang
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(link->RxCount(), 11);
    link->ClosePort();
    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(link->ReaderRunning());
    EXPECT_EQ(Count("COM port opened"), 2);
    EXPECT_EQ(Count("COM port closed"), 2);
    EXPECT_TRUE(op.boxes.empty());
    // Closed means closed: another program may have the port now.
    TSerialPort other;
    EXPECT_TRUE(other.Create(PortPath())) << other.LastError();
}

// Ends the test program if a step hangs, so that a hang fails here instead of at the
// test runner's time-out.
class TWatchdog {
public:
    explicit TWatchdog(std::chrono::milliseconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(m_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the step hung\n");
                  std::_Exit(3);
              }
          }) {}
    ~TWatchdog() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

TEST_F(LinkTest, OpeningWhileACloseStopsTheReaderEndsClosed) {
    // A few rounds: the new reader tends to take the memory of the one the close already
    // stopped, which a close that knows its reader only by address takes for that one.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(link->OpenPort());
        // The open comes while the close gives the old reader its half second; the close
        // then has a new reader to stop, and does.
        bool opened = false;
        TPumpTimer reopen(pump, 100ms, [&] { opened = link->OpenPort(); });
        {
            TWatchdog watchdog(10s);
            link->ClosePort();
        }
        EXPECT_TRUE(opened);
        EXPECT_FALSE(link->PortOpen());
        EXPECT_FALSE(link->ReaderRunning());
        TSerialPort other;
        EXPECT_TRUE(other.Create(PortPath())) << other.LastError();
    }
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round)
        expected.insert(expected.end(), {"COM port opened", "COM port opened", "COM port closed"});
    EXPECT_EQ(Messages(), expected);
}

TEST_F(LinkTest, IdleReaderCostsAlmostNothing) {
    ASSERT_TRUE(link->OpenPort());
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(2s);  // measuring, not synchronising
    // The aim is under 0.14 s a minute; the bound leaves room for the sanitizers.
    EXPECT_LT(ProcessCpuSeconds() - before, 0.01);
}

TEST_F(LinkTest, HangUpMidExchangeNeitherSpinsNorFloodsAndTheDeviceComesBack) {
    ASSERT_TRUE(link->OpenPort());
    sim::Behaviour b;
    b.mode = sim::Mode::HangUp;
    b.count = 1;
    sim.SetBehaviour(b);
    const auto start = Clock::now();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    // The line went down under the command: no reply can come, and the wait ends without
    // sitting out the two seconds; the dead handle goes at once.
    EXPECT_LT(Seconds(Clock::now() - start), 1.5);
    EXPECT_EQ(Count("Receive error!"), 1);
    EXPECT_EQ(link->RxCount(), 0);
    EXPECT_EQ(link->State(), TLinkState::Closed);
    EXPECT_EQ(Messages().back(), "COM port closed");
    ASSERT_TRUE(WaitUntil(pump, [&] { return !sim.Running(); }));

    const std::size_t lines = Messages().size();
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(1s);  // measuring, not synchronising
    EXPECT_LT(ProcessCpuSeconds() - before, 0.02);
    WaitUntil(
        pump, [] { return false; }, 200ms);  // let any hand-over be served
    EXPECT_EQ(Messages().size(), lines);
    EXPECT_TRUE(op.boxes.empty());

    // A command while the device is away: the dead handle is let go of and the port opened
    // afresh, which fails as a missing port does; the write has no port to go to.
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(op.Errors(),
              (std::vector<std::string>{"CreateFile INVALID_HANDLE_VALUE\r" +
                                            std::string(std::strerror(ENOENT)) + "\r" + PortPath(),
                                        std::strerror(EBADF)}));
    EXPECT_FALSE(link->PortOpen());
    const auto m = Messages();
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(m.end() - 3, m.end()),
              (std::vector<std::string>{"COM port closed", "S: 10B", std::strerror(EBADF)}));

    // The device is back at the same path: the next command opens it by itself.
    ASSERT_TRUE(sim.Start(PortPath())) << sim.Error();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(link->RxCount(), 11);
    EXPECT_EQ(Count("COM port opened"), 2);
    EXPECT_EQ(Count("Receive error!"), 1);
}

// The device answers and hangs up at once: a whole reply counts, a missing one is a receive
// error, as ever. Either way the dead port goes.
TEST_F(LinkTest, AWholeReplyCountsWhenTheLineGoesDownInTheSamePoll) {
    struct HangUpCase {
        const char* name;
        bool replies;  // the device answers before hanging up
        int rxCount;
        int receiveErrors;
    };
    for (const HangUpCase& c : {HangUpCase{"reply, then hang-up", true, 11, 0},
                                HangUpCase{"hang-up, no reply", false, 0, 1}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.Running() || sim.Start(PortPath())) << sim.Error();
        ASSERT_TRUE(link->OpenPort());
        if (c.replies) {
            sim.HangUpAfter(1);
        } else {
            sim::Behaviour b;
            b.mode = sim::Mode::HangUp;
            b.count = 1;
            sim.SetBehaviour(b);
        }
        const int errorsBefore = Count("Receive error!");
        link->SendCmd(FrameGetValues(), ReplyGetValues);
        EXPECT_EQ(link->RxCount(), c.rxCount);
        EXPECT_EQ(Count("Receive error!") - errorsBefore, c.receiveErrors);
        if (c.replies) {
            EXPECT_EQ(Count(kValuesLine), 1);
        }
        // Without a reply the command closes the dead port itself; after a whole one, the
        // event loop does as soon as it runs.
        EXPECT_TRUE(WaitUntil(pump, [&] { return link->State() == TLinkState::Closed; }));
        EXPECT_EQ(Messages().back(), "COM port closed");
        EXPECT_EQ(op.beeps, c.receiveErrors);
        op.beeps = 0;
        ASSERT_TRUE(WaitUntil(pump, [&] { return !sim.Running(); }));
    }
    EXPECT_TRUE(op.boxes.empty());
}

// Unplugged and plugged back between two commands, cycle after cycle: the first command
// after each replug works, with no box; the log shows the dead port closed and a fresh open.
TEST_F(LinkTest, TheFirstCommandAfterAReplugWorks) {
    ASSERT_TRUE(link->OpenPort());
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const std::size_t before = Messages().size();
        sim.Stop();                                         // unplugged: the line hangs up
        ASSERT_TRUE(sim.Start(PortPath())) << sim.Error();  // and back
        // The reader has seen the line go (it notices within a pass), and the main thread,
        // with no command under way, has let the dead handle go at once: a USB adapter
        // plugged in again keeps its name only when nobody holds its old node.
        ASSERT_TRUE(WaitUntil(
            pump, [&] { return !link->PortOpen(); }, 3000ms));
        EXPECT_EQ(link->State(), TLinkState::Closed);
        link->SendCmd(FrameGetValues(), ReplyGetValues);
        EXPECT_EQ(link->RxCount(), 11);
        EXPECT_TRUE(op.boxes.empty());
        ASSERT_TRUE(LoggedSoon(kValuesLine));
        const auto m = Messages();
        EXPECT_EQ(std::vector<std::string>(m.begin() + static_cast<long>(before), m.end()),
                  (std::vector<std::string>{"COM port closed", "COM port opened", "S: 10B",
                                            kValuesLine}));
        // Only the one frame reached the device.
        EXPECT_EQ(sim.TakeFrames().size(), 1u);
    }
    EXPECT_EQ(op.beeps, 0);
}

TEST_F(LinkTest, ReaderErrorIsShownByTheMainThreadAndTheReaderGoesOn) {
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> shownOn;
    op.onBox = [&](const TRecordingOperator::Box&) {
        shownOn.push_back(std::this_thread::get_id());
    };
    ASSERT_TRUE(link->OpenPort());
    link->ReaderFaults().failPasses = 2;
    ASSERT_TRUE(WaitUntil(pump, [&] { return op.boxes.size() == 2; }));
    EXPECT_EQ(op.Errors(), std::vector<std::string>(2, std::string("Thread ") + kReaderFaultText));
    EXPECT_EQ(shownOn, std::vector<std::thread::id>(2, mainThread));
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(link->RxCount(), 11);
    EXPECT_TRUE(link->ReaderRunning());
}

// Shutting down takes no pause for the reader, and does not wait for it to end by itself: the
// bounds below are far under a closing pause made long.
constexpr int kLongStopPauseMs = 5000;
constexpr double kPromptSeconds = 2.5;

TEST_F(LinkTest, ShutdownWhileTheReaderWaitsInAHandOver) {
    link->Timings.readerStopPauseMs = kLongStopPauseMs;
    ASSERT_TRUE(link->OpenPort());
    sim.SendRaw({0x01, 0x02, 0x03});
    // No events run here, so the reader's hand-over stays unserved.
    ASSERT_TRUE(WaitWithoutEvents([&] { return link->RxCount() == 3; }, 3000ms));
    // Gives the reader time to reach its wait; the test holds either way (a reader asked to
    // stop before posting does not wait at all).
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    link->Shutdown();
    EXPECT_LT(Seconds(Clock::now() - start), kPromptSeconds);
    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(link->ReaderRunning());
    EXPECT_EQ(Count("R: 01 02 03 "), 1);  // what it handed over is still logged
}

TEST_F(LinkTest, ShutdownWhileTheDeviceStreams) {
    link->Timings.readerStopPauseMs = kLongStopPauseMs;
    ASSERT_TRUE(link->OpenPort());
    sim.Stream(200u * 1000 * 1000);
    ASSERT_TRUE(WaitUntil(pump, [&] { return WithPrefix("R: ").size() >= 3; }));
    const auto start = Clock::now();
    link->Shutdown();
    EXPECT_LT(Seconds(Clock::now() - start), kPromptSeconds);
    EXPECT_FALSE(link->ReaderRunning());
}

TEST_F(LinkTest, ShutdownFromInsideAWaitingCommand) {
    link->Timings.replyLimit = 10s;  // the wait ends with the shutdown, far before the limit
    ASSERT_TRUE(link->OpenPort());
    sim.SetBehaviour({sim::Mode::Silent});
    TPumpTimer close(pump, 300ms, [&] { link->Shutdown(); });
    const auto start = Clock::now();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_LT(Seconds(Clock::now() - start), 5.0);
    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(link->ReaderRunning());
    EXPECT_FALSE(link->CmdBusy());
    EXPECT_EQ(Count("Receive error!"), 0);
    EXPECT_EQ(op.beeps, 0);
    // Nothing opens the port again once the program is closing.
    const std::size_t lines = Messages().size();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_FALSE(link->OpenPort());
    EXPECT_FALSE(link->PortOpen());
    EXPECT_EQ(Messages().size(), lines);
    EXPECT_TRUE(op.boxes.empty());
    TSerialPort other;
    EXPECT_TRUE(other.Create(PortPath())) << other.LastError();
}

TEST_F(LinkTest, ShutdownFromInsideTheReadersErrorBox) {
    ASSERT_TRUE(link->OpenPort());
    op.onBox = [&](const TRecordingOperator::Box&) { link->Shutdown(); };
    link->ReaderFaults().failPasses = 1;
    ASSERT_TRUE(WaitUntil(pump, [&] { return !op.boxes.empty(); }));
    EXPECT_FALSE(link->ReaderRunning());
    EXPECT_FALSE(link->PortOpen());
}

TEST_F(LinkTest, DestroyingTheLinkWithTheReaderRunningIsPrompt) {
    link->Timings.readerStopPauseMs = kLongStopPauseMs;
    ASSERT_TRUE(link->OpenPort());
    sim.Stream(1000u * 1000);
    const auto start = Clock::now();
    link.reset();
    EXPECT_LT(Seconds(Clock::now() - start), kPromptSeconds);
}

}  // namespace
