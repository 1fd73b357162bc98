// The vorlane-sim program, run as a process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/protocol.h"
#include "tests/sim/simclient.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"

using simtest::Client;
using simtest::Clock;
using simtest::LineEnd;
using simtest::MsBetween;
using std::chrono::milliseconds;

namespace {

// The program with its standard output and error on pipes.
struct Program : TProcess {
    explicit Program(const std::vector<std::string>& args) : TProcess(VORLANE_SIM_PROGRAM, args) {}
};

TEST(SimProgramTest, HelpNamesEveryOption) {
    Program p({"--help"});
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
    // The list goes past the switches: it also wants the vorlane.ini name, a port= setting and the
    // gas lines of a control file. Each entry is looked for as plain text anywhere in the output,
    // and a failure prints the entry that was not found.
    for (const char* option :
         {"--link",   "--info",         "--values",    "--adc",    "--ports", "--config",
          "--silent", "--short",        "--long",      "--late",   "--split", "--noise",
          "--count",  "--hangup-after", "--reconnect", "--stream", "--quiet", "--show-speed",
          "--help",   "vorlane.ini",    "port=",      "--control", "--t90", "--sensitivity",
          "--span-drift", "--zero", "--zero-drift", "--gas-noise", "--seed", "gas CH4 2.5",
          "gas off"})
        EXPECT_NE(p.Out().find(option), std::string::npos) << option;
}

TEST(SimProgramTest, HelpListsEveryCommandWithItsReplyLength) {
    Program p({"--help"});
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
    // The paragraph is wrapped: compare with the line breaks made spaces.
    std::string text = p.Out();
    // Only line breaks become spaces, so an entry that was wrapped between two words is found
    // again as one run of text.
    for (char& c : text)
        if (c == '\n') c = ' ';
    // The expected entries are built from the same table the simulator's protocol code offers, so
    // a command added to the table but left out of the help fails here.
    for (const auto& c : sim::proto::kCommands) {
        char code[3];
        std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(c.code));
        // The entry stops after the number, without the closing bracket, because the first command
        // reads "(16 bytes)" and the later ones just "(2)". For Info the text searched for is "01
        // Info (16".
        const std::string entry =
            std::string(code) + " " + c.what + " (" + std::to_string(c.replyLength);
        EXPECT_NE(text.find(entry), std::string::npos) << entry;
    }
    // The loop above follows the table wherever it goes. This literal pins the wording, the order
    // and the lengths themselves, so changing a command means changing this text too.
    EXPECT_NE(
        text.find(
            "01 Info (16 bytes), 02 Restart (2), 06 write half of the configuration block (2), 07 read "
            "half (10), 0A Ports Status (8), 0B Get ADC Data (10), 0C Show selection or calibration (2), "
            "19 Get Values (11). Unknown commands get no reply."),
        std::string::npos)
        << p.Out();
}

struct BadCase {
    std::vector<std::string> args;
    const char* message;
};

TEST(SimProgramTest, BadCommandLinesExitWithTwo) {
    // Each message is only a part of what is expected on standard error. The cases mix both ways
    // of giving a value, "--late soon" and "--split=12x", and cover missing, malformed, out of
    // range, wrongly sized and conflicting arguments.
    const std::vector<BadCase> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--late"}, "--late needs a value"},
        {{"--late", "soon"}, "--late wants a whole number"},
        {{"--noise", "-3"}, "--noise wants a whole number"},
        {{"--split=12x"}, "--split wants a whole number"},
        {{"--values", "03 71 zz"}, "is not hexadecimal bytes"},
        {{"--values", "03 71 01"}, "--values wants 11 bytes (or 9), got 3"},
        {{"--config", "00"}, "--config wants 16 bytes, got 1"},
        {{"--info", "FAR-TOO-LONG-A-NAME"}, "at most 14 characters"},
        {{"--silent", "--short"}, "choose one misbehaviour"},
        {{"--count", "2"}, "--count applies to a misbehaviour"},
        {{"--silent=yes"}, "--silent takes no value"},
        {{"stray"}, "unknown option 'stray'"},
        {{"--t90", "-1"}, "--t90 wants a number from 0 to 3600, not '-1'"},
        {{"--gas-noise", "0,02"}, "--gas-noise wants a number"},
        {{"--zero-drift"}, "--zero-drift needs a value"},
        {{"--control="}, "--control needs a path"},
    };
    for (const auto& c : cases) {
        // Names the case by its first argument when a check fails; the full error text printed
        // below tells apart the cases that share an option.
        SCOPED_TRACE(c.args.front());
        Program p(c.args);
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(p.Wait(milliseconds(5000)), 2);
        EXPECT_NE(p.Err().find(c.message), std::string::npos) << p.Err();
        EXPECT_NE(p.Err().find("--help"), std::string::npos);
        // Other tests take the first line of standard output as the port's path, so a refused
        // command line must leave that stream empty and explain itself on standard error alone.
        EXPECT_TRUE(p.Out().empty()) << p.Out();
    }
}

