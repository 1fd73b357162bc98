/*
 * Runs the simulated device behind a real pseudo-terminal and talks to it as a program would,
 * through the port's path. The fixture starts the device and then opens a client on it; a test
 * sets replies or a misbehaviour, sends a frame, reads the bytes back against a deadline and looks
 * at the frames and the block the device kept. A misbehaviour has to be set before the frame it is
 * meant for, and a test that acts while a reply is pending first waits until the frame was taken.
 * Tests of the port's settings and of the symbolic link start devices of their own, since these
 * are fixed at the start.
 */
#include "sim/devicesim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "tests/sim/simclient.h"
#include "tests/support/testsupport.h"

using sim::Bytes;
using sim::DeviceSim;
using sim::Mode;
using simtest::Client;
using simtest::Clock;
using simtest::LineEnd;
using simtest::MsBetween;
using std::chrono::milliseconds;

namespace {

// The reply to Get Values unless a test sets another. Bytes 2 and 3 hold the gas reading as whole
// percent and two decimal digits, so 01 25 is 1.25.
const Bytes kValues = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};
// The client's Send fills a short frame up to ten bytes with zeros, so the command alone is enough
// here. WriteRaw sends just the bytes given.
const Bytes kGetValues = {0x19};

// Writes each byte as two digits and a space, so a failed comparison shows readable bytes. The
// space follows the last byte too, which is why the expected strings end in one.
std::string Hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (auto v : b) {
        s += digits[v >> 4];
        s += digits[v & 0x0F];
        s += ' ';
    }
    return s;
}

class DeviceSimTest : public ::testing::Test {
protected:
    // The device starts first because the client needs its path. A failed assertion here keeps the
    // test body from running without a client.
    void SetUp() override {
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        client_ = std::make_unique<Client>(sim_.SlavePath());
        ASSERT_TRUE(client_->IsOpen()) << sim_.SlavePath();
    }
    // One exchange: the frame out, up to n bytes back (a reply ends after 100 ms of quiet).
    Bytes Exchange(const Bytes& frame, std::size_t n) {
        // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function
        // that returns one.
        EXPECT_TRUE(client_->Send(frame));
        // Callers mostly ask for one byte more than the right reply has. A right reply then ends
        // by the quiet, and a surplus byte shows up in the comparison.
        return client_->Read(n, milliseconds(2000), milliseconds(100));
    }
    // The frame out, and nothing back within 300 ms.
    bool NoReplyTo(const Bytes& frame) {
        EXPECT_TRUE(client_->Send(frame));
        return client_->Read(1, milliseconds(300)).empty();
    }

    // Members are destroyed in reverse order, so the client closes its port before the device goes
    // away.
    DeviceSim sim_;
    std::unique_ptr<Client> client_;
};

// A line left with software flow control on, for the programs that must turn it off: the
// port is made with IXON and IXOFF; by default it is raw.
TEST(DeviceSimLine, XonXoffLeftOnOnlyWhenAsked) {
    for (const bool on : {false, true}) {
        DeviceSim sim;
        // Set before Start, which makes the port with these flags.
        sim.SetXonXoffLeftOn(on);
        ASSERT_TRUE(sim.Start()) << sim.Error();
        // O_NOCTTY keeps the port from becoming the controlling terminal of the test process.
        const int fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        ::close(fd);
        EXPECT_EQ((tio.c_iflag & IXON) != 0, on);
        EXPECT_EQ((tio.c_iflag & IXOFF) != 0, on);
    }
}

// The far end's line speed comes with each frame: what a serial driver set on the port
// (QEMU passes a guest's on), read back from the pseudo-terminal.
TEST_F(DeviceSimTest, EachFrameCarriesTheLineSpeedOfItsTime) {
    struct Case {
        speed_t speed;
        const char* text;
    };
    const std::vector<Case> cases = {{B19200, "19200 baud"},
                                     {B57600, "57600 baud"},
                                     {B9600, "9600 baud"},
                                     {B115200, "115200 baud"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        termios tio{};
        // The settings are read, changed and written back, so that only the speed differs from
        // what the device set up.
        ASSERT_EQ(::tcgetattr(client_->Fd(), &tio), 0);
        ASSERT_EQ(::cfsetspeed(&tio, c.speed), 0);
        ASSERT_EQ(::tcsetattr(client_->Fd(), TCSANOW, &tio), 0);
        ASSERT_TRUE(client_->Send(kGetValues));
        // The speed must be in place before the frame goes out, and the frame must have arrived
        // before it is taken. Taking empties the list, so each pass finds exactly one frame.
        ASSERT_TRUE(sim_.WaitFrames(1, milliseconds(2000)));
        const auto frames = sim_.TakeFramesWithLine();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Hex(frames[0].first), "19 00 00 00 00 00 00 00 00 00 ");
        EXPECT_EQ(frames[0].second.Text(), c.text);
        // Reading the reply also clears the line for the next speed.
        EXPECT_EQ(client_->Read(11), kValues);
    }
    EXPECT_TRUE(sim_.Frames().empty());  // taken with their settings
}

