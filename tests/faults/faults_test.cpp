// The fault matrix: one row per fault, each run against the real main window and the
// simulator. For every row: what the operator sees, what the log file holds, that the
// program neither hangs nor spins afterwards, and that the next normal command works.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/configdialog.h"
#include "link/serialport.h"
#include "tests/ui/uitest.h"

using namespace uitest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds the whole process uses over `span` of serving events with nothing to do.
double IdleCpu(std::chrono::milliseconds span) {
    const double c0 = CpuSeconds();
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(20ms);
    }
    return CpuSeconds() - c0;
}

// The last n bytes of a file.
std::string FileTail(const std::string& path, std::size_t n) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(f.tellg(), 0));
    if (!f || size < n) return {};
    f.seekg(static_cast<std::streamoff>(size - n));
    std::string tail(n, '\0');
    f.read(tail.data(), static_cast<std::streamsize>(n));
    return tail;
}

// Rewrites the settings file and makes a fresh window, as a technician restarting would.
void Restart(Rig& r, const std::string& ini) {
    r.w.reset();
    r.dir.Write("vorlane.ini", ini);
    r.NewWindow();
}

struct FaultRow {
    const char* name;
    // Makes the fault happen, as the operator meets it.
    std::function<void(Rig&)> fault;
    // What the operator saw and what the log file holds.
    std::function<void(Rig&, const std::vector<std::string>& newFileLines)> check;
    // Puts things right again where the fault outlives the command (a device unplugged).
    std::function<void(Rig&)> recover = nullptr;
    std::chrono::milliseconds bound = 6000ms;  // the fault's own part may take this long
};

const Bytes kNoise = {0xFF, 0x00, 0x13, 0x11, 0x7F, 0x80};

