// The simulated device without a terminal: frames from the bytes sent, each command's reply,
// the configuration block, and the misbehaviours, as the chunks the server would write.
#include "sim/devicemodel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::Bytes;
using sim::Chunk;
using sim::DeviceModel;
using sim::Mode;
using Clock = DeviceModel::Clock;
using std::chrono::milliseconds;

// Builds a full ten-byte frame: the command, its parameter, then up to eight data bytes. Bytes not
// given stay 0, and data past the eighth is cut off by the loop's second bound. Frame(0x06, 0x08,
// half) puts half into f[2] to f[9].
Bytes Frame(std::uint8_t cmd, std::uint8_t param = 0, const Bytes& data = {}) {
    Bytes f(10, 0);
    f[0] = cmd;
    f[1] = param;
    for (std::size_t i = 0; i < data.size() && i + 2 < f.size(); ++i) f[i + 2] = data[i];
    return f;
}

struct Sent {
    std::vector<Bytes> frames;
    std::vector<Chunk> out;
};

// The time is an argument, so a test can step past a timeout without sleeping. Each call collects
// into a fresh Sent, while a frame begun but not finished stays in the device between calls.
Sent Send(DeviceModel& m, const Bytes& bytes, Clock::time_point at = Clock::now()) {
    Sent s;
    m.Receive(bytes.data(), bytes.size(), at, s.frames, s.out);
    return s;
}

TEST(DeviceModel, EachCommandGetsItsReplyOfTheDocumentedLength) {
    const struct {
        std::uint8_t cmd;
        std::uint8_t param;
        std::size_t length;  // 0: no reply
    } cases[] = {
        {0x19, 0, 11},     // Get Values
        {0x01, 0, 16},     // Info
        {0x0A, 0, 8},      // Ports Status
        {0x0B, 0, 10},     // ADC data
        {0x07, 0x00, 10},  // configuration, first half
        {0x07, 0x08, 10},  // second half
        {0x07, 0x04, 0},   // no such half
        {0x0C, 0x08, 2},   // Show
        {0x02, 0, 2},      // Restart
        {0x77, 0, 0},      // a code the device does not know
    };
    for (const auto& c : cases) {
        // A new device for each row, so that nothing a command such as Restart does can reach the
        // next one.
        DeviceModel m;
        const Sent s = Send(m, Frame(c.cmd, c.param));
        SCOPED_TRACE(int(c.cmd));
        // The frame is reported even where no reply follows, as for 0x77 and for 0x07 with
        // parameter 0x04.
        ASSERT_EQ(s.frames.size(), 1u);
        if (c.length == 0) {
            EXPECT_TRUE(s.out.empty());
            continue;
        }
        ASSERT_EQ(s.out.size(), 1u);
        EXPECT_EQ(s.out[0].data.size(), c.length);
        EXPECT_EQ(s.out[0].data[c.length - 2], 0x0D);
        EXPECT_EQ(s.out[0].data[c.length - 1], 0x0A);
    }
}

TEST(DeviceModel, FramesComeInPiecesAndAStaleHalfIsDropped) {
    DeviceModel m;
    const Bytes f = Frame(0x19);
    const auto t0 = Clock::now();
    // Four bytes make no frame; the other six, 50 ms later, complete the ten.
    EXPECT_TRUE(Send(m, Bytes(f.begin(), f.begin() + 4), t0).frames.empty());
    EXPECT_EQ(Send(m, Bytes(f.begin() + 4, f.end()), t0 + milliseconds(50)).frames.size(), 1u);
    // Half a frame, then quiet for longer than a second: the next frame starts afresh.
    Send(m, Bytes(f.begin(), f.begin() + 5), t0 + milliseconds(100));
    // The contents are compared, not just the count: had the five old bytes been kept, they and
    // the first five of f would also make one frame, 19 00 00 00 00 19 00 00 00 00.
    EXPECT_EQ(Send(m, f, t0 + milliseconds(1300)).frames, std::vector<Bytes>{f});
}

TEST(DeviceModel, TheBlockIsWrittenInHalvesUnlessWriteProtected) {
    for (const bool writable : {true, false}) {
        DeviceModel m;
        m.SetConfigWritable(writable);
        const auto before = m.Config();
        const Bytes half = {1, 2, 3, 4, 5, 6, 7, 8};
        const Sent s = Send(m, Frame(0x06, 0x08, half));
        ASSERT_EQ(s.out.size(), 1u);
        EXPECT_EQ(s.out[0].data, (Bytes{0x0D, 0x0A})) << "acknowledged either way";
        auto expected = before;
        // The parameter is the offset of the half: 0x08 replaces bytes 8 to 15 and leaves 0 to 7
        // as they were.
        if (writable) std::copy(half.begin(), half.end(), expected.begin() + 8);
        EXPECT_EQ(m.Config(), expected) << writable;
    }
}

TEST(DeviceModel, MisbehavioursShapeTheReplyForCountFrames) {
    const struct {
        Mode mode;
        std::vector<std::size_t> chunkSizes;  // of the Get Values reply
        bool hangUp;
    } cases[] = {
        {Mode::Normal, {11}, false}, {Mode::Silent, {}, false}, {Mode::Short, {10}, false},
        {Mode::Long, {12}, false},   {Mode::Late, {11}, false}, {Mode::Split, {5, 6}, false},
        {Mode::Noise, {14}, false},  {Mode::HangUp, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        DeviceModel m;
        // The fields are the mode, the delay, the number of noise bytes and the number of frames
        // affected. Three noise bytes and the reply's 11 give the 14 of the Noise row.
        m.SetBehaviour({c.mode, milliseconds(300), 3, 1});
        const Sent s = Send(m, Frame(0x19));
        std::vector<std::size_t> sizes;
        bool hangUp = false;
        for (const Chunk& ch : s.out) {
            // A hang-up is a chunk of its own kind, so it is noted apart and adds no size to the
            // list.
            if (ch.kind == Chunk::Kind::HangUp)
                hangUp = true;
            else
                sizes.push_back(ch.data.size());
        }
        EXPECT_EQ(sizes, c.chunkSizes);
        EXPECT_EQ(hangUp, c.hangUp);
        if (c.mode == Mode::Late) {
            // The delay is only written on the chunk for the sender to keep, so this test need not
            // wait.
            EXPECT_EQ(s.out[0].delayBefore, milliseconds(300));
        }
        // count 1: the next frame is answered normally.
        const Sent next = Send(m, Frame(0x19));
        ASSERT_EQ(next.out.size(), 1u);
        EXPECT_EQ(next.out[0].data.size(), 11u);
    }
}

TEST(DeviceModel, HangUpAfterAnswersThenHangsUpBehindTheLastReply) {
    DeviceModel m;
    m.HangUpAfter(2);
    EXPECT_EQ(Send(m, Frame(0x19)).out.size(), 1u);
    const Sent second = Send(m, Frame(0x19));
    // The hang-up is a second chunk behind the reply; in the other order the last answer would be
    // lost.
    ASSERT_EQ(second.out.size(), 2u);
    EXPECT_EQ(second.out[0].data.size(), 11u);
    EXPECT_EQ(second.out[1].kind, Chunk::Kind::HangUp);
}

}  // namespace
