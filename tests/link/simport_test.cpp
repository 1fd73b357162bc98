// The serial port against the device simulator, named as a user names it, on both systems:
// on Linux the simulator runs in this process at the far end of a pseudo-terminal; on
// Windows (under Wine) scripts/wine-run starts it on the host and maps a COM port of the
// Wine prefix to its pty, named in VORLANE_TEST_PORT.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "link/devicelink.h"
#include "link/eventpump.h"
#include "link/serialport.h"
#include "shell/eventlog.h"
#include "tests/support/testsupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "sim/devicesim.h"
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long ElapsedMsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The simulated device and the name its port goes by.
class SimPort : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        const char* name = std::getenv("VORLANE_TEST_PORT");
        if (!name || !*name)
            GTEST_SKIP()
                << "no simulator: run through scripts/wine-run --sim (VORLANE_TEST_PORT unset)";
        portName_ = name;
#else
        sim_ = std::make_unique<sim::DeviceSim>();
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
        portName_ = sim_->SlavePath();
#endif
    }
    // Opened and set up as the link does it.
    void OpenAsTheLinkDoes(TSerialPort& port) {
        ASSERT_TRUE(port.Create(MapPortName(portName_))) << port.LastError();
        ASSERT_TRUE(port.GetState()) << port.LastError();
        ASSERT_TRUE(port.SetState(19200)) << port.LastError();
        port.SetDtr(true);
        port.SetRts(true);
        ASSERT_TRUE(port.GetTimeouts()) << port.LastError();
        ASSERT_TRUE(port.SetTimeouts(100, 1)) << port.LastError();
        ASSERT_TRUE(port.SetEventMask(true)) << port.LastError();
    }
    std::string portName_;
#ifndef _WIN32
    std::unique_ptr<sim::DeviceSim> sim_;
#endif
};

TEST(MapPortName, Table) {
    const struct {
        const char* name;
        const char* onLinux;
        const char* onWindows;
    } cases[] = {
        {"COM1", "/dev/ttyS0", "\\\\.\\COM1"},
        {"com3", "/dev/ttyS2", "\\\\.\\COM3"},
        {"COM5", "/dev/ttyS4", "\\\\.\\COM5"},
        {"Com10", "/dev/ttyS9", "\\\\.\\COM10"},
        {"\\\\.\\COM1", "/dev/ttyS0", "\\\\.\\COM1"},
        {"\\\\.\\com12", "/dev/ttyS11", "\\\\.\\COM12"},
        {"COM01", "/dev/ttyS0", "\\\\.\\COM1"},
        // Not the COM form: used exactly as written, case and all.
        {"COM0", "COM0", "COM0"},
        {"COM", "COM", "COM"},
        {"COM1x", "COM1x", "COM1x"},
        {"COM-1", "COM-1", "COM-1"},
        {"COM99999999999", "COM99999999999", "COM99999999999"},
        {"\\\\.\\", "\\\\.\\", "\\\\.\\"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-Gas_Sensor-if00", "/dev/serial/by-id/usb-Gas_Sensor-if00",
         "/dev/serial/by-id/usb-Gas_Sensor-if00"},
        {"/tmp/Vorlane/COM1", "/tmp/Vorlane/COM1", "/tmp/Vorlane/COM1"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"", "", ""},
    };
#ifdef _WIN32
    for (const auto& c : cases) EXPECT_EQ(MapPortName(c.name), c.onWindows) << c.name;
#else
    for (const auto& c : cases) EXPECT_EQ(MapPortName(c.name), c.onLinux) << c.name;
#endif
}

TEST_F(SimPort, GetValuesExchange) {
    TSerialPort port;
    OpenAsTheLinkDoes(port);
    int waiting = -1;
    ASSERT_TRUE(port.BytesWaiting(waiting)) << port.LastError();
    EXPECT_EQ(waiting, 0);

    const TBytes frame = PadFrame(FrameGetValues());
    ASSERT_EQ(frame.size(), 10u);
    ASSERT_TRUE(port.Write(frame.data(), frame.size())) << port.LastError();
    // The reply's 11 bytes, counted by the port query before they are read.
    EXPECT_TRUE(
        WaitUntil([&] { return port.BytesWaiting(waiting) && waiting >= ReplyGetValues; }, 3000ms))
        << waiting;
    EXPECT_EQ(waiting, ReplyGetValues);
    std::uint8_t buf[64];
    std::size_t got = 0;
    ASSERT_TRUE(port.Read(buf, sizeof buf, got)) << port.LastError();
    ASSERT_EQ(got, static_cast<std::size_t>(ReplyGetValues));
    EXPECT_EQ(buf[9], 0x0D);
    EXPECT_EQ(buf[10], 0x0A);
    TValues values;
    EXPECT_TRUE(DecodeValues(buf, got, values));
    ASSERT_TRUE(port.BytesWaiting(waiting));
    EXPECT_EQ(waiting, 0);
    EXPECT_TRUE(port.Close()) << port.LastError();
    EXPECT_FALSE(port.IsOpen());
}