TEST(SimProgramTest, ServesThroughItsLinkUntilTerminated) {
    TTempDir dir;
    const std::string link = dir.File("vorlane-port");
    Program p({"--link", link, "--values", "04 12 00 99 16 03 00 00 10", "--info", "SIM"});
    ASSERT_TRUE(p.Started());
    // The path is printed once the port can be used, so reading this line is also the wait for the
    // simulator to be up. The link is looked at only after it.
    const std::string path = p.ReadLine(milliseconds(5000));
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path << p.Err();
    char target[256] = {};
    // readlink does not end its result with a null byte. The zeroed buffer and the size less one
    // make sure that one follows.
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path);

    Client c(link);
    ASSERT_TRUE(c.IsOpen());
    ASSERT_TRUE(c.Send({0x19}));
    // The nine bytes given to --values, with the closing 0D 0A that the simulator adds to make the
    // reply of 11.
    const sim::Bytes values = {0x04, 0x12, 0x00, 0x99, 0x16, 0x03, 0x00, 0x00, 0x10, 0x0D, 0x0A};
    EXPECT_EQ(c.Read(11), values);
    ASSERT_TRUE(c.Send({0x01}));
    // The name is padded with spaces to 14 characters: 3 of SIM and 11 spaces, then CR LF, which
    // makes the 16 bytes read below.
    const std::string info = "SIM           \r\n";
    EXPECT_EQ(c.Read(16), sim::Bytes(info.begin(), info.end()));

    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
    // Send pads a short frame with zeros to 10 bytes, so the single 19 is logged with nine 00
    // after it. The log is searched after Wait, when the program has written all of it.
    EXPECT_NE(p.Err().find("19 00 00 00 00 00 00 00 00 00"), std::string::npos) << p.Err();
    // Any ending will do, end of file, error or hang-up, since which one the client sees depends
    // on how the terminal goes away. Open would mean that the wait ran out.
    EXPECT_NE(c.WaitEnd(milliseconds(2000)), LineEnd::Open);
    struct stat st;
    // lstat looks at the link itself. stat would follow it to the vanished port and fail even with
    // a dangling link left behind, which is just what this check must catch.
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link outlived the device";
}

TEST(SimProgramTest, PrintsEachFrameWithTheLineSpeedTheProgramSet) {
    Program p({"--show-speed"});
    ASSERT_TRUE(p.Started());
    const std::string path = p.ReadLine(milliseconds(5000));
    Client c(path);
    ASSERT_TRUE(c.IsOpen()) << path << p.Err();
    termios tio{};
    ASSERT_EQ(::tcgetattr(c.Fd(), &tio), 0);
    // This changes only the local structure; the tcsetattr after it puts the speed on the line.
    // Both come before the frame is sent, because the speed is reported with the frame.
    ASSERT_EQ(::cfsetspeed(&tio, B38400), 0);
    ASSERT_EQ(::tcsetattr(c.Fd(), TCSANOW, &tio), 0);
    ASSERT_TRUE(c.Send({0x0B}));
    // Waiting for the whole reply makes sure the frame was handled before the signal ends the
    // program; otherwise its log line could be missing.
    EXPECT_EQ(c.Read(10).size(), 10u);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
    EXPECT_NE(p.Err().find("frame 1: 0B 00 00 00 00 00 00 00 00 00 (38400 baud)\n"),
              std::string::npos)
        << p.Err();
}

TEST(SimProgramTest, ClosingItsTerminalStopsItCleanly) {
    TTempDir dir;
    const std::string link = dir.File("vorlane-port");
    Program p({"--link", link, "--quiet"});
    ASSERT_TRUE(p.Started());
    ASSERT_FALSE(p.ReadLine(milliseconds(5000)).empty()) << p.Err();
    // SIGHUP is what a program gets when its terminal closes. It must lead to the same orderly end
    // as SIGTERM, with exit code 0 and the link removed.
    p.Signal(SIGHUP);
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
    struct stat st;
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link outlived the device";
}

