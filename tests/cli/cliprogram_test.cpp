// vorlane-cli as a process against the device simulator on real pseudo-terminals: every
// command's output and exit status, the failures, the configuration round trip, the
// settings file and the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/configblock.h"
#include "sim/devicesim.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"

using CliProcess = TProcess;
using std::chrono::milliseconds;

namespace {

const std::string kCli = VORLANE_CLI_PROGRAM;
// Table rows run this many at a time, each against a simulator of its own: most of a row is
// waiting, and the machine is shared.
constexpr std::size_t kAtOnce = 4;
using B = sim::Bytes;

B Padded(B frame) {
    frame.resize(10, 0);
    return frame;
}

B WithHalf(B head, const TConfigBlock& block, std::size_t offset) {
    head.insert(head.end(), block.begin() + offset, block.begin() + offset + 8);
    return head;
}

std::unique_ptr<sim::DeviceSim> StartSim() {
    auto s = std::make_unique<sim::DeviceSim>();
    EXPECT_TRUE(s->Start()) << s->Error();
    return s;
}

// A failure's standard error: exactly one line, the program's name first.
void ExpectOneLine(const std::string& err, const std::string& part) {
    const auto lines = Lines(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0].rfind("vorlane-cli: ", 0), 0u) << err;
    EXPECT_NE(lines[0].find(part), std::string::npos) << err;
}

// "hh:nn:ss dd.mm.yyyy " then the message, ended by CR LF.
bool IsLogLine(const std::string& line) {
    auto digits = [&line](std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; ++i)
            if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
        return true;
    };
    return line.size() > 21 && digits(0, 2) && line[2] == ':' && digits(3, 2) && line[5] == ':' &&
           digits(6, 2) && line[8] == ' ' && digits(9, 2) && line[11] == '.' && digits(12, 2) &&
           line[14] == '.' && digits(15, 4) && line[19] == ' ' && line.back() == '\r';
}

const TConfigBlock kDefaultBlock = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                                    0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};

}  // namespace

TEST(CliProgramTest, EveryCommandItsOutputFramesAndStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::vector<B> frames;
    };
    const B readHalves[2] = {Padded({0x07}), Padded({0x07, 0x08})};
    const std::vector<Case> cases = {
        {{"values"},
         "gas: 1.25% CH4\ntemperature: -17.5\u00B0C\nbattery: 3.71V\n",
         {Padded({0x19})}},
        {{"--json", "values"},
         "{\"command\":\"values\",\"gas_percent\":1.25,\"gas_kind\":\"CH4\",\"temperature_c\":-17.5,"
         "\"battery_v\":3.71}\n",
         {Padded({0x19})}},
        {{"info"}, "HELLO-DEVICE-1\n", {Padded({0x01})}},
        {{"info", "--json"},
         "{\"command\":\"info\",\"text\":\"HELLO-DEVICE-1\"}\n",
         {Padded({0x01})}},
        {{"ports"},
         "Flags0: 00011000\nFlags1: 00000000\nFlags2: 11111111\nPort A: 00100100\n"
         "Port B: 01000010\nPort C: 10000001\n",
         {Padded({0x0A})}},
        {{"adc"},
         "Batt: 0x012C-300\nGas : 0x0FA0-4000 Zero offset 0x0010-16\nTemp: 0x0258-600\n",
         {Padded({0x0B})}},
        {{"--json", "adc"},
         "{\"command\":\"adc\",\"battery\":300,\"battery_hex\":\"0x012C\",\"zero_offset\":16,"
         "\"zero_offset_hex\":\"0x0010\",\"gas\":4000,\"gas_hex\":\"0x0FA0\",\"temperature\":600,"
         "\"temperature_hex\":\"0x0258\"}\n",
         {Padded({0x0B})}},
        {{"show", "ch4"}, "", {Padded({0x0C, 0x08})}},
        {{"show", "lpg"}, "", {Padded({0x0C, 0x10})}},
        {{"show", "battery"}, "", {Padded({0x0C, 0x20})}},
        {{"--json", "show", "temperature"},
         "{\"command\":\"show\",\"selection\":\"temperature\",\"ok\":true}\n",
         {Padded({0x0C, 0x02})}},
        {{"calibrate", "--yes"}, "", {Padded({0x0C, 0x40})}},
        {{"restart", "--yes"}, "", {Padded({0x02})}},
        {{"restart", "--yes", "--json"},
         "{\"command\":\"restart\",\"ok\":true}\n",
         {Padded({0x02})}},
        {{"config", "get"},
         "zgo=300\nlbo=600\nht=30\nlm19=400\nbatdiv=10\ntempdiv=20\nauto=1\ncrc=107\n",
         {readHalves[0], readHalves[1]}},
        {{"config", "get", "--json"},
         "{\"command\":\"config get\",\"zgo\":300,\"lbo\":600,\"ht\":30,\"lm19\":400,\"batdiv\":10,"
         "\"tempdiv\":20,\"auto\":true,\"crc\":107,\"crc_stored\":107,\"crc_ok\":true}\n",
         {readHalves[0], readHalves[1]}},
    };
    // Each command against a simulator of its own, a few at once.
    std::vector<std::unique_ptr<sim::DeviceSim>> sims;
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        sims.push_back(StartSim());
        std::vector<std::string> args = {"--port", sims.back()->SlavePath()};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        if (i >= kAtOnce) runs[i - kAtOnce]->Wait();
        runs.push_back(std::make_unique<CliProcess>(kCli, args));
        ASSERT_TRUE(runs.back()->Started());
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].args));
        EXPECT_EQ(runs[i]->Wait(), 0) << runs[i]->Err();
        EXPECT_EQ(runs[i]->Out(), cases[i].out);
        EXPECT_EQ(runs[i]->Err(), "");
        EXPECT_EQ(sims[i]->Frames(), cases[i].frames);
    }
}