// One command and its full reply. The frame holds only its leading bytes; the rest are zeros on
// the wire.
struct ReplyCase {
    const char* name;
    Bytes frame;
    Bytes reply;
};

TEST_F(DeviceSimTest, AnswersEveryCommandWithItsReply) {
    const std::vector<ReplyCase> cases = {
        {"Info",
         {0x01},
         {'H', 'E', 'L', 'L', 'O', '-', 'D', 'E', 'V', 'I', 'C', 'E', '-', '1', 0x0D, 0x0A}},
        {"Restart", {0x02}, {0x0D, 0x0A}},
        {"Read first half", {0x07}, {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A, 0x0D, 0x0A}},
        {"Read second half",
         {0x07, 0x08},
         {0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B, 0x0D, 0x0A}},
        {"Ports", {0x0A}, {0x81, 0x42, 0x24, 0x18, 0x00, 0xFF, 0x0D, 0x0A}},
        {"ADC", {0x0B}, {0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A}},
        {"Show CH4", {0x0C, 0x08}, {0x0D, 0x0A}},
        {"Show LPG", {0x0C, 0x10}, {0x0D, 0x0A}},
        {"Show battery", {0x0C, 0x20}, {0x0D, 0x0A}},
        {"Show temperature", {0x0C, 0x02}, {0x0D, 0x0A}},
        {"Calibration", {0x0C, 0x40}, {0x0D, 0x0A}},
        {"Get Values", {0x19}, kValues},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(Exchange(c.frame, c.reply.size() + 1)), Hex(c.reply));
    }
    // Nothing cleared the list between the exchanges, so it holds one frame for each case, in the
    // order sent.
    auto frames = sim_.Frames();
    ASSERT_EQ(frames.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Bytes padded = cases[i].frame;
        // The device keeps whole frames: {0x0C, 0x08} is compared as 0C 08 and eight zeros.
        padded.resize(10, 0);
        EXPECT_EQ(Hex(frames[i]), Hex(padded)) << cases[i].name;
    }
}

