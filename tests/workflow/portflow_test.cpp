// The port change: a port and speed as typed, checked, saved beside the other settings, and
// the open port opened again on them.
#include "workflow/portflow.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "device/protocol.h"
#include "link/devicelink.h"
#include "link/eventpump.h"
#include "shell/eventlog.h"
#include "sim/devicesim.h"
#include "tests/support/testsupport.h"

namespace {

TEST(PortEntry, IsCheckedBeforeAnythingIsWritten) {
    struct Case {
        const char* port;
        const char* baud;
        const char* problem;  // empty: taken
        const char* takenPort;
        int takenBaud;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "19200", "", "/dev/ttyUSB0", 19200},
        {"  COM3 ", " 57600 ", "", "COM3", 57600},
        {"", "19200", "Choose a port from the list, or type its path.", "", 0},
        {"/dev/tty\nUSB0", "19200", "A port path cannot hold a line break.", "", 0},
        {"/dev/ttyUSB0", "fast",
         "The speed must be a whole number of bits per second, such as 19200.", "", 0},
        {"/dev/ttyUSB0", "-9600",
         "The speed must be a whole number of bits per second, such as 19200.", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.baud);
        TPortSettings out{"unchanged", 1};
        EXPECT_EQ(CheckPortEntry(c.port, c.baud, out), c.problem);
        if (*c.problem) {
            EXPECT_EQ(out.port, "unchanged");
        } else {
            EXPECT_EQ(out.port, c.takenPort);
            EXPECT_EQ(out.baud, c.takenBaud);
        }
    }
}

TEST(PortChange, SavedSettingsReopenAnOpenPortOnTheNewDevice) {
    TTempDir dir;
    sim::DeviceSim a, b;
    ASSERT_TRUE(a.Start()) << a.Error();
    ASSERT_TRUE(b.Start()) << b.Error();
    const std::string ini = dir.File("vorlane.ini");
    dir.Write("vorlane.ini", "[init]\nport=" + a.SlavePath() + "\nAutoOpen=0\n");
    TRecordingOperator op;
    TEventLog log(dir.File("vorlane.log"), op);
    TPlainEventPump pump;
    TDeviceLink link(pump, log, op, SettingsFileAt(ini));

    // Closed, it stays closed: the next open takes the new port.
    std::string error;
    ASSERT_TRUE(SavePortSettings(ini, {b.SlavePath(), 38400}, error)) << error;
    ReopenOnNewPort(link);
    EXPECT_FALSE(link.PortOpen());
    EXPECT_EQ(ReadFileText(ini), "[init]\nport=" + b.SlavePath() + "\nAutoOpen=0\nbaud=38400\n");

    // Open, it is opened again on the new port.
    ASSERT_TRUE(SavePortSettings(ini, {a.SlavePath(), 19200}, error)) << error;
    ASSERT_TRUE(link.OpenPort());
    ASSERT_TRUE(SavePortSettings(ini, {b.SlavePath(), 19200}, error)) << error;
    ReopenOnNewPort(link);
    EXPECT_TRUE(link.PortOpen());
    link.SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(link.RxCount(), ReplyGetValues);
    EXPECT_EQ(b.Frames().size(), 1u);
    EXPECT_TRUE(a.Frames().empty());

    // A settings file that cannot be written says why and changes nothing.
    ASSERT_EQ(::mkdir(dir.File("folder.ini").c_str(), 0755), 0);
    EXPECT_FALSE(SavePortSettings(dir.File("folder.ini"), {"COM1", 19200}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(op.boxes.empty());
}

}  // namespace