TEST(CliProgramTest, ADeviceThatDoesNotAnswerAsExpectedGivesOne) {
    struct Case {
        sim::Mode mode;
        std::vector<std::string> args;
        int code;
        std::string err;  // part of the one line on standard error
    };
    const std::vector<Case> cases = {
        {sim::Mode::Silent, {"values"}, 1, "values: no reply (0 of 11 bytes)"},
        {sim::Mode::Silent,
         {"restart", "--yes"},
         1,
         "restart: Restart error! no reply (0 of 2 bytes)"},
        {sim::Mode::Silent,
         {"config", "get"},
         1,
         "config get: reading the block: first half: no reply (0 of 10 bytes)"},
        {sim::Mode::Silent, {"show", "temperature"}, 1, "show: no reply (0 of 2 bytes)"},
        {sim::Mode::Short, {"info"}, 1, "info: short reply (15 of 16 bytes)"},
        {sim::Mode::Short, {"ports"}, 1, "ports: short reply (7 of 8 bytes)"},
        {sim::Mode::Short, {"adc"}, 1, "adc: short reply (9 of 10 bytes)"},
        {sim::Mode::Short, {"calibrate", "--yes"}, 1, "calibrate: short reply (1 of 2 bytes)"},
        {sim::Mode::Short,
         {"config", "set", "ht=5"},
         1,
         "first half: short reply (9 of 10 bytes); nothing written"},
        {sim::Mode::Long, {"values"}, 1, "values: long reply (12 bytes, 11 expected)"},
        {sim::Mode::Long, {"info"}, 1, "info: long reply (17 bytes, 16 expected)"},
        {sim::Mode::Long, {"config", "get"}, 1, "first half: long reply (11 bytes, 10 expected)"},
        {sim::Mode::Long, {"show", "ch4"}, 1, "show: long reply (3 bytes, 2 expected)"},
        {sim::Mode::Long, {"restart", "--yes"}, 0, ""},  // the window's verdict: two or more
        {sim::Mode::Noise, {"adc"}, 1, "adc: long reply (26 bytes, 10 expected)"},
        // The line gone under the command, as when an adapter is pulled: the port's status.
        {sim::Mode::HangUp, {"values"}, 3, "values: no reply (0 of 11 bytes), the port is gone"},
    };
    std::vector<std::unique_ptr<sim::DeviceSim>> sims;
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        sims.push_back(StartSim());
        sim::Behaviour b;
        b.mode = c.mode;
        sims.back()->SetBehaviour(b);
        std::vector<std::string> args = {"--port", sims.back()->SlavePath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (i >= kAtOnce) runs[i - kAtOnce]->Wait();
        runs.push_back(std::make_unique<CliProcess>(kCli, args));
        ASSERT_TRUE(runs.back()->Started());
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].args) + " mode " +
                     std::to_string(int(cases[i].mode)));
        EXPECT_EQ(runs[i]->Wait(), cases[i].code) << runs[i]->Err();
        if (cases[i].code == 0) {
            EXPECT_EQ(runs[i]->Err(), "");
            continue;
        }
        ExpectOneLine(runs[i]->Err(), cases[i].err);
        EXPECT_EQ(runs[i]->Out(), "");
    }
    // A configuration read that failed wrote nothing.
    EXPECT_EQ(sims[8]->Config(), kDefaultBlock);
}