std::vector<FaultRow> Rows() {
    std::vector<FaultRow> rows;
    rows.push_back({"device silent",
                    [](Rig& r) {
                        r.sim.SetBehaviour({sim::Mode::Silent, 300ms, 16, 1});
                        r.w->findChild<QAction*>("getvalues1")->trigger();
                    },
                    [](Rig& r, const auto& file) {
                        EXPECT_EQ(r.Label("pwr"), "??? V");
                        EXPECT_TRUE(Contains(file, "Receive error!"));
                        EXPECT_EQ(r.op.beeps, 1);
                        EXPECT_TRUE(r.op.boxes.empty());
                    }});
    rows.push_back({"short reply",
                    [](Rig& r) {
                        r.sim.SetBehaviour({sim::Mode::Short, 300ms, 16, 1});
                        r.w->findChild<QAction*>("getvalues1")->trigger();
                    },
                    [](Rig& r, const auto& file) {
                        EXPECT_EQ(r.Label("gc"), "??? %");
                        EXPECT_TRUE(Contains(file, "Receive error!"));
                        EXPECT_TRUE(Contains(file, "R: 03 71 01 25 11 05 00 08 08 0D "));
                    }});
    rows.push_back({"long reply",
                    [](Rig& r) {
                        r.sim.SetBehaviour({sim::Mode::Long, 300ms, 16, 1});
                        r.w->findChild<QAction*>("getvalues1")->trigger();
                    },
                    [](Rig& r, const auto& file) {
                        EXPECT_EQ(r.Label("temp"), "??? \u00B0C");
                        EXPECT_FALSE(Contains(file, "Receive error!"));
                        EXPECT_EQ(r.op.beeps, 0);
                    }});
    rows.push_back({"noise between replies",
                    [](Rig& r) {
                        r.w->findChild<QAction*>("getvalues1")->trigger();
                        r.sim.SendRaw(kNoise);
                        ASSERT_TRUE(
                            WaitUntil([&] { return Contains(r.View(), "R: FF 00 13 11 7F 80"); }));
                        r.w->findChild<QAction*>("Portsstatus1")->trigger();
                    },
                    [](Rig& r, const auto& file) {
                        // Noise before a send is emptied with the buffer: the next reply counts.
                        EXPECT_TRUE(Contains(file, "R: FF 00 13 11 7F 80 "));
                        EXPECT_TRUE(Contains(file, "Port C: 10000001"));
                        EXPECT_EQ(r.op.beeps, 0);
                    }});
    rows.push_back({"noise inside a reply",
                    [](Rig& r) {
                        r.sim.SetBehaviour({sim::Mode::Noise, 300ms, 5, 1});
                        r.w->findChild<QAction*>("getvalues1")->trigger();
                    },
                    [](Rig& r, const auto&) {
                        EXPECT_EQ(r.Label("pwr"), "??? V");  // 16 bytes are not a reading
                        EXPECT_EQ(r.w->Link().RxCount(), 16);
                    }});
    rows.push_back({"a 1 MB burst",
                    [](Rig& r) {
                        r.w->findChild<QAction*>("Open1")->trigger();
                        r.sim.Stream(1 << 20);
                        ASSERT_TRUE(
                            WaitUntil([&] { return r.sim.StreamedSoFar() >= (1u << 20); }, 60s));
                        // The burst's last byte is FF: wait until the log file ends with it and
                        // has stopped growing (a chunk in the middle may end with FF too).
                        std::uintmax_t size = 0;
                        auto lastGrowth = Clock::now();
                        ASSERT_TRUE(WaitUntil(
                            [&] {
                                const auto now = std::filesystem::file_size(r.LogFile());
                                if (now != size) {
                                    size = now;
                                    lastGrowth = Clock::now();
                                }
                                return FileTail(r.LogFile(), 5) == "FF \r\n" &&
                                       Clock::now() - lastGrowth > 400ms;
                            },
                            20s));
                    },
                    [](Rig& r, const auto& file) {
                        EXPECT_TRUE(Contains(file, "R: Buffer full"));
                        EXPECT_LE(r.w->Link().RxCount(), 10000);
                        EXPECT_TRUE(r.op.boxes.empty());
                    },
                    nullptr, 60000ms});
    rows.push_back(
        {"hang-up mid-exchange, device back later",
         [](Rig& r) {
             r.sim.SetBehaviour({sim::Mode::HangUp, 300ms, 16, 1});
             r.w->findChild<QAction*>("getvalues1")->trigger();
             // The line is down: the dead port is let go of and opened afresh,
             // which fails as a missing port does.
             r.w->findChild<QAction*>("getvalues1")->trigger();
         },
         [](Rig& r, const auto& file) {
             EXPECT_EQ(r.Label("pwr"), "??? V");
             EXPECT_TRUE(Contains(file, "Receive error!"));
             EXPECT_EQ(
                 r.op.Errors(),
                 (std::vector<std::string>{
                     "CreateFile INVALID_HANDLE_VALUE\rNo such file or directory\r" + r.Link(),
                     "Bad file descriptor"}));
             EXPECT_TRUE(Contains(file, "COM port closed"));
             // The frame that had no port to go to is not logged as sent.
             ASSERT_GE(file.size(), 2u);
             EXPECT_EQ(file[file.size() - 2], "S: 10B");
             EXPECT_EQ(file.back(), "Bad file descriptor");
             EXPECT_FALSE(r.w->Link().PortOpen());
         },
         // The device is back: the next command opens the port by itself.
         [](Rig& r) { ASSERT_TRUE(r.sim.Start(r.Link())) << r.sim.Error(); }});
    rows.push_back({"unplugged and back between two commands",
                    [](Rig& r) {
                        r.sim.Stop();
                        ASSERT_TRUE(r.sim.Start(r.Link())) << r.sim.Error();
                        // Nothing under way: the dead handle goes as soon as the line is seen gone.
                        ASSERT_TRUE(WaitUntil([&] { return !r.w->Link().PortOpen(); }));
                        r.w->findChild<QAction*>("getvalues1")->trigger();
                    },
                    [](Rig& r, const auto& file) {
                        // The first command after the replug works.
                        EXPECT_EQ(r.Label("pwr"), "3.71V");
                        EXPECT_TRUE(r.op.boxes.empty());
                        EXPECT_EQ(r.op.beeps, 0);
                        ASSERT_EQ(file.size(), 4u);
                        EXPECT_EQ(file[0], "COM port closed");
                        EXPECT_EQ(file[1], "COM port opened");
                        EXPECT_EQ(file[2], "S: 10B");
                        EXPECT_EQ(file[3], "R: 03 71 01 25 11 05 00 08 08 0D 0A ");
                    }});
    rows.push_back(
        {"a command with the port missing",
         [](Rig& r) {
             r.w->findChild<QAction*>("Close1")->trigger();
             r.NewFileLines();
             r.dir.Write("vorlane.ini", "[init]\nport=" + r.dir.File("no-such-tty") + "\n");
             r.w->findChild<QAction*>("getvalues1")->trigger();
         },
         [](Rig& r, const auto& file) {
             // The failure table's two boxes; the log does not read as if the
             // frame had gone out.
             EXPECT_EQ(r.op.Errors(),
                       (std::vector<std::string>{
                           "CreateFile INVALID_HANDLE_VALUE\rNo such file or directory\r" +
                               r.dir.File("no-such-tty"),
                           "Bad file descriptor"}));
             EXPECT_EQ(file, (std::vector<std::string>{"S: 10B", "Bad file descriptor"}));
             EXPECT_EQ(r.op.beeps, 0);
         },
         [](Rig& r) {
             r.dir.Write("vorlane.ini", "[init]\nport=" + r.Link() + "\nAutoOpen=0\n");
         }});
    rows.push_back({"port missing",
                    [](Rig& r) {
                        r.dir.Write("vorlane.ini",
                                    "[init]\nport=" + r.dir.File("no-such-tty") + "\nAutoOpen=0\n");
                        r.w->findChild<QAction*>("Open1")->trigger();
                    },
                    [](Rig& r, const auto& file) {
                        ASSERT_EQ(r.op.boxes.size(), 1u);
                        EXPECT_EQ(r.op.boxes[0].text,
                                  "CreateFile INVALID_HANDLE_VALUE\rNo such file or directory\r" +
                                      r.dir.File("no-such-tty"));
                        EXPECT_FALSE(r.w->Link().PortOpen());
                        EXPECT_FALSE(Contains(file, "COM port opened"));
                    },
                    [](Rig& r) {
                        r.dir.Write("vorlane.ini", "[init]\nport=" + r.Link() + "\nAutoOpen=0\n");
                    }});
    rows.push_back({"port held by another program",
                    [](Rig& r) {
                        r.w->findChild<QAction*>("Close1")->trigger();
                        static TSerialPort other;
                        ASSERT_TRUE(other.Create(r.Link())) << other.LastError();
                        r.w->findChild<QAction*>("Open1")->trigger();
                        other.Close();
                    },
                    [](Rig& r, const auto&) {
                        ASSERT_EQ(r.op.boxes.size(), 1u);
                        EXPECT_EQ(r.op.boxes[0].text,
                                  "CreateFile INVALID_HANDLE_VALUE\rDevice or resource busy\r" +
                                      r.Link());
                        EXPECT_FALSE(r.w->Link().PortOpen());
                    }});
    rows.push_back({"log file cannot be written",
                    [](Rig& r) {
                        // A folder where the log file should be: every open of it fails.
                        std::filesystem::remove(r.LogFile());
                        std::filesystem::create_directory(r.LogFile());
                        r.w->findChild<QAction*>("getvalues1")->trigger();
                    },
                    [](Rig& r, const auto&) {
                        EXPECT_EQ(r.Label("pwr"), "3.71V");
                        EXPECT_TRUE(Contains(r.View(), "S: 10B"));
                        EXPECT_TRUE(r.op.boxes.empty());
                        // Each line lost is a beep: the "S:" line and the reply's "R:" line.
                        EXPECT_EQ(r.op.beeps, 2);
                    },
                    [](Rig& r) { std::filesystem::remove(r.LogFile()); }});
    rows.push_back({"baud rate out of range",
                    [](Rig& r) {
                        r.dir.Write("vorlane.ini", "[init]\nport=" + r.Link() + "\nbaud=-5\n");
                        r.w->findChild<QAction*>("Open1")->trigger();
                    },
                    [](Rig& r, const auto&) {
                        ASSERT_EQ(r.op.boxes.size(), 1u);
                        EXPECT_EQ(r.op.boxes[0].text.rfind("ComHandle SetCommState ", 0), 0u)
                            << r.op.boxes[0].text;
                        EXPECT_FALSE(r.w->Link().PortOpen());
                    },
                    [](Rig& r) {
                        r.dir.Write("vorlane.ini", "[init]\nport=" + r.Link() + "\nAutoOpen=0\n");
                    }});
    rows.push_back({"dialog given non-numbers, huge and negative numbers",
                    [](Rig& r) {
                        // Fill the dialog as soon as it is up (the two reads come first).
                        QTimer poll;
                        QObject::connect(&poll, &QTimer::timeout, [&] {
                            auto* dlg = qobject_cast<TConfigDialog*>(QApplication::activeModalWidget());
                            if (!dlg) return;
                            poll.stop();
                            dlg->findChild<QLineEdit*>("zgo")->setText("abc");
                            dlg->findChild<QLineEdit*>("lbo")->setText("99999999999999");
                            dlg->findChild<QLineEdit*>("ht")->setText("-5");
                            dlg->findChild<QLineEdit*>("lm19")->setText("-70000");
                            dlg->findChild<QLineEdit*>("batdiv")->setText("\x01\x02");
                            dlg->findChild<QLineEdit*>("tempdiv")->setText(QString(5000, '9'));
                            dlg->findChild<QPushButton*>("BitBtn1")->click();
                        });
                        poll.start(20);
                        r.w->findChild<QAction*>("Setconfig1")->trigger();
                    },
                    [](Rig& r, const auto&) {
                        const auto b = r.sim.Config();
                        EXPECT_EQ(b[0], 0);
                        EXPECT_EQ(b[1], 0);
                        EXPECT_EQ(b[2], 0xFB);  // -5 cut to 8 bits
                        EXPECT_EQ(b[3], 0);     // too big for 32 bits: not a number
                        EXPECT_EQ(b[5], 0xEE);  // -70000 = ...EE90 in 16 bits
                        EXPECT_EQ(b[6], 0x90);
                        EXPECT_EQ(b[7], 0);
                        EXPECT_EQ(b[8], 0);
                        EXPECT_EQ(b[14], 140);
                        EXPECT_TRUE(r.op.boxes.empty());
                    }});
    return rows;
}

