// The configuration block's read and write with their verdicts, against the simulator: what
// the window and vorlane-cli both build on.
#include "workflow/configflow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "device/protocol.h"
#include "link/devicelink.h"
#include "link/eventpump.h"
#include "shell/eventlog.h"
#include "sim/devicesim.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const TConfigBlock kStored = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                              0x14, 0x01, 100,  110,  120,  130,  140,  0x00};

TConfigBlock WithCrc(TConfigBlock b) {
    b[15] = CalcCrc(b);
    return b;
}

class ConfigFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Start()) << device.Error();
        log.SetView(&view);
        link = std::make_unique<TDeviceLink>(pump, log, op, [this] {
            return TPortSettings{device.SlavePath(), 19200};
        });
        link->Timings.replyLimit = 600ms;  // the waits themselves are the link's tests
        ASSERT_TRUE(link->OpenPort());
        device.SetConfig(WithCrc(kStored));
    }
    // From frame `which` on, `count` frames are answered so.
    void Misbehave(int which, sim::Mode mode, int count = 1) {
        view.onSend = [this, which, mode, count](int n) {
            if (n == which) device.SetBehaviour({mode, 300ms, 16, count});
        };
    }

    TTempDir dir;
    sim::DeviceSim device;
    TRecordingOperator op;
    TEventLog log{dir.File("vorlane.log"), op};
    TSendWatch view;
    TPlainEventPump pump;
    std::unique_ptr<TDeviceLink> link;
};

TEST_F(ConfigFlow, ReadsBothHalves) {
    const TBlockTransfer t = ReadConfigBlock(*link);
    EXPECT_EQ(t.verdict, TBlockVerdict::Ok);
    EXPECT_EQ(t.block, WithCrc(kStored));
    EXPECT_EQ(device.TakeFrames(), (std::vector<Bytes>{PadFrame(FrameReadConfig(0x00)),
                                                       PadFrame(FrameReadConfig(0x08))}));
}

TEST_F(ConfigFlow, ABlockFailingItsCheckByteIsKeptAndSaidSo) {
    TConfigBlock damaged = WithCrc(kStored);
    damaged[15] ^= 0x5A;
    device.SetConfig(damaged);
    const TBlockTransfer t = ReadConfigBlock(*link);
    EXPECT_EQ(t.verdict, TBlockVerdict::CrcMismatch);
    EXPECT_EQ(t.block, damaged);
}

struct BadHalf {
    const char* what;
    bool write;  // the write, else the read
    int frame;   // the frame answered wrongly
    sim::Mode mode;
    int half;
    int count;
    std::size_t frames;  // frames the device got in all
};

TEST_F(ConfigFlow, AHalfAnsweredWronglyStopsTheTransferThere) {
    const BadHalf cases[] = {
        {"read, first half unanswered", false, 1, sim::Mode::Silent, 0, 0, 1},
        {"read, second half short", false, 2, sim::Mode::Short, 1, 9, 2},
        {"read, second half long", false, 2, sim::Mode::Long, 1, 11, 2},
        {"write, first half unanswered", true, 1, sim::Mode::Silent, 0, 0, 1},
        {"write, second half long", true, 2, sim::Mode::Long, 1, 3, 2},
    };
    link->Timings.readerStopPauseMs = 50;  // the close between the cases
    for (const BadHalf& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on a device and line of its own: a byte the last case's device sent
        // after its transfer had ended goes with that line, and no wait can miss it.
        link->ClosePort();
        device.Stop();
        ASSERT_TRUE(device.Start()) << device.Error();
        device.SetConfig(WithCrc(kStored));
        ASSERT_TRUE(link->OpenPort());
        view.sent = 0;
        Misbehave(c.frame, c.mode);
        TConfigBlock changed = kStored;
        changed[2] = 0x3C;
        changed = WithCrc(changed);
        const TBlockTransfer t =
            c.write ? WriteConfigBlock(*link, changed) : ReadConfigBlock(*link);
        EXPECT_EQ(t.verdict, TBlockVerdict::ShortReply);
        EXPECT_EQ(t.half, c.half);
        EXPECT_EQ(t.count, c.count);
        EXPECT_EQ(device.TakeFrames().size(), c.frames);
    }
}