// The 2-second wait against the clock (labelled timing, run alone): a reply 6 s late is no
// reply; one in two halves 300 ms apart is whole. Margins of seconds either way.
TEST(CliProgramTest, ALateReplyIsNoneAndASplitOneIsWhole) {
    struct Case {
        sim::Mode mode;
        milliseconds delay;
        int code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {sim::Mode::Late, milliseconds(6000), 1, "", "values: no reply (0 of 11 bytes)"},
        {sim::Mode::Split, milliseconds(300), 0,
         "{\"command\":\"values\",\"gas_percent\":1.25,\"gas_kind\":\"CH4\",\"temperature_c\":-17.5,"
         "\"battery_v\":3.71}\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        auto s = StartSim();
        sim::Behaviour b;
        b.mode = c.mode;
        b.delay = c.delay;
        s->SetBehaviour(b);
        CliProcess p(kCli, {"--port", s->SlavePath(), "--json", "values"});
        EXPECT_EQ(p.Wait(), c.code) << p.Err();
        EXPECT_EQ(p.Out(), c.out);
        if (c.code == 0)
            EXPECT_EQ(p.Err(), "");
        else
            ExpectOneLine(p.Err(), c.err);
    }
}

TEST(CliProgramTest, APortThatCannotBeOpenedGivesThree) {
    TTempDir dir;
    auto s = StartSim();
    // Busy: another program holds the port.
    const int holder = ::open(s->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    struct Case {
        std::string port;
        std::string err;
    };
    const std::vector<Case> cases = {
        {dir.File("missing"), "cannot open port " + dir.File("missing") +
                                  ": CreateFile INVALID_HANDLE_VALUE: No such file or directory"},
        {"/dev/null",
         "cannot open port /dev/null: ComHandle GetCommState Inappropriate ioctl for device"},
        {dir.Path(), "cannot open port " + dir.Path() + ": CreateFile INVALID_HANDLE_VALUE"},
        {s->SlavePath(),
         "cannot open port " + s->SlavePath() + ": CreateFile INVALID_HANDLE_VALUE"},
        {"COM99", "cannot open port /dev/ttyS98"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        CliProcess p(kCli, {"--port", c.port, "values"});
        EXPECT_EQ(p.Wait(), 3);
        ExpectOneLine(p.Err(), c.err);
        EXPECT_EQ(p.Out(), "");
    }
    EXPECT_TRUE(s->Frames().empty());
    ::close(holder);
}

TEST(CliProgramTest, UsageErrorsGiveTwoAndSendNothing) {
    auto s = StartSim();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"restart"}, "restart changes the device: confirm it with --yes"},
        {{"calibrate"}, "calibrate changes the device: confirm it with --yes"},
        {{"config", "set", "zgo=70000"}, "zgo must be a number from 0 to 65535"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"values", "--log", "/nonexistent-dir/x.log"},
         "cannot write the log /nonexistent-dir/x.log"},
        // A run is checked whole before anything is sent.
        {{"values", "restart"}, "restart changes the device: confirm it with --yes"},
        {{"info", "watch", "--interval", "1", "values"},
         "watch must be the last command of a run (info, watch, values)"},
        {{"info", "values", "config", "set", "ht=300"}, "ht must be a number from 0 to 255"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> all = {"--port", s->SlavePath()};
        all.insert(all.end(), args.begin(), args.end());
        CliProcess p(kCli, all);
        EXPECT_EQ(p.Wait(), 2);
        ExpectOneLine(p.Err(), err);
        EXPECT_EQ(p.Out(), "");
    }
    EXPECT_TRUE(s->Frames().empty());
    CliProcess help(kCli, {"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Out().find("Usage: vorlane-cli"), std::string::npos);
}

TEST(CliProgramTest, ConfigSetWritesBothHalvesAndReadsBack) {
    auto s = StartSim();
    CliProcess p(kCli, {"--port", s->SlavePath(), "config", "set", "zgo=1234", "ht=45", "auto=0"});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    TConfigValues v = BlockToValues(kDefaultBlock);
    v.zgo = 1234;
    v.ht = 45;
    v.autoCal = false;
    const TConfigBlock expected = ValuesToBlock(v);
    EXPECT_EQ(s->Config(), expected);
    EXPECT_EQ(p.Out(), "zgo=1234\nlbo=600\nht=45\nlm19=400\nbatdiv=10\ntempdiv=20\nauto=0\ncrc=" +
                           std::to_string(expected[15]) + "\n");
    EXPECT_EQ(p.Err(), "");
    const std::vector<B> frames = {Padded({0x07}),
                                   Padded({0x07, 0x08}),
                                   WithHalf({0x06, 0x00}, expected, 0),
                                   WithHalf({0x06, 0x08}, expected, 8),
                                   Padded({0x07}),
                                   Padded({0x07, 0x08})};
    EXPECT_EQ(s->Frames(), frames);

    // What config get prints, config set takes back.
    CliProcess get(kCli, {"--port", s->SlavePath(), "config", "get"});
    ASSERT_EQ(get.Wait(), 0);
    EXPECT_EQ(get.Out(), p.Out());
}

TEST(CliProgramTest, ConfigSetReportsABlockReadBackDifferent) {
    auto s = StartSim();
    s->SetConfigWritable(false);  // acknowledges the writes, keeps its block
    CliProcess p(kCli, {"--port", s->SlavePath(), "--json", "config", "set", "zgo=1234"});
    EXPECT_EQ(p.Wait(), 1);
    // 1234 is 0x04D2; the device still holds 300, 0x012C.
    ExpectOneLine(
        p.Err(),
        "config set: the block read back differs from the block written: byte 0 (zgo) written 0x04, read 0x01");
    EXPECT_EQ(p.Out(), "");
    EXPECT_EQ(s->Frames().size(), 6u);
}

TEST(CliProgramTest, ConfigSetStopsWhenTheWriteIsNotAnswered) {
    auto s = StartSim();
    s->HangUpAfter(2);  // answers the two reads, then the line goes
    CliProcess p(kCli, {"--port", s->SlavePath(), "config", "set", "ht=99"});
    EXPECT_EQ(p.Wait(), 3);  // the port's status: its line went down
    ExpectOneLine(p.Err(), "config set: Write error! first half:");
    EXPECT_NE(p.Err().find("nothing written"), std::string::npos) << p.Err();
}

TEST(CliProgramTest, ConfigSetIsNeverLeftHalfWrittenByCtrlC) {
    auto s = StartSim();
    sim::Behaviour late;
    late.mode = sim::Mode::Late;
    late.delay = milliseconds(150);
    s->SetBehaviour(late);
    CliProcess p(kCli, {"--port", s->SlavePath(), "config", "set", "zgo=777"});
    ASSERT_TRUE(s->WaitFrames(3, milliseconds(10000)));  // the first half is being written
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(s->Frames().size(), 6u);
    EXPECT_EQ(s->Config()[0] * 256 + s->Config()[1], 777);
    EXPECT_EQ(s->Config()[15], CalcCrc(s->Config()));
}

// Ctrl+C in a run of several commands: the command under way ends as it would alone, the
// ones after it are not run and are named; the run did not do all it was asked: status 1.
TEST(CliProgramTest, CtrlCInARunEndsItAfterTheCommandUnderWay) {
    auto s = StartSim();
    sim::Behaviour late;
    late.mode = sim::Mode::Late;
    // Each reply 400 ms late: the signal has the rest of the write and its read-back, over a
    // second, to arrive in before the next command would begin.
    late.delay = milliseconds(400);
    s->SetBehaviour(late);
    CliProcess p(kCli, {"--port", s->SlavePath(), "config", "set", "zgo=777", "values", "info"});
    ASSERT_TRUE(s->WaitFrames(3, milliseconds(10000)));  // the first half is being written
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 1) << p.Err();
    EXPECT_EQ(s->Frames().size(), 6u);  // the write and its read-back, nothing after
    EXPECT_EQ(s->Config()[0] * 256 + s->Config()[1], 777);
    EXPECT_EQ(Lines(p.Err()),
              std::vector<std::string>{"vorlane-cli: stopped; not run: values, info"});
    EXPECT_NE(p.Out().find("zgo=777\n"), std::string::npos) << p.Out();
}

TEST(CliProgramTest, ABlockFailingItsCrcIsShownButOnlyWrittenOverWithForce) {
    auto s = StartSim();
    TConfigBlock damaged = kDefaultBlock;
    damaged[15] = 0x00;
    s->SetConfig(damaged);

    CliProcess get(kCli, {"--port", s->SlavePath(), "config", "get"});
    EXPECT_EQ(get.Wait(), 1);
    EXPECT_EQ(get.Out(),
              "zgo=300\nlbo=600\nht=30\nlm19=400\nbatdiv=10\ntempdiv=20\nauto=1\ncrc=107\n");
    ExpectOneLine(get.Err(), "config get: the block fails its CRC (stored 0, computed 107)");

    s->ClearFrames();
    CliProcess set(kCli, {"--port", s->SlavePath(), "config", "set", "ht=31"});
    EXPECT_EQ(set.Wait(), 1);
    ExpectOneLine(set.Err(),
                  "the block read fails its CRC (stored 0, computed 107); nothing written");
    EXPECT_EQ(s->Frames().size(), 2u);
    EXPECT_EQ(s->Config(), damaged);

    CliProcess force(kCli, {"--port", s->SlavePath(), "config", "set", "--force", "ht=31"});
    EXPECT_EQ(force.Wait(), 0) << force.Err();
    EXPECT_EQ(s->Config()[2], 31);
    EXPECT_EQ(s->Config()[15], CalcCrc(s->Config()));
}

TEST(CliProgramTest, PortAndSpeedFromTheWindowsSettingsFile) {
    TTempDir dir;
    auto s = StartSim();
    const std::string cli = dir.File("vorlane-cli");
    ASSERT_EQ(::symlink(kCli.c_str(), cli.c_str()), 0);
    dir.Write("vorlane.ini", "[init]\nport=" + s->SlavePath() + "\nbaud=9600\n");
    {
        CliProcess p(cli, {"info"});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_EQ(p.Out(), "HELLO-DEVICE-1\n");
        CliProcess speed(cli, {"--baud", "19200", "info"});  // the port still from the file
        EXPECT_EQ(speed.Wait(), 0) << speed.Err();
    }
    // The command line wins over the file; the window's COMn names apply to both.
    dir.Write("vorlane.ini", "[init]\nport=com7\n");
    CliProcess fromFile(cli, {"values"});
    EXPECT_EQ(fromFile.Wait(), 3);
    ExpectOneLine(fromFile.Err(), "cannot open port /dev/ttyS6");
    CliProcess given(cli, {"--port", s->SlavePath(), "values"});
    EXPECT_EQ(given.Wait(), 0) << given.Err();
    EXPECT_EQ(s->Frames().size(), 3u);
}

TEST(CliProgramTest, InstalledItReadsTheXdgSettingsAndAPortItMayNotUseGivesThree) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    // A folder the user cannot write with no settings file in it: an installed program.
    TTempDir dir;
    auto s = StartSim();
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string bin = dir.File("bin"), config = dir.File("config");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((config + "/vorlane").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(kCli.c_str(), (bin + "/vorlane-cli").c_str()), 0);
    // The simulator's port belongs to root (0620): the user may not open it.
    dir.Write("config/vorlane/vorlane.ini", "[init]\nport=" + s->SlavePath() + "\n");
    ASSERT_EQ(::chmod((config + "/vorlane/vorlane.ini").c_str(), 0644), 0);
    CliProcess p("/usr/bin/env", {"XDG_CONFIG_HOME=" + config, "HOME=" + dir.Path(),
                                  "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups", bin + "/vorlane-cli", "values"});
    EXPECT_EQ(p.Wait(), 3);
    ExpectOneLine(p.Err(), "cannot open port " + s->SlavePath() +
                               ": CreateFile INVALID_HANDLE_VALUE: Permission denied");
    EXPECT_TRUE(s->Frames().empty());
}