TEST_F(DeviceSimTest, WrittenHalvesReadBack) {
    const Bytes first = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const Bytes second = {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
    // Command, offset and eight data bytes fill the ten-byte frame exactly, so no padding comes
    // in.
    Bytes w0 = {0x06, 0x00};
    w0.insert(w0.end(), first.begin(), first.end());
    Bytes w8 = {0x06, 0x08};
    w8.insert(w8.end(), second.begin(), second.end());
    EXPECT_EQ(Hex(Exchange(w0, 3)), "0D 0A ");
    EXPECT_EQ(Hex(Exchange(w8, 3)), "0D 0A ");

    Bytes r0 = first, r8 = second;
    r0.insert(r0.end(), {0x0D, 0x0A});
    r8.insert(r8.end(), {0x0D, 0x0A});
    EXPECT_EQ(Hex(Exchange({0x07}, 11)), Hex(r0));
    EXPECT_EQ(Hex(Exchange({0x07, 0x08}, 11)), Hex(r8));
    auto block = sim_.Config();
    // The block is the two halves end to end, so a half written at the wrong offset would show
    // here even if it read back well.
    EXPECT_EQ(Hex(Bytes(block.begin(), block.end())), Hex(Bytes(first)) + Hex(second));
}

TEST_F(DeviceSimTest, OtherOffsetsLeaveTheBlockAlone) {
    const auto before = sim_.Config();
    // A write at an offset other than 0 and 8 is acknowledged like any other, so only the block
    // itself can tell that nothing was stored.
    EXPECT_EQ(Hex(Exchange({0x06, 0x04, 1, 2, 3, 4, 5, 6, 7, 8}, 3)), "0D 0A ");
    EXPECT_EQ(Hex(Exchange({0x06, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 3)), "0D 0A ");
    EXPECT_EQ(sim_.Config(), before);
    // No block bytes to give: no reply, and the next frame is still answered.
    EXPECT_TRUE(NoReplyTo({0x07, 0x10}));
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
}

TEST_F(DeviceSimTest, UnknownCommandGetsNoReplyAndFramingHolds) {
    for (std::uint8_t code : {0x00, 0x03, 0x42, 0xFF}) {
        SCOPED_TRACE(int(code));
        // Silence does not mean the bytes were left lying: all ten must be taken as one frame.
        EXPECT_TRUE(NoReplyTo({code}));
    }
    // Had an unknown frame been dropped only in part, its remaining bytes would come before this
    // 0x19 and shift the frame.
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
}

// The gas applied from the test itself: the reading follows it, the rest of the reply stays.
TEST_F(DeviceSimTest, GasAppliedDirectlyIsRead) {
    sim::GasSettings s;
    // With no lag the very next frame reads the full concentration; otherwise the bytes would
    // depend on how fast the test runs.
    s.t90Seconds = 0;
    sim_.EnableGas(s);
    // Switching the model on replaces the fixed 01 25 by the reading in clean air, 00 00.
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), "03 71 00 00 11 05 00 08 08 0D 0A ");
    sim_.ApplyGas(2.5);
    // 2.5 becomes 02 for the whole percent and 50 for the hundredths, as decimal digits and not as
    // the number 0x32.
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), "03 71 02 50 11 05 00 08 08 0D 0A ");
    sim_.ApplyGas(0);
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), "03 71 00 00 11 05 00 08 08 0D 0A ");
}

TEST_F(DeviceSimTest, SettersChangeTheReplies) {
    const Bytes values = {0x04, 0x12, 0x00, 0x99, 0x16, 0x03, 0x00, 0x00, 0x10, 0x0D, 0x0A};
    const Bytes adc = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x0D, 0x0A};
    const Bytes ports = {1, 2, 3, 4, 5, 6, 0x0D, 0x0A};
    // The name is filled with spaces to 14 characters, which with the two end bytes gives the 16
    // of an Info reply.
    const Bytes info = {'T', 'E', 'S', 'T', ' ', ' ', ' ',  ' ',
                        ' ', ' ', ' ', ' ', ' ', ' ', 0x0D, 0x0A};
    std::array<std::uint8_t, 16> block{};
    // Each byte tells its own place, F0 to FF, so the second half must read back as F8 to FF.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xF0 + i);
    sim_.SetValuesReply(values);
    sim_.SetAdcReply(adc);
    sim_.SetPortsReply(ports);
    sim_.SetInfoReply(info);
    sim_.SetConfig(block);
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(values));
    EXPECT_EQ(Hex(Exchange({0x0B}, 11)), Hex(adc));
    EXPECT_EQ(Hex(Exchange({0x0A}, 9)), Hex(ports));
    EXPECT_EQ(Hex(Exchange({0x01}, 17)), Hex(info));
    EXPECT_EQ(Hex(Exchange({0x07, 0x08}, 11)),
              Hex({0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x0D, 0x0A}));
}