TEST_F(ConfigFlow, WritesBothHalvesAndTheDeviceKeepsTheBlock) {
    const TConfigBlock changed =
        ChangeConfigValues(WithCrc(kStored), {{TConfigField::Ht, 60}, {TConfigField::Auto, 0}});
    EXPECT_EQ(changed[2], 60);
    EXPECT_EQ(changed[9], 0);
    EXPECT_EQ(changed[15], CalcCrc(changed));
    const TBlockTransfer t = WriteConfigBlock(*link, changed);
    EXPECT_EQ(t.verdict, TBlockVerdict::Ok);
    EXPECT_EQ(device.Config(), changed);
    EXPECT_EQ(FirstDifference(ReadConfigBlock(*link).block, changed), -1);
}

TEST_F(ConfigFlow, ARefusedReadSendsNothingOfItsOwn) {
    // A read started while another command waits (the wait pumps events) for a reply 300 ms
    // late; that wait is far longer, so that a loaded machine cannot make it miss (it ends
    // when the reply is in).
    link->Timings.replyLimit = 10s;
    device.SetBehaviour({sim::Mode::Late, 300ms, 16, 1});
    TBlockTransfer inner;
    std::unique_ptr<TPumpTimer> menu;
    view.onSend = [&](int n) {
        if (n == 1)
            menu = std::make_unique<TPumpTimer>(pump, 0ms, [&] { inner = ReadConfigBlock(*link); });
    };
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(inner.verdict, TBlockVerdict::Refused);
    EXPECT_EQ(device.TakeFrames().size(), 1u);
}

TEST_F(ConfigFlow, ARefusedWriteSendsNothingAndIsSaidRefused) {
    device.SetBehaviour({sim::Mode::Late, 300ms, 16, 1});
    TBlockTransfer inner;
    std::unique_ptr<TPumpTimer> menu;
    view.onSend = [&](int n) {
        if (n == 1)
            menu = std::make_unique<TPumpTimer>(
                pump, 0ms, [&] { inner = WriteConfigBlock(*link, WithCrc(kStored)); });
    };
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(inner.verdict, TBlockVerdict::Refused);
    EXPECT_EQ(inner.half, 0);
    EXPECT_EQ(device.TakeFrames().size(), 1u);
}

TEST_F(ConfigFlow, AWriteWhoseProgramClosesMeanwhileIsAbandoned) {
    std::unique_ptr<TPumpTimer> close;
    view.onSend = [&](int n) {
        if (n == 1) close = std::make_unique<TPumpTimer>(pump, 0ms, [&] { link->Shutdown(); });
    };
    const TBlockTransfer t = WriteConfigBlock(*link, WithCrc(kStored));
    EXPECT_EQ(t.verdict, TBlockVerdict::Abandoned);
    EXPECT_LE(device.TakeFrames().size(), 1u);
}

TEST(ConfigBlockBytes, FirstDifferenceAndByteNames) {
    TConfigBlock a = WithCrc(kStored), b = a;
    EXPECT_EQ(FirstDifference(a, b), -1);
    b[7] ^= 1;
    b[12] ^= 1;
    EXPECT_EQ(FirstDifference(a, b), 7);
    const std::pair<std::size_t, const char*> names[] = {
        {0, "zgo"},    {1, "zgo"},     {2, "ht"},   {4, "lbo"},    {6, "lm19"},
        {7, "batdiv"}, {8, "tempdiv"}, {9, "auto"}, {12, "fixed"}, {15, "crc"}};
    for (const auto& [i, name] : names) EXPECT_EQ(BlockByteName(i), name) << i;
}

}  // namespace