TEST(CliProgramTest, TheLogHasTheWindowsLines) {
    TTempDir dir;
    auto s = StartSim();
    const std::string log = dir.File("line.log");
    for (const char* cmd : {"values", "info", "ports"}) {
        CliProcess p(kCli, {"--port", s->SlavePath(), "--log", log, cmd});
        ASSERT_EQ(p.Wait(), 0) << p.Err();
    }
    const std::string text = ReadFileText(log);
    std::vector<std::string> messages;
    for (const std::string& line : Lines(text)) {
        EXPECT_TRUE(IsLogLine(line)) << line;
        if (line.size() > 20) messages.push_back(line.substr(20, line.size() - 21));
    }
    const std::vector<std::string> expected = {
        "COM port opened",  "S: 10B",           "R: 03 71 01 25 11 05 00 08 08 0D 0A ",
        "COM port opened",  "S: 10B",           "R: HELLO-DEVICE-1<CR><LF>",
        "COM port opened",  "S: 10B",           "R: 81 42 24 18 00 FF 0D 0A ",
        "Flags0: 00011000", "Flags1: 00000000", "Flags2: 11111111",
        "Port A: 00100100", "Port B: 01000010", "Port C: 10000001"};
    EXPECT_EQ(messages, expected) << text;

    // A silent device: the exchange's own line, as in the window.
    sim::Behaviour silent;
    silent.mode = sim::Mode::Silent;
    s->SetBehaviour(silent);
    CliProcess p(kCli, {"--port", s->SlavePath(), "--log", log, "values"});
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(ReadFileText(log).find(" Receive error!\r\n"), std::string::npos);
}