TEST_F(DeviceSimTest, FrameMayArriveInPieces) {
    ASSERT_TRUE(client_->WriteRaw({0x19, 0, 0}));
    // No reply to three bytes, and the pause stays well under the second after which a half frame
    // is forgotten.
    EXPECT_TRUE(client_->Read(1, milliseconds(150)).empty());
    ASSERT_TRUE(client_->WriteRaw({0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Hex(client_->Read(11)), Hex(kValues));
    EXPECT_EQ(sim_.Frames().size(), 1u);
}

TEST_F(DeviceSimTest, StaleHalfFrameIsDropped) {
    ASSERT_TRUE(client_->WriteRaw({0x42, 0x42, 0x42}));
    // The device forgets a half frame after a second of quiet.
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
    ASSERT_EQ(sim_.Frames().size(), 1u);
    // Had the three old bytes been kept, the recorded frame would begin with 0x42.
    EXPECT_EQ(sim_.Frames()[0][0], 0x19);
}

TEST_F(DeviceSimTest, WaitFramesCountsSinceClear) {
    EXPECT_FALSE(sim_.WaitFrames(1, milliseconds(50)));
    Exchange(kGetValues, 11);
    EXPECT_TRUE(sim_.WaitFrames(1, milliseconds(0)));  // the reply came, so the frame was taken
    // Clearing also takes back what WaitFrames counts; the frame already answered no longer
    // satisfies it.
    sim_.ClearFrames();
    EXPECT_TRUE(sim_.Frames().empty());
    EXPECT_FALSE(sim_.WaitFrames(1, milliseconds(20)));
    ASSERT_TRUE(client_->Send({0x0C, 0x08}));
    EXPECT_TRUE(sim_.WaitFrames(1, milliseconds(2000)));
}

// Misbehaviour: each mode applied to Get Values, for `count` frames, then Normal again.

TEST_F(DeviceSimTest, SilentSendsNothingThenRecovers) {
    // The fields are the mode, the delay, the number of noise bytes and the number of frames it
    // lasts.
    sim_.SetBehaviour({Mode::Silent, milliseconds(0), 0, 2});
    EXPECT_TRUE(NoReplyTo(kGetValues));
    EXPECT_TRUE(NoReplyTo(kGetValues));
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
    // A frame met with silence is still recorded: two silent ones and the answered one make three.
    EXPECT_EQ(sim_.Frames().size(), 3u);
}

TEST_F(DeviceSimTest, SilentForEverUntilChanged) {
    // A count of -1 never runs out; only another SetBehaviour ends it, here with the defaults,
    // which are normal.
    sim_.SetBehaviour({Mode::Silent, milliseconds(0), 0, -1});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(NoReplyTo(kGetValues));
    sim_.SetBehaviour({});
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
}

// A misbehaviour and the length it gives the 11-byte reply: 16 noise bytes make 27, and none leave
// it at 11.
struct LengthCase {
    const char* name;
    Mode mode;
    std::size_t noise;
    std::size_t expected;
};

TEST_F(DeviceSimTest, ShortLongAndNoiseChangeTheLength) {
    const std::vector<LengthCase> cases = {
        {"short", Mode::Short, 0, 10},     {"long", Mode::Long, 0, 12},
        {"noise 16", Mode::Noise, 16, 27}, {"noise 1", Mode::Noise, 1, 12},
        {"noise 0", Mode::Noise, 0, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.SetBehaviour({c.mode, milliseconds(0), c.noise, 1});
        ASSERT_TRUE(client_->Send(kGetValues));
        // Room for one byte too many, so that a reply longer than expected fails the size check.
        Bytes got = client_->Read(c.expected + 1, milliseconds(2000), milliseconds(100));
        ASSERT_EQ(got.size(), c.expected);
        if (c.mode == Mode::Short) {
            EXPECT_EQ(Hex(got), Hex(Bytes(kValues.begin(), kValues.end() - 1)));
        } else if (c.mode == Mode::Long) {
            // The extra byte comes last; its value is left open.
            EXPECT_EQ(Hex(Bytes(got.begin(), got.end() - 1)), Hex(kValues));
        } else {
            // Noise goes in front of the reply, so the last 11 bytes must be the reply untouched.
            EXPECT_EQ(Hex(Bytes(got.end() - 11, got.end())), Hex(kValues));
        }
        // The behaviour lasted one frame.
        EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
    }
}

// The delays below are long enough that "at once" and "after the delay" stay apart however
// late this thread reads.
TEST_F(DeviceSimTest, LateReplyComesAfterTheDelay) {
    sim_.SetBehaviour({Mode::Late, milliseconds(1000), 0, 1});
    ASSERT_TRUE(client_->Send(kGetValues));
    auto got = client_->ReadTimed(11, milliseconds(5000));
    ASSERT_EQ(got.size(), 11u);
    // The two bounds start from different moments, StartedAt for the least time and SentAt for the
    // most. The 999 leaves one millisecond of slack.
    EXPECT_GE(MsBetween(client_->StartedAt(), got.front().at), 999);
    EXPECT_LT(MsBetween(client_->SentAt(), got.front().at), 4000);
    Bytes bytes;
    for (auto& a : got) bytes.push_back(a.byte);
    EXPECT_EQ(Hex(bytes), Hex(kValues));

    ASSERT_TRUE(client_->Send(kGetValues));
    got = client_->ReadTimed(11, milliseconds(2000));
    ASSERT_EQ(got.size(), 11u);
    EXPECT_LT(MsBetween(client_->SentAt(), got.back().at), 700);  // the delay was for one frame
}

TEST_F(DeviceSimTest, SplitReplyHasAGap) {
    sim_.SetBehaviour({Mode::Split, milliseconds(1000), 0, 1});
    ASSERT_TRUE(client_->Send(kGetValues));
    auto got = client_->ReadTimed(11, milliseconds(6000));
    ASSERT_EQ(got.size(), 11u);
    Bytes bytes;
    long long widest = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        bytes.push_back(got[i].byte);
        // Remembers the index of the byte behind the widest gap. Bytes 0 to 4 come first and 5 to
        // 10 after the pause, so it must end as 5.
        if (i > 0 && MsBetween(got[i - 1].at, got[i].at) > widest) {
            widest = MsBetween(got[i - 1].at, got[i].at);
            at = i;
        }
    }
    EXPECT_EQ(Hex(bytes), Hex(kValues));
    // The first half comes at once, the rest no sooner than the gap after the frame was
    // written: bounds that hold however late this thread reads either half.
    EXPECT_LT(MsBetween(client_->SentAt(), got.front().at), 700);
    EXPECT_GE(MsBetween(client_->StartedAt(), got.back().at), 999);
    EXPECT_LT(widest, 4000);
    EXPECT_EQ(at, 5u);  // the widest gap follows the first half of the reply
}

TEST_F(DeviceSimTest, BehaviourLastsCountFrames) {
    sim_.SetBehaviour({Mode::Short, milliseconds(0), 0, 2});
    EXPECT_EQ(Exchange(kGetValues, 12).size(), 10u);
    // The count runs over frames of any command: the 10-byte ADC reply is the second one cut
    // short, and the third frame gets it whole.
    EXPECT_EQ(Exchange({0x0B}, 11).size(), 9u);
    EXPECT_EQ(Exchange({0x0B}, 11).size(), 10u);
}

TEST_F(DeviceSimTest, SendRawArrivesUnasked) {
    sim_.SendRaw({'A', 'T', 0x0D, 0x0A, 0x00, 0xFF});
    // Seven are asked for and six come. The 00 and FF among them show that the line passes bytes
    // through unchanged.
    EXPECT_EQ(Hex(client_->Read(7, milliseconds(300))), "41 54 0D 0A 00 FF ");
}

TEST_F(DeviceSimTest, StreamDeliversEveryByteInOrder) {
    const std::size_t n = 200000;
    sim_.Stream(n);
    Bytes got = client_->Read(n, milliseconds(20000));
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(got[i], static_cast<std::uint8_t>(i & 0xFF)) << "at " << i;
    EXPECT_TRUE(WaitUntil([&] { return sim_.StreamedSoFar() == n; }, milliseconds(2000)));
    EXPECT_TRUE(client_->Read(1, milliseconds(100)).empty());
}

// Stopping waits for nothing: far less than the 3 s a hang-up waits for its reader, or a late
// reply's delay.
constexpr long long kPromptMs = 1500;

TEST_F(DeviceSimTest, StreamIntoANonReaderDoesNotBlockFrames) {
    sim_.Stream(10u << 20);
    // Nobody reads: the line fills up, yet frames are still taken in.
    ASSERT_TRUE(WaitUntil([&] { return sim_.StreamedSoFar() > 0; }));
    // Sent only once some of the stream is out, so the frame meets a device that is busy writing.
    ASSERT_TRUE(client_->Send(kGetValues));
    EXPECT_TRUE(sim_.WaitFrames(1, milliseconds(2000)));
    // Still short of the 10 MiB, so the frame was taken while the stream was held up and not after
    // it ended.
    EXPECT_LT(sim_.StreamedSoFar(), std::size_t(10u << 20));
    const auto t0 = Clock::now();
    sim_.Stop();
    EXPECT_LT(MsBetween(t0, Clock::now()), kPromptMs);
    EXPECT_FALSE(sim_.Running());
}

TEST_F(DeviceSimTest, StopIsPromptWhileAReplyWaits) {
    sim_.SetBehaviour({Mode::Late, milliseconds(10000), 0, -1});
    ASSERT_TRUE(client_->Send(kGetValues));
    // Without this wait Stop could come before the frame, and no late reply would be pending.
    ASSERT_TRUE(sim_.WaitFrames(1, milliseconds(2000)));
    const auto t0 = Clock::now();
    sim_.Stop();
    EXPECT_LT(MsBetween(t0, Clock::now()), kPromptMs);
    // The 10 s delay is far above the limit just checked, so Stop must have given the reply up.
    EXPECT_FALSE(sim_.Running());
    // The program sees the device gone.
    EXPECT_NE(client_->WaitEnd(milliseconds(2000)), LineEnd::Open);
}

TEST_F(DeviceSimTest, HangUpAfterTheLastReplyWasRead) {
    ASSERT_TRUE(client_->Send(kGetValues));
    ASSERT_TRUE(sim_.WaitFrames(1, milliseconds(2000)));
    // The reply sits unread while the device is told to hang up.
    sim_.HangUp();
    // HangUp only asks for the end. The device stays up while its last reply is unread, or closing
    // the line could throw those bytes away.
    EXPECT_TRUE(sim_.Running());
    std::this_thread::sleep_for(milliseconds(150));  // the client is slow to read
    EXPECT_EQ(Hex(client_->Read(11)), Hex(kValues));
    EXPECT_NE(client_->WaitEnd(milliseconds(3000)), LineEnd::Open);
    // After the reply, the client got nothing more before the line ended.
    EXPECT_EQ(client_->UnexpectedBytes(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return !sim_.Running(); }));
}

TEST_F(DeviceSimTest, HangUpGivesUpOnAReaderThatNeverReads) {
    ASSERT_TRUE(client_->Send(kGetValues));
    ASSERT_TRUE(sim_.WaitFrames(1, milliseconds(2000)));
    const auto t0 = Clock::now();
    sim_.HangUp();
    // The limit is wider than the wait being measured, so a device that gives up too late fails on
    // the bound below with its time shown.
    ASSERT_TRUE(WaitUntil([&] { return !sim_.Running(); }, milliseconds(6000)));
    const auto waited = MsBetween(t0, Clock::now());
    // Bounds around the 3 s a hang-up waits: less would cut off a slow reader, much more would
    // hold up the tests that use it.
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 4500);
    EXPECT_NE(client_->WaitEnd(milliseconds(2000)), LineEnd::Open);
}