// The row's name as a test name: letters and digits, the rest as '_'.
std::string RowTestName(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name = Rows()[info.param].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// One test per row, so that the rows run side by side and each shows by name.
class FaultRowTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultRowTest, EachFaultIsReportedContainedAndRecovered) {
    const FaultRow row = Rows()[GetParam()];
    SCOPED_TRACE(row.name);
    Rig r;
    r.w->findChild<QAction*>("getvalues1")->trigger();
    ASSERT_EQ(r.Label("pwr"), "3.71V");
    r.op = TRecordingOperator();
    r.NewFileLines();

    const auto t0 = Clock::now();
    row.fault(r);
    EXPECT_LT(Clock::now() - t0, row.bound) << "took too long";
    row.check(r, r.NewFileLines());

    // Neither hung nor spinning: half a second of idle costs little CPU.
    EXPECT_LT(IdleCpu(500ms), 0.15);

    if (row.recover) row.recover(r);
    r.op = TRecordingOperator();
    r.sim.SetBehaviour({});
    r.w->findChild<QAction*>("getvalues1")->trigger();
    EXPECT_EQ(r.Label("pwr"), "3.71V") << "the next command after the fault";
    EXPECT_TRUE(r.op.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, FaultRowTest, ::testing::Range<std::size_t>(0, Rows().size()),
                         RowTestName);

// Settings files that are not what they should be: the program starts with the defaults
// for what it cannot read and works.
TEST(FaultMatrix, SettingsFilesThatAreNotRight) {
    std::string binary;
    for (int i = 0; i < 2048; ++i) binary += static_cast<char>((i * 131) & 0xFF);
    struct Case {
        const char* name;
        std::string extra;  // after the port line
        int logLines;
        int timer;
    };
    const Case cases[] = {
        {"malformed", "[init\nLogLines==5\n=\n[]\nTimer\n", 100, 60},
        {"binary", binary, 100, 60},
        {"1 MB long", std::string(1 << 20, 'x') + "\n", 100, 60},
        {"out of range", "LogLines=-7\nTimer=99999999999\nAutoOpen=12\nSaveLog=-1\n", -7, 60},
        {"tiny timer", "Timer=$FFFFFFFF\nEnableTimer=0x\n", 100, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        Restart(r, "[init]\nport=" + r.Link() + "\nAutoOpen=0\n" + c.extra);
        EXPECT_EQ(r.w->Log().LogLines, c.logLines);
        EXPECT_EQ(r.w->Session().TimerPeriod(), c.timer);
        r.w->findChild<QAction*>("getvalues1")->trigger();
        EXPECT_EQ(r.Label("pwr"), "3.71V");
        EXPECT_TRUE(r.op.boxes.empty());
    }
    // An empty file: every default, so the port is \\.\COM1 = /dev/ttyS0, which is not ours.
    Rig r;
    r.dir.Write("vorlane.ini", "");
    r.NewWindow();
    EXPECT_TRUE(r.w->Session().AutoOpen());
    EXPECT_EQ(r.w->Log().LogLines, 100);
    EXPECT_EQ(r.w->Session().TimerPeriod(), 60);
}

// The window closed while the device streams and while a command waits: it closes within
// a bound, and a new window then works with the same device.
TEST(FaultMatrix, ClosingNeverHangs) {
    {
        Rig r;
        r.w->findChild<QAction*>("Open1")->trigger();
        r.sim.Stream(50u << 20);
        ASSERT_TRUE(WaitUntil([&] { return r.sim.StreamedSoFar() > 100000; }, 10s));
        const auto t0 = Clock::now();
        r.w->close();
        r.w.reset();
        EXPECT_LT(Clock::now() - t0, 3s) << "closing during a stream";
    }
    {
        Rig r;
        r.sim.SetBehaviour({sim::Mode::Silent});
        bool closed = false;
        QTimer::singleShot(300, [&] {
            r.w->close();
            closed = true;
        });
        const auto t0 = Clock::now();
        r.w->findChild<QAction*>("getvalues1")->trigger();  // the window closes inside the wait
        EXPECT_TRUE(closed);
        r.w.reset();
        EXPECT_LT(Clock::now() - t0, 4s) << "closing during a wait";
        r.sim.SetBehaviour({});
        r.w = std::make_unique<TMainWindow>(r.Names(), r.op);
        r.w->findChild<QAction*>("getvalues1")->trigger();
        EXPECT_EQ(r.Label("pwr"), "3.71V");
    }
}

// The window closed while a command waits for a silent device: the wait ends at once, the
// port is let go of at the close itself (a program started again may have it at once), and
// nothing more is logged, beeped or shown for the abandoned command.
TEST(FaultMatrix, ClosingDuringAWaitEndsItAtOnce) {
    struct Command {
        const char* name;
        const char* item;  // the menu item's object name
    };
    const Command commands[] = {{"Get Values", "getvalues1"},
                                {"ReStart", "Restart1"},
                                {"Ports Status", "Portsstatus1"},
                                {"Configuration", "Setconfig1"}};
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.w->show();
        r.w->findChild<QAction*>("Open1")->trigger();
        r.sim.SetBehaviour({sim::Mode::Silent});
        r.op = TRecordingOperator();  // answers Yes to "Are you sure?"
        r.NewFileLines();
        Clock::time_point closedAt{};
        bool portFree = false;
        QTimer::singleShot(300, [&] {
            closedAt = Clock::now();
            r.w->close();
            TSerialPort other;
            portFree = other.Create(r.Link());
        });
        r.w->findChild<QAction*>(c.item)->trigger();
        const auto returned = Clock::now() - closedAt;
        r.w.reset();
        const auto destroyed = Clock::now() - closedAt;
        ASSERT_NE(closedAt, Clock::time_point{}) << "the close never came";
        EXPECT_TRUE(portFree) << "the port was still held after the close";
        // Before, the wait ran its full two seconds: 1.7 s here.
        EXPECT_LT(returned, 500ms);
        EXPECT_LT(destroyed, 1000ms);
        EXPECT_EQ(r.NewFileLines(), std::vector<std::string>{"S: 10B"});
        EXPECT_EQ(r.op.beeps, 0);
        EXPECT_EQ(r.op.boxes.size(), std::string(c.name) == "ReStart" ? 1u : 0u);  // the question
    }
}

// The window closed while the configuration is being written (the device does not answer
// the write): the wait ends at once, and no "Write error!" nor any other box follows for the
// write the close abandoned.
TEST(FaultMatrix, ClosingDuringTheConfigurationWriteShowsNoBox) {
    Rig r;
    r.w->show();
    r.w->findChild<QAction*>("Open1")->trigger();
    r.NewFileLines();
    Clock::time_point closedAt{};
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<TConfigDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        watch.stop();
        r.sim.SetBehaviour({sim::Mode::Silent});  // the block was read; the write goes unanswered
        QTimer::singleShot(300, [&] {
            closedAt = Clock::now();
            r.w->close();
        });
        dlg->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
    });
    watch.start();
    r.w->findChild<QAction*>("Setconfig1")->trigger();
    const auto returned = Clock::now() - closedAt;
    watch.stop();
    ASSERT_NE(closedAt, Clock::time_point{}) << "the close never came";
    EXPECT_LT(returned, 500ms);
    for (const auto& b : r.op.boxes)
        ADD_FAILURE() << "a box after the close: " << b.kind << " " << b.text;
    EXPECT_EQ(r.op.beeps, 0);
    // Both halves read, the first write sent; nothing after it.
    const auto lines = r.NewFileLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "S: 10B");
    EXPECT_EQ(Count(lines, "S: 10B"), 3);
    r.w.reset();
}

// A port the operator has no right to: the open is refused with the system's text. Root
// opens any port, so the check runs as an unprivileged user in a child process.
TEST(FaultMatrix, PortWithoutPermission) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody'";
    Rig r;
    const std::string slave = r.sim.SlavePath();
    ASSERT_EQ(::chmod(slave.c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
        TSerialPort port;
        const bool opened = port.Create(slave);
        const std::string text = opened ? "opened" : port.LastError();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(opened ? 1 : 0);
    }
    ::close(fds[1]);
    char buf[256] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "could not switch to user nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "Permission denied");
    // The program itself (root here) still opens it and works.
    r.w->findChild<QAction*>("getvalues1")->trigger();
    EXPECT_EQ(r.Label("pwr"), "3.71V");
}

}  // namespace