TEST(SimProgramTest, DeviceStateFromTheCommandLine) {
    // Bytes as several arguments, with separators, or as one run of digits.
    Program p({"--adc", "00", "01", "00", "02", "00", "03", "00", "04", "--ports",
               "01:02:03:04:05:06", "--config", "0x00112233445566778899AABBCCDDEEFF", "--short",
               "--count", "1", "--quiet"});
    ASSERT_TRUE(p.Started());
    const std::string path = p.ReadLine(milliseconds(5000));
    ASSERT_FALSE(path.empty()) << p.Err();
    Client c(path);
    ASSERT_TRUE(c.IsOpen());
    // The first reply is one byte short, the rest are whole.
    ASSERT_TRUE(c.Send({0x0B}));
    // The ninth byte is the last to come, so without the quiet time this read would sit out its
    // full two seconds. With it, the read ends 150 ms after the last byte. The byte cut off is the
    // final 0A.
    EXPECT_EQ(c.Read(10, milliseconds(2000), milliseconds(150)),
              (sim::Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x0D}));
    // --count 1 was used up by the reply above, so the same request now gets its tenth byte.
    ASSERT_TRUE(c.Send({0x0B}));
    EXPECT_EQ(c.Read(10), (sim::Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x0D, 0x0A}));
    ASSERT_TRUE(c.Send({0x0A}));
    EXPECT_EQ(c.Read(8), (sim::Bytes{1, 2, 3, 4, 5, 6, 0x0D, 0x0A}));
    ASSERT_TRUE(c.Send({0x07, 0x08}));
    // The second byte of the frame, 08, picks the upper half of the 16 configuration bytes: 88 to
    // FF, followed by 0D 0A.
    EXPECT_EQ(c.Read(10), (sim::Bytes{0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x0D, 0x0A}));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
    EXPECT_EQ(p.Err().find("frame "), std::string::npos) << "--quiet still printed frames";
}

TEST(SimProgramTest, HangsUpAfterNFramesAndComesBack) {
    TTempDir dir;
    const std::string link = dir.File("port");
    Program p({"--link", link, "--hangup-after", "1", "--reconnect", "200", "--quiet"});
    ASSERT_TRUE(p.Started());
    ASSERT_FALSE(p.ReadLine(milliseconds(5000)).empty()) << p.Err();
    {
        // The inner block closes this client before the link is opened again, so nothing holds on
        // to the old port while the new one is tested.
        Client c(link);
        ASSERT_TRUE(c.IsOpen());
        ASSERT_TRUE(c.Send({0x0B}));
        EXPECT_EQ(c.Read(10).size(), 10u);
        // The end of the line is awaited here so that the next printed path belongs to the port
        // that comes after the hang-up.
        EXPECT_NE(c.WaitEnd(milliseconds(3000)), LineEnd::Open);
    }
    // Back as a new port behind the same link.
    ASSERT_FALSE(p.ReadLine(milliseconds(5000)).empty()) << p.Err();
    // The link is resolved at the moment of opening. It is opened only after the second path has
    // been printed, so it leads to the new port and not to the one that hung up.
    Client again(link);
    ASSERT_TRUE(again.IsOpen());
    ASSERT_TRUE(again.Send({0x02}));
    EXPECT_EQ(again.Read(2), (sim::Bytes{0x0D, 0x0A}));
    // Ctrl+C at a terminal sends SIGINT, and this too must end the program with 0.
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
}

TEST(SimProgramTest, HangsUpRightAfterTheNthReply) {
    Program p({"--hangup-after", "2", "--quiet"});
    ASSERT_TRUE(p.Started());
    const std::string path = p.ReadLine(milliseconds(5000));
    ASSERT_FALSE(path.empty()) << p.Err();
    Client c(path);
    ASSERT_TRUE(c.IsOpen());
    // Frames back to back, each sent as soon as the reply before it came: two are answered,
    // the third is not.
    ASSERT_TRUE(c.Send({0x02}));
    EXPECT_EQ(c.Read(2), (sim::Bytes{0x0D, 0x0A}));
    ASSERT_TRUE(c.Send({0x02}));
    EXPECT_EQ(c.Read(2), (sim::Bytes{0x0D, 0x0A}));
    ASSERT_TRUE(c.Send({0x02}));
    // The read may meet the end of the line before its second is over. The client remembers that
    // end, and WaitEnd then returns it at once without polling.
    EXPECT_TRUE(c.Read(2, milliseconds(1000)).empty());
    EXPECT_NE(c.WaitEnd(milliseconds(3000)), LineEnd::Open);
    // No signal is sent: without --reconnect the program ends by itself after the hang-up, and
    // with 0.
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
}

TEST(SimProgramTest, StreamsAfterTheFirstReply) {
    Program p({"--stream", "5000", "--late", "0"});
    ASSERT_TRUE(p.Started());
    const std::string path = p.ReadLine(milliseconds(5000));
    ASSERT_FALSE(path.empty()) << p.Err();
    Client c(path);
    ASSERT_TRUE(c.IsOpen());
    ASSERT_TRUE(c.Send({0x0C, 0x08}));
    // Exactly the two bytes of the reply are taken, so that the first byte of the next read is the
    // first of the stream.
    EXPECT_EQ(c.Read(2), (sim::Bytes{0x0D, 0x0A}));
    sim::Bytes stream = c.Read(5000, milliseconds(5000));
    ASSERT_EQ(stream.size(), 5000u);
    // The stream counts upward and wraps after FF: byte 256 is 00 again, and the last one, 4999,
    // is 87. A lost or repeated byte shifts all that follow, and the check stops at the first
    // mismatch.
    for (std::size_t i = 0; i < stream.size(); ++i) ASSERT_EQ(stream[i], i & 0xFF) << i;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(milliseconds(5000)), 0);
}