TEST_F(DeviceSimTest, StopIsPromptWhileAHangUpWaits) {
    ASSERT_TRUE(client_->Send(kGetValues));
    ASSERT_TRUE(sim_.WaitFrames(1, milliseconds(2000)));
    sim_.HangUp();
    // The clock starts after HangUp, so only Stop is measured. It must cut the wait for the reader
    // short.
    const auto t0 = Clock::now();
    sim_.Stop();
    EXPECT_LT(MsBetween(t0, Clock::now()), kPromptMs);
    EXPECT_FALSE(sim_.Running());
}

TEST_F(DeviceSimTest, HangUpModeTakesTheFrameAndGoes) {
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
    sim_.SetBehaviour({Mode::HangUp, milliseconds(0), 0, 1});
    ASSERT_TRUE(client_->Send(kGetValues));
    EXPECT_NE(client_->WaitEnd(milliseconds(3000)), LineEnd::Open);
    EXPECT_EQ(client_->UnexpectedBytes(), 0u);
    // The frame that caused the hang-up is recorded too, although it got no answer.
    EXPECT_EQ(sim_.Frames().size(), 2u);
    EXPECT_TRUE(WaitUntil([&] { return !sim_.Running(); }));
    // Writing to a hung-up line fails.
    EXPECT_FALSE(client_->Send(kGetValues));
}

