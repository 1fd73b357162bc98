// vorlane-cli's "config set" run in the test's own process (the session vorlane-cli runs),
// so that the port can be taken from under it at an exact moment: the device's line goes down
// right after the block was read, and another device comes up under the port's name before
// the write.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/cliargs.h"
#include "cli/clioperator.h"
#include "cli/clisession.h"
#include "config/configblock.h"
#include "device/protocol.h"
#include "device/render.h"
#include "link/devicelink.h"
#include "link/eventpump.h"
#include "shell/eventlog.h"
#include "sim/devicesim.h"
#include "tests/support/testsupport.h"
#include "workflow/configflow.h"
#include "workflow/devicesession.h"

namespace {

using namespace std::chrono_literals;

// zgo 300, ht 30, lbo 600, lm19 400, batdiv 10, tempdiv 20, auto on; and another device's.
const TConfigBlock kFirstBlock = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                                  0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};
TConfigBlock SecondBlock() {
    TConfigBlock b = kFirstBlock;
    b[1] = 0x05;
    b[15] = CalcCrc(b);
    return b;
}

TEST(CliConfigSetAcrossAReopen, NothingReachesTheDeviceNowBehindThePortsName) {
    TTempDir dir;
    const std::string path = dir.File("ttyVORLANE");
    sim::DeviceSim first, second;
    ASSERT_TRUE(first.Start(path)) << first.Error();
    first.SetConfig(kFirstBlock);
    second.SetConfig(SecondBlock());

    TPlainEventPump pump;
    TCliOperator op;
    TEventLog log(dir.File("vorlane-cli.log"), op);
    log.SaveLog = true;
    TDeviceLink link(pump, log, op, [path] { return TPortSettings{path, 19200}; });
    link.Timings.replyLimit = 1000ms;
    link.Timings.replyPoll = 10ms;
    link.Timings.readerStopPauseMs = 50;
    link.Timings.openSettle = 10ms;
    TDeviceSession session(link, log);
    std::ostringstream out, err;
    TCliSession cli(pump, session, op, out, err);

    // The exchange tells the frame it sent once its reply is in: after the block's second
    // half, its line goes down and another device is plugged in under the same name.
    const std::vector<std::uint8_t> secondHalf = PadFrame(FrameReadConfig(0x08));
    const std::string secondHalfDone = FrameDump(secondHalf.data(), secondHalf.size());
    bool replugged = false;
    link.onStatusText = [&](const std::string& text) {
        if (text != secondHalfDone || replugged) return;
        replugged = true;
        first.Stop();
        EXPECT_TRUE(WaitUntil(pump, [&link] { return link.LineDown(); }));
        EXPECT_TRUE(second.Start(path)) << second.Error();
    };

    ASSERT_EQ(cli.Open(path).code, kExitOk);
    const TCliParse parse = ParseCliArgs({"config", "set", "ht=45"});
    ASSERT_TRUE(parse.ok) << parse.error;
    const TCliStatus status = cli.Run(parse.commands.at(0));

    ASSERT_TRUE(replugged);
    EXPECT_EQ(status.code, kExitPort);
    EXPECT_EQ(status.message,
              "config set: the port closed after the block was read; nothing written (run config "
              "set again to read it afresh)");
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(second.Frames().empty());
    EXPECT_EQ(second.Config(), SecondBlock());
    EXPECT_NE(ReadFileText(dir.File("vorlane-cli.log")).find(kPortChangedText), std::string::npos);
}

}  // namespace