// The gas of one device's reply.
double GasOf(const sim::Bytes& reply) {
    // A value that no reply can decode to, so a short or missing reply fails the comparison
    // instead of passing for a reading of 0.
    if (reply.size() != 11) return -1000;
    // Byte 2 holds the whole part, and the two halves of byte 3 the tenths and hundredths: 02 25
    // gives 2 + 0.2 + 0.05 = 2.25.
    const double v = reply[2] + (reply[3] >> 4) / 10.0 + (reply[3] & 0x0F) / 100.0;
    // Bit 10 (hex) of byte 8 is the sign. The values 04 12 00 99 16 03 00 00 10 used further up
    // would read as -0.99.
    return (reply[8] & 0x10) ? -v : v;
}

// Two simulators at once, each its own port and control file: a rack. Gas applied to one
// reaches that one only, while both run, and a calibration through one port changes that
// device alone.
TEST(SimProgramTest, TwoSimulatorsWithTheirOwnGasMakeARack) {
    TTempDir dir;
    // Held by pointer because a Client cannot be copied or moved.
    std::vector<std::unique_ptr<Program>> rack;
    std::vector<std::unique_ptr<Client>> ports;
    for (const char* name : {"a", "b"}) {
        // The readings below are taken right after a control file is written, with no waiting,
        // which relies on --t90 0 leaving no settling time.
        rack.push_back(std::make_unique<Program>(std::vector<std::string>{
            "--link", dir.File(std::string("port-") + name), "--control",
            dir.File(std::string("control-") + name), "--t90", "0", "--sensitivity", "90",
            "--quiet"}));
        ASSERT_TRUE(rack.back()->Started());
    }
    for (auto& p : rack) {
        const std::string path = p->ReadLine(milliseconds(5000));
        ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path << p->Err();
        ports.push_back(std::make_unique<Client>(path));
        ASSERT_TRUE(ports.back()->IsOpen());
    }
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a lambda returning a
    // double does not allow. If the send fails, the read still ends at its timeout.
    const auto read = [&](std::size_t i) {
        EXPECT_TRUE(ports[i]->Send({0x19}));
        return GasOf(ports[i]->Read(11));
    };
    EXPECT_DOUBLE_EQ(read(0), 0.0);
    EXPECT_DOUBLE_EQ(read(1), 0.0);
    dir.Write("control-a", "gas CH4 2.5\n");
    // 2.5 x 0.9 = 2.25. The control file is picked up while the program runs, without a restart.
    EXPECT_DOUBLE_EQ(read(0), 2.25);  // 90 % sensitive
    EXPECT_DOUBLE_EQ(read(1), 0.0);
    dir.Write("control-b", "gas CH4 1.0\n");
    ASSERT_TRUE(ports[0]->Send({0x0C, 0x40}));  // calibrate a in its gas
    EXPECT_EQ(ports[0]->Read(2), (sim::Bytes{0x0D, 0x0A}));
    // Calibrating in gas known to be 2.5 makes up for the lost sensitivity, so the reading rises
    // from 2.25 to 2.5.
    EXPECT_DOUBLE_EQ(read(0), 2.5);
    // Device b still shows 1.0 x 0.9 = 0.9: it has its own gas and was not touched by the
    // calibration of a.
    EXPECT_DOUBLE_EQ(read(1), 0.9);
    dir.Write("control-a", "gas off\n");
    EXPECT_DOUBLE_EQ(read(0), 0.0);
    EXPECT_DOUBLE_EQ(read(1), 0.9);
    for (auto& p : rack) {
        p->Signal(SIGTERM);
        EXPECT_EQ(p->Wait(milliseconds(5000)), 0);
    }
    EXPECT_NE(rack[0]->Err().find("vorlane-sim: gas on: 2.5 % CH4"), std::string::npos)
        << rack[0]->Err();
    EXPECT_NE(rack[0]->Err().find("vorlane-sim: calibrated in 2.5 % gas"), std::string::npos);
    EXPECT_NE(rack[0]->Err().find("vorlane-sim: gas off: clean air"), std::string::npos);
    // The log of b has to be free of the calibration as well, which would show a command that
    // reached both devices.
    EXPECT_EQ(rack[1]->Err().find("calibrated"), std::string::npos) << rack[1]->Err();
}

}  // namespace