TEST_F(DeviceSimTest, HangUpAfterAnswersThatManyFramesAndNoMore) {
    // Counts answered frames of any command: Get Values is the first, Restart the second and last.
    sim_.HangUpAfter(2);
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
    EXPECT_TRUE(sim_.Running());
    // The next frame at once after the last answered reply: the line is going down.
    EXPECT_EQ(Hex(Exchange({0x02}, 3)), Hex({0x0D, 0x0A}));
    // The result is left unchecked: the line may or may not be down by now, and both are right.
    client_->Send(kGetValues);
    EXPECT_NE(client_->WaitEnd(milliseconds(3000)), LineEnd::Open);
    EXPECT_EQ(client_->UnexpectedBytes(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return !sim_.Running(); }));
    // A hang-up that was asked for is a normal end and leaves no error text.
    EXPECT_TRUE(sim_.Error().empty()) << sim_.Error();
}

TEST_F(DeviceSimTest, ClosingAndReopeningThePortKeepsTheLine) {
    EXPECT_EQ(Hex(Exchange(kGetValues, 12)), Hex(kValues));
    const std::string path = sim_.SlavePath();
    // Closed before the new client is made. A plain assignment would open the second port while
    // the first was still open, and the line would never be without a reader.
    client_.reset();
    client_ = std::make_unique<Client>(path);
    ASSERT_TRUE(client_->IsOpen());
    termios tio{};
    ASSERT_EQ(::tcgetattr(client_->Fd(), &tio), 0);
    // The raw settings must outlast the close. With ECHO the replies would come back to the device
    // as input, and ICANON would hold bytes until a line end.
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_TRUE(sim_.Running());
    EXPECT_EQ(Hex(Exchange({0x0B}, 11)),
              Hex({0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A}));
}