TEST(CliProgramTest, NumbersKeepThePointInACommaLocale) {
    auto s = StartSim();
    for (const std::vector<std::string>& cmd : {std::vector<std::string>{"values"},
                                                {"--json", "values"},
                                                {"watch", "--interval", "0.1", "--count", "1"}}) {
        SCOPED_TRACE(cmd.front());
        std::vector<std::string> args = {"LC_ALL=de_DE.UTF-8", kCli, "--port", s->SlavePath()};
        args.insert(args.end(), cmd.begin(), cmd.end());
        CliProcess p("/usr/bin/env", args);
        ASSERT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_NE(p.Out().find("3.71"), std::string::npos) << p.Out();
        EXPECT_EQ(p.Out().find("3,71"), std::string::npos) << p.Out();
    }
}

TEST(CliProgramTest, BuiltWithoutQt) {
    const std::string cmd = "readelf -d '" + kCli + "'";
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    ASSERT_EQ(::pclose(f), 0) << text;
    EXPECT_NE(text.find("NEEDED"), std::string::npos) << text;  // readelf did read it
    EXPECT_EQ(text.find("libQt6"), std::string::npos) << text;
}

namespace {

// The CSV rows after the header, each checked for its time stamp; the rest of each row.
std::vector<std::string> CsvRowsWithoutTime(const std::string& out) {
    std::vector<std::string> rows;
    const auto lines = Lines(out);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return rows;
    EXPECT_EQ(lines[0], "time,gas_percent,gas_kind,temperature_c,battery_v");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // 2026-12-15T14:03:07,...
        EXPECT_TRUE(l.size() > 20 && l[4] == '-' && l[7] == '-' && l[10] == 'T' && l[13] == ':' &&
                    l[16] == ':' && l[19] == ',')
            << l;
        rows.push_back(l.size() > 20 ? l.substr(20) : l);
    }
    return rows;
}

}  // namespace