// Another program left the line with software flow control on (XON/XOFF). The device's
// replies hold 0x11 and 0x13 as data (the Get Values example's fifth byte is 0x11): opened
// as the link opens it, the port must pass them on, not swallow them as flow control.
TEST_F(SimPort, XonXoffLeftOnByAnotherProgramSwallowsNoReplyByte) {
    const std::string path = MapPortName(portName_);
#ifdef _WIN32
    HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(::GetCommState(other, &dcb));
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    ASSERT_TRUE(::SetCommState(other, &dcb));
    ::CloseHandle(other);
#else
    const int other = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(other, &tio), 0);
    tio.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(::tcsetattr(other, TCSANOW, &tio), 0);
    ::close(other);
#endif
    TSerialPort port;
    OpenAsTheLinkDoes(port);
    const TBytes frame = PadFrame(FrameGetValues());
    ASSERT_TRUE(port.Write(frame.data(), frame.size())) << port.LastError();
    std::vector<std::uint8_t> reply;
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::uint8_t buf[64];
            std::size_t got = 0;
            if (port.Read(buf, sizeof buf, got)) reply.insert(reply.end(), buf, buf + got);
            return reply.size() >= static_cast<std::size_t>(ReplyGetValues);
        },
        3000ms));
    EXPECT_EQ(reply, (std::vector<std::uint8_t>{0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08,
                                                0x08, 0x0D, 0x0A}));
}

// Nothing comes: the read ends by the total time-out, 1 ms a byte asked.
TEST_F(SimPort, QuietLineReadEndsByTheTotalTimeOut) {
    TSerialPort port;
    OpenAsTheLinkDoes(port);
    std::uint8_t buf[200];
    std::size_t got = 99;
    const auto start = Clock::now();
    ASSERT_TRUE(port.Read(buf, sizeof buf, got)) << port.LastError();
    EXPECT_EQ(got, 0u);
    EXPECT_LT(ElapsedMsSince(start), 1500);
    // A wait for bytes on the quiet line runs its whole time and says so.
    const auto waitStart = Clock::now();
    EXPECT_FALSE(port.WaitReadable(150));
    EXPECT_GE(ElapsedMsSince(waitStart), 150);
}

// The device allows one conversation at a time: a second open of the port is refused at
// the creation step, and the first keeps working.
TEST_F(SimPort, SecondOpenIsRefused) {
#ifdef _WIN32
    // Windows refuses a shared COM port (ERROR_ACCESS_DENIED); Wine opens a device as often
    // as asked.
    if (::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        GTEST_SKIP()
            << "Windows only, not under Wine: Wine does not refuse a second open of a port";
#endif
    TSerialPort first;
    OpenAsTheLinkDoes(first);
    TSerialPort second;
    EXPECT_FALSE(second.Create(MapPortName(portName_)));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(second.LastError().empty());
    const TBytes frame = PadFrame(FrameGetValues());
    ASSERT_TRUE(first.Write(frame.data(), frame.size())) << first.LastError();
    int waiting = 0;
    EXPECT_TRUE(WaitUntil([&] { return first.BytesWaiting(waiting) && waiting >= ReplyGetValues; },
                          3000ms));
}

// The whole link over the port, with the plain event pump vorlane-cli uses: the reader, its
// hand-over and the exchange, the log's lines in order.
TEST_F(SimPort, TheLinkExchangesAndLogsThroughThePlainPump) {
    TTempDir dir;
    TRecordingOperator op;
    TEventLog log(dir.File("vorlane.log"), op);
    TPlainEventPump pump;
    const std::string name = portName_;
    TDeviceLink link(pump, log, op, [name] { return TPortSettings{name, 19200}; });
    ASSERT_TRUE(link.OpenPort()) << (op.boxes.empty() ? "" : op.boxes[0].text);
    link.SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(link.RxCount(), ReplyGetValues);
    link.SendCmd(FrameInfo(), ReplyInfo, TRxShowMode::Text);
    EXPECT_EQ(link.RxCount(), ReplyInfo);
    link.Shutdown();
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_EQ(op.beeps, 0);
    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadFileText(dir.File("vorlane.log")))) {
        ASSERT_TRUE(MatchesShape(line.substr(0, kStampShape.size()), kStampShape)) << line;
        std::string m = line.substr(kStampShape.size());
        if (!m.empty() && m.back() == '\r') m.pop_back();
        messages.push_back(m);
    }
    // Each reply's line before the next frame's, the info as text.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], "COM port opened");
    EXPECT_EQ(messages[1], "S: 10B");
    EXPECT_EQ(messages[2].rfind("R: ", 0), 0u) << messages[2];
    EXPECT_EQ(messages[3], "S: 10B");
    EXPECT_EQ(messages[4].rfind("R: ", 0), 0u) << messages[4];
    EXPECT_EQ(messages[2].size(), 3u + 3u * ReplyGetValues) << messages[2];  // "XX " a byte
}

// A port that does not exist fails at the creation with the system's own text, and every
// later call fails without touching anything.
TEST(SerialPortNames, MissingPortFailsAtCreateWithTheSystemsText) {
    TSerialPort port;
#ifdef _WIN32
    const std::string name = MapPortName("COM98");
#else
    const std::string name = "/dev/vorlane-no-such-port";
#endif
    EXPECT_FALSE(port.Create(name));
    const std::string text = port.LastError();
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.rfind("Error ", 0), 0u) << "a text, not a number: " << text;
    EXPECT_NE(port.LastSystemError(), 0);
    EXPECT_FALSE(port.GetState());
    EXPECT_FALSE(port.Close());
    int waiting = 0;
    EXPECT_FALSE(port.BytesWaiting(waiting));
}

}  // namespace