TEST(DeviceSimLinkTest, LinkFollowsTheDeviceAcrossAHangUp) {
    TTempDir dir;
    const std::string link = dir.File("ttyVORLANE");
    DeviceSim sim;
    ASSERT_TRUE(sim.Start(link)) << sim.Error();
    char target[256] = {};
    // readlink writes no terminating zero. The array starts as zeros and its last byte is kept out
    // of the size, so the string always ends.
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.SlavePath());
    {
        // Opened by the link's name, and closed at the end of this block, before the device starts
        // again.
        Client c(link);
        ASSERT_TRUE(c.IsOpen());
        ASSERT_TRUE(c.Send(kGetValues));
        EXPECT_EQ(Hex(c.Read(11)), Hex(kValues));
        sim.HangUp();
        EXPECT_NE(c.WaitEnd(milliseconds(3000)), LineEnd::Open);
    }
    ASSERT_TRUE(WaitUntil([&] { return !sim.Running(); }));
    // The device is gone, and so is its name.
    struct stat st;
    // lstat looks at the link itself; stat would also fail on a link left behind that points
    // nowhere.
    EXPECT_NE(::lstat(link.c_str(), &st), 0);

    // The same object can be started again after a hang-up, and the link is made anew for its
    // port.
    ASSERT_TRUE(sim.Start(link)) << sim.Error();
    EXPECT_TRUE(sim.Running());
    Client again(link);
    ASSERT_TRUE(again.IsOpen());
    ASSERT_TRUE(again.Send({0x01}));
    EXPECT_EQ(again.Read(16).size(), 16u);
    sim.Stop();
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

TEST(DeviceSimLinkTest, ReplacesAnExistingLink) {
    TTempDir dir;
    const std::string link = dir.File("port");
    // A link that points nowhere, as one left by an earlier run would. Start has to replace it
    // although the name is taken.
    ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);
    DeviceSim sim;
    ASSERT_TRUE(sim.Start(link)) << sim.Error();
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.SlavePath());
}

TEST(DeviceSimLinkTest, BadLinkPathFailsWithAMessage) {
    DeviceSim sim;
    EXPECT_FALSE(sim.Start("/nonexistent-dir/for/link"));
    // The message names the path, so the user can tell which argument was wrong.
    EXPECT_NE(sim.Error().find("/nonexistent-dir/for/link"), std::string::npos) << sim.Error();
    EXPECT_FALSE(sim.Running());
    sim.Stop();  // harmless
}

TEST(DeviceSimLinkTest, StopBeforeStartAndTwice) {
    DeviceSim sim;
    // Stop is allowed in any state: before the first start, and again when already stopped.
    sim.Stop();
    EXPECT_FALSE(sim.Running());
    ASSERT_TRUE(sim.Start());
    sim.Stop();
    sim.Stop();
    EXPECT_FALSE(sim.Running());
    sim.SendRaw({1, 2, 3});  // ignored while stopped
    sim.Stream(100);
    sim.HangUp();
    // Stream was asked for 100 bytes while stopped; a count of 0 shows the request was not kept.
    EXPECT_EQ(sim.StreamedSoFar(), 0u);
}

}  // namespace