TEST(CliWatchTest, RowsLikeTheReadingsFileAtTheInterval) {
    auto s = StartSim();
    const auto start = std::chrono::steady_clock::now();
    CliProcess p(kCli, {"--port", s->SlavePath(), "watch", "--interval", "0.4", "--count", "3"});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(CsvRowsWithoutTime(p.Out()), std::vector<std::string>(3, "1.25,CH4,-17.5,3.71"));
    EXPECT_EQ(p.Err(), "");
    EXPECT_EQ(s->Frames(), std::vector<B>(3, Padded({0x19})));
    // Two intervals between three readings; generous above, the machine is shared.
    EXPECT_GE(elapsed, milliseconds(800));
    EXPECT_LT(elapsed, milliseconds(15000));

    CliProcess json(kCli,
                    {"--port", s->SlavePath(), "--json", "watch", "--interval=0.2", "--count=2"});
    ASSERT_EQ(json.Wait(), 0) << json.Err();
    const auto lines = Lines(json.Out());
    ASSERT_EQ(lines.size(), 2u) << json.Out();
    for (const auto& l : lines) {
        EXPECT_EQ(l.rfind("{\"time\":\"", 0), 0u) << l;
        EXPECT_NE(
            l.find(
                "\",\"gas_percent\":1.25,\"gas_kind\":\"CH4\",\"temperature_c\":-17.5,\"battery_v\":3.71}"),
            std::string::npos)
            << l;
    }
}

TEST(CliWatchTest, AMissingReadingIsReportedAndTheWatchGoesOn) {
    auto s = StartSim();
    sim::Behaviour first;
    first.mode = sim::Mode::Short;
    first.count = 1;
    s->SetBehaviour(first);
    CliProcess p(kCli, {"--port", s->SlavePath(), "watch", "--interval", "0.2", "--count", "3"});
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(CsvRowsWithoutTime(p.Out()), std::vector<std::string>(2, "1.25,CH4,-17.5,3.71"));
    const auto err = Lines(p.Err());
    ASSERT_EQ(err.size(), 2u) << p.Err();
    EXPECT_EQ(err[0].rfind("vorlane-cli: watch: 20", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(" short reply (10 of 11 bytes)"), std::string::npos) << err[0];
    EXPECT_EQ(err[1], "vorlane-cli: watch: 1 of 3 readings missing");
}

// A dead port is let go of as soon as its line goes down, not at the next reading: a USB
// adapter plugged in again meanwhile then gets its old name back (the virtual machine check
// shows it on the real driver).
TEST(CliWatchTest, ADeadPortIsLetGoOfBeforeTheNextReading) {
    TTempDir dir;
    const std::string log = dir.File("watch.log");
    // Through a link of its own, which goes with the device: the terminal's own name may be
    // given to another test's simulator meanwhile, which would answer the second reading.
    const std::string port = dir.File("ttyDEVICE");
    sim::DeviceSim device;
    ASSERT_TRUE(device.Start(port)) << device.Error();
    sim::DeviceSim* s = &device;
    s->HangUpAfter(1);
    CliProcess p(kCli, {"--port", port, "--log", log, "watch", "--interval", "30", "--count", "2"});
    ASSERT_TRUE(p.WaitOutput([](const std::string& out) { return Lines(out).size() >= 2; },
                             milliseconds(10000)))
        << p.Err();
    const auto rowAt = std::chrono::steady_clock::now();
    auto closed = [&] { return ReadFileText(log).find("COM port closed") != std::string::npos; };
    while (!closed() && std::chrono::steady_clock::now() - rowAt < milliseconds(20000))
        std::this_thread::sleep_for(milliseconds(20));
    const auto closedAfter = std::chrono::steady_clock::now() - rowAt;
    EXPECT_TRUE(closed()) << ReadFileText(log);
    // The next reading is due 30 s after the first; the line went down right after it.
    EXPECT_LT(closedAfter, milliseconds(15000));
    // Ctrl+C instead of waiting for the reading that could not come.
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(milliseconds(10000)), 0) << p.Err();
    EXPECT_EQ(Lines(p.Out()).size(), 2u) << p.Out();
}

TEST(CliWatchTest, InterruptedItEndsCleanlyAfterTheExchangeUnderWay) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto s = StartSim();
        // The first reply comes quickly, the later ones 1 s late (the wait is 2 s); the signal
        // has the reply's second and the interval's to arrive in.
        CliProcess p(kCli, {"--port", s->SlavePath(), "watch", "--interval", "1"});
        ASSERT_TRUE(p.WaitOutput([](const std::string& out) { return Lines(out).size() >= 2; },
                                 milliseconds(10000)))
            << p.Err();
        sim::Behaviour late;
        late.mode = sim::Mode::Late;
        late.delay = milliseconds(1000);
        s->SetBehaviour(late);
        const std::size_t before = s->Frames().size();
        ASSERT_TRUE(s->WaitFrames(before + 1, milliseconds(5000)));  // an exchange is under way
        p.Signal(sig);
        EXPECT_EQ(p.Wait(milliseconds(10000)), 0) << p.Err();
        EXPECT_EQ(p.Err(), "");
        // The exchange under way was completed and its row written; none came after it.
        EXPECT_EQ(s->Frames().size(), before + 1);
        EXPECT_EQ(CsvRowsWithoutTime(p.Out()).size(), before + 1);
        EXPECT_EQ(p.Out().back(), '\n');
    }
}

// A script that stops reading (`vorlane-cli watch ... | head -2`): the program ends quietly
// with status 0, as on Ctrl+C, and gives the port back: the exclusive-use flag cleared and
// the line settings it found restored, on a pseudo-terminal whose other end stays open.
TEST(CliWatchTest, AReaderThatGoesAwayEndsItCleanlyAndThePortIsGivenBack) {
    auto s = StartSim();
    auto lineState = [&s](int& exclusive, termios& t) {
        const int fd = ::open(s->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        exclusive = -1;
        EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
    };
    int exclusiveBefore = -1;
    termios before{};
    lineState(exclusiveBefore, before);
    ASSERT_EQ(exclusiveBefore, 0);

    CliProcess p(kCli, {"--port", s->SlavePath(), "watch", "--interval", "0.2"});
    ASSERT_TRUE(p.WaitOutput([](const std::string& out) { return Lines(out).size() >= 2; },
                             milliseconds(10000)))
        << p.Err();
    p.CloseOut();  // head has its two lines
    EXPECT_EQ(p.Wait(milliseconds(10000)), 0) << "killed by SIGPIPE, or failed: " << p.Err();
    EXPECT_EQ(p.Err(), "");

    int exclusiveAfter = -1;
    termios after{};
    lineState(exclusiveAfter, after);
    EXPECT_EQ(exclusiveAfter, 0) << "the port is still marked for exclusive use";
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // And the next program has the port.
    CliProcess next(kCli, {"--port", s->SlavePath(), "values"});
    EXPECT_EQ(next.Wait(), 0) << next.Err();
}

TEST(CliWatchTest, FourDevicesFourProgramsAtOnceNothingMixed) {
    TTempDir dir;
    constexpr int kDevices = 4;
    std::vector<std::unique_ptr<sim::DeviceSim>> sims;
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (int i = 0; i < kDevices; ++i) {
        sims.push_back(StartSim());
        // Device i: gas i.25 %, battery 3.7(i+1) V.
        sims.back()->SetValuesReply({0x03, static_cast<std::uint8_t>(0x71 + i),
                                     static_cast<std::uint8_t>(i), 0x25, 0x11, 0x05, 0x00, 0x08,
                                     0x08, 0x0D, 0x0A});
        TConfigBlock block = kDefaultBlock;
        block[2] = static_cast<std::uint8_t>(10 + i);
        block[15] = CalcCrc(block);
        sims.back()->SetConfig(block);
    }
    for (int i = 0; i < kDevices; ++i)
        runs.push_back(std::make_unique<CliProcess>(
            kCli, std::vector<std::string>{"--port", sims[i]->SlavePath(), "--log",
                                           dir.File("dev" + std::to_string(i) + ".log"), "watch",
                                           "--interval", "0.25", "--count", "6"}));
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(runs[i]->Wait(), 0) << runs[i]->Err();
        const std::string row = std::to_string(i) + ".25,CH4,-17.5,3.7" + std::to_string(i + 1);
        EXPECT_EQ(CsvRowsWithoutTime(runs[i]->Out()), std::vector<std::string>(6, row));
        EXPECT_EQ(sims[i]->Frames(), std::vector<B>(6, Padded({0x19})));
        // Its log holds its own device's replies and nothing else.
        char reply[64];
        std::snprintf(reply, sizeof reply, "R: 03 %02X %02X 25 11 05 00 08 08 0D 0A \r", 0x71 + i,
                      i);
        int replies = 0;
        for (const auto& line : Lines(ReadFileText(dir.File("dev" + std::to_string(i) + ".log")))) {
            ASSERT_TRUE(IsLogLine(line)) << line;
            const std::string message = line.substr(20);
            if (message.rfind("R: ", 0) == 0) {
                EXPECT_EQ(message, reply);
                ++replies;
            }
        }
        EXPECT_EQ(replies, 6);
    }
    // Then a configuration change on each, four programs at once again.
    std::vector<std::unique_ptr<CliProcess>> sets;
    for (int i = 0; i < kDevices; ++i)
        sets.push_back(std::make_unique<CliProcess>(
            kCli, std::vector<std::string>{"--port", sims[i]->SlavePath(), "--json", "config",
                                           "set", "zgo=" + std::to_string(1000 + i)}));
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sets[i]->Wait(), 0) << sets[i]->Err();
        EXPECT_NE(sets[i]->Out().find("\"zgo\":" + std::to_string(1000 + i) +
                                      ",\"lbo\":600,\"ht\":" + std::to_string(10 + i) + ","),
                  std::string::npos)
            << sets[i]->Out();
        const TConfigBlock now = sims[i]->Config();
        EXPECT_EQ(now[0] * 256 + now[1], 1000 + i);
        EXPECT_EQ(now[2], 10 + i);
    }
}
