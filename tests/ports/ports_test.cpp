// The serial port listing on this machine (with a /dev/serial/by-id stand-in naming the
// simulator's pseudo-terminal), the Port dialog against two simulators, and the message for
// a port the user may not open.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/mainwindow.h"
#include "app/portdialog.h"
#include "device/protocol.h"
#include "link/devicelink.h"
#include "link/portaccess.h"
#include "portlist/portlist.h"
#include "qtloop/qteventpump.h"
#include "shell/eventlog.h"
#include "shell/helpers.h"
#include "shell/placement.h"
#include "sim/devicesim.h"
#include "tests/support/testsupport.h"
#include "workflow/portflow.h"

namespace {

// The Port dialog's controls, by their object names.
template <class T>
T* Control(QWidget& d, const char* name) {
    T* c = d.findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}
QLineEdit* Path(QWidget& d) { return Control<QLineEdit>(d, "path"); }
QComboBox* Baud(QWidget& d) { return Control<QComboBox>(d, "baud"); }
QTreeWidget* Ports(QWidget& d) { return Control<QTreeWidget>(d, "ports"); }
QLabel* Files(QWidget& d) { return Control<QLabel>(d, "files"); }

const char* const kLinkA = "usb-Vorlane_Bench_Sensor_SIM000A-if00-port0";
const char* const kLinkB = "usb-Vorlane_Bench_Sensor_SIM000B-if00-port0";

class PortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(ById().c_str(), 0755), 0);
        ASSERT_TRUE(simA.Start()) << simA.Error();
        ASSERT_TRUE(simB.Start()) << simB.Error();
        ASSERT_EQ(::symlink(simA.SlavePath().c_str(), LinkA().c_str()), 0);
        ASSERT_EQ(::symlink(simB.SlavePath().c_str(), LinkB().c_str()), 0);
        // A link whose adapter was pulled names nothing and is not listed.
        ASSERT_EQ(
            ::symlink("/dev/ttyUSB99-gone", (ById() + "/usb-Gone_Adapter-if00-port0").c_str()), 0);
        log.LogLines = 1000;
        log.SetView(&view);
        link = std::make_unique<TDeviceLink>(pump, log, op, SettingsFileAt(Ini()));
    }
    void TearDown() override { link.reset(); }

    std::string ById() const { return dir.File("by-id"); }
    std::string LinkA() const { return ById() + "/" + kLinkA; }
    std::string LinkB() const { return ById() + "/" + kLinkB; }
    std::string Ini() const { return dir.File("vorlane.ini"); }
    std::string Log() const { return dir.File("vorlane.log"); }
    int Logged(const std::string& message) const {
        const std::string text = ReadFileText(Log());
        int n = 0;
        for (std::size_t p = text.find(message); p != std::string::npos;
             p = text.find(message, p + 1))
            ++n;
        return n;
    }
    std::unique_ptr<TPortDialog> Dialog() {
        auto d = std::make_unique<TPortDialog>(op, ReadPortSettings(Ini()), Ini(), Log(), nullptr,
                                               ById());
        d->saveSettings = [this](const TPortSettings& s, std::string& error) {
            return SavePortSettings(Ini(), s, error);
        };
        d->show();
        return d;
    }
    QTreeWidgetItem* Item(TPortDialog& d, const std::string& path) {
        for (int i = 0; i < Ports(d)->topLevelItemCount(); ++i)
            if (Ports(d)->topLevelItem(i)->text(0).toStdString() == path)
                return Ports(d)->topLevelItem(i);
        return nullptr;
    }

    TTempDir dir;
    sim::DeviceSim simA, simB;
    TRecordingOperator op;
    TEventLog log{dir.File("vorlane.log"), op};
    TMemoryLogView view;
    TQtEventPump pump;
    std::unique_ptr<TDeviceLink> link;  // last: goes first
};

TEST_F(PortsTest, ListingPrefersTheByIdLinkAndNamesTheAdapter) {
    // The system's listing as this test gives it: the two simulators' terminals as adapters
    // (by their devices, as udev reports them), and other ports of every kind.
    const std::string devA = RealPath(simA.SlavePath()), devB = RealPath(simB.SlavePath());
    const std::vector<TSystemPort> system = {
        {"/dev/ttyS10", "", "", "", -1, -1},
        {devB, "Vorlane", "Bench Sensor", "SIM000B", 0x0403, 0x6001},
        {"/dev/ttyACM0", "Acme", "Acme Modem", "", 0x1234, 0x00ab},
        {"/dev/ttyS2", "", "", "", -1, -1},
        {devA, "Vorlane", "Vorlane Bench Sensor", "", -1, -1},
        {"/dev/ttyUSB4", "FTDI", "", "A10K", 0x0403, 0x6001},
        {"", "Nameless", "", "", -1, -1},
    };
    const auto ports = ListPorts(system, ById());
    // The adapters with links come first, by device name (ttyS2 before ttyS10), each with
    // its device and its maker and product; a dangling link is no port; a port without a
    // device is left out. Which terminal each simulator gets is the system's choice, so the
    // order of the two follows their devices.
    const bool aFirst = devA.size() != devB.size() ? devA.size() < devB.size() : devA < devB;
    const TPortEntry a{LinkA(), devA, "Vorlane Bench Sensor"};
    const TPortEntry b{LinkB(), devB, "Vorlane Bench Sensor, serial SIM000B [0403:6001]"};
    const std::vector<TPortEntry> expected = {
        aFirst ? a : b,
        aFirst ? b : a,
        {"/dev/ttyS2", "/dev/ttyS2", "built-in serial port"},
        {"/dev/ttyS10", "/dev/ttyS10", "built-in serial port"},
        {"/dev/ttyACM0", "/dev/ttyACM0", "Acme Modem [1234:00ab]"},
        {"/dev/ttyUSB4", "/dev/ttyUSB4", "FTDI, serial A10K [0403:6001]"},
    };
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ports[i].path, expected[i].path);
        EXPECT_EQ(ports[i].device, expected[i].device);
        EXPECT_EQ(ports[i].description, expected[i].description);
    }

    // A link to a device the listing does not report still names a serial line, described
    // by its name.
    const auto linksOnly = ListPorts({}, ById());
    ASSERT_EQ(linksOnly.size(), 2u);
    EXPECT_EQ((aFirst ? linksOnly[0] : linksOnly[1]).description, "Vorlane Bench Sensor SIM000A");
}

// The machine's own listing: every port it reports names a device.
TEST(PortListing, TheSystemsPortsNameTheirDevices) {
    for (const auto& p : SystemPorts()) EXPECT_EQ(p.device.rfind("/dev/", 0), 0u) << p.device;
}

// The kernel's listing as sysfs shows it, in a tree of this test's own: a USB adapter (its
// identity on the USB device two folders above the line's), a UART, a UART slot with nothing
// in it, a line whose USB device reports no strings, and terminals with no device behind them.
TEST(PortListing, SysfsLinesWithTheirUsbIdentity) {
    TTempDir dir;
    const std::string root = dir.File("sys");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    auto mk = [&](const std::string& path) {  // the folder and those above it
        for (std::size_t i = 0; (i = path.find('/', i + 1)) != std::string::npos;)
            ::mkdir((root + path.substr(0, i)).c_str(), 0755);
        ::mkdir((root + path).c_str(), 0755);
    };
    auto put = [&](const std::string& file, const std::string& text) {  // an attribute
        dir.Write("sys" + file, text + "\n");
    };
    auto line = [&](const std::string& name, const std::string& deviceDir) {
        mk("/class/tty/" + name);
        if (!deviceDir.empty()) {
            mk(deviceDir);
            ASSERT_EQ(::symlink((root + deviceDir).c_str(),
                                (root + "/class/tty/" + name + "/device").c_str()),
                      0);
        }
    };
    const std::string usb = "/devices/pci0000:00/usb1/1-1";
    line("ttyUSB0", usb + "/1-1:1.0/ttyUSB0");
    put(usb + "/idVendor", "0403");
    put(usb + "/idProduct", "6001");
    put(usb + "/manufacturer", "FTDI");
    put(usb + "/product", "FT232R USB UART");
    put(usb + "/serial", "A10K1234");
    const std::string bare = "/devices/pci0000:00/usb2/2-1";
    line("ttyACM0", bare + "/2-1:1.0");
    put(bare + "/idVendor", "1234");
    put(bare + "/idProduct", "00ab");
    line("ttyS0", "/devices/platform/serial8250");
    put("/class/tty/ttyS0/type", "4");
    line("ttyS1", "/devices/platform/serial8250");
    put("/class/tty/ttyS1/type", "0");  // a slot with no UART
    line("tty0", "");
    line("ptmx", "");

    const auto ports = SystemPortsIn(root + "/class/tty");
    const std::vector<TSystemPort> expected = {
        {"/dev/ttyACM0", "", "", "", 0x1234, 0x00ab},
        {"/dev/ttyS0", "", "", "", -1, -1},
        {"/dev/ttyUSB0", "FTDI", "FT232R USB UART", "A10K1234", 0x0403, 0x6001},
    };
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i].device);
        EXPECT_EQ(ports[i].device, expected[i].device);
        EXPECT_EQ(ports[i].maker, expected[i].maker);
        EXPECT_EQ(ports[i].product, expected[i].product);
        EXPECT_EQ(ports[i].serial, expected[i].serial);
        EXPECT_EQ(ports[i].vendorId, expected[i].vendorId);
        EXPECT_EQ(ports[i].productId, expected[i].productId);
    }
    EXPECT_TRUE(SystemPortsIn(dir.File("no-such-folder")).empty());
}

TEST(PortNames, ByIdNamesReadAsMakerAndProduct) {
    const std::pair<const char*, const char*> cases[] = {
        {"usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "FTDI FT232R USB UART A10K1234"},
        {"usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0",
         "Prolific Technology Inc. USB-Serial Controller"},
        {"usb-1a86_USB2.0-Serial-if00-port0", "1a86 USB2.0-Serial"},
        {"pci-Some_Card", "Some Card"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(DescribeByIdName(name), text) << name;
}

TEST_F(PortsTest, DialogShowsTheCurrentSettingAndWhereTheFilesAre) {
    dir.Write("vorlane.ini", "[init]\nport=" + LinkB() + "\nbaud=9600\n");
    auto d = Dialog();
    EXPECT_EQ(d->windowTitle().toStdString(), "Port");
    EXPECT_EQ(Path(*d)->text().toStdString(), LinkB());
    EXPECT_EQ(Baud(*d)->currentText().toStdString(), "9600");
    ASSERT_NE(Ports(*d)->currentItem(), nullptr);
    EXPECT_EQ(Ports(*d)->currentItem()->text(0).toStdString(), LinkB());
    EXPECT_NE(Ports(*d)->currentItem()->text(1).toStdString().find("Vorlane Bench Sensor SIM000B"),
              std::string::npos);
    const std::string files = Files(*d)->text().toStdString();
    EXPECT_NE(files.find(Ini()), std::string::npos) << files;
    EXPECT_NE(files.find(Log()), std::string::npos) << files;
    // Taking the focus does not replace the port the settings name.
    Ports(*d)->setFocus();
    EXPECT_EQ(Path(*d)->text().toStdString(), LinkB());
    // Typing another path leaves no listed port chosen.
    Path(*d)->setFocus();
    Path(*d)->selectAll();
    QTest::keyClicks(Path(*d), "/dev/ttyUSB3");
    EXPECT_EQ(Path(*d)->text().toStdString(), "/dev/ttyUSB3");
    EXPECT_TRUE(Ports(*d)->selectedItems().isEmpty());
}

TEST_F(PortsTest, OkWritesPortAndSpeedKeepingTheRestAndReopensTheOpenPort) {
    const std::string before = "; bench settings\r\n[init]\r\nport=" + LinkA() +
                               "\r\nAutoOpen=0\r\nColour=blue\r\n\r\n[extra]\r\nport=x\r\n";
    dir.Write("vorlane.ini", before);
    ASSERT_TRUE(link->OpenPort());
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    ASSERT_TRUE(simA.WaitFrames(1, std::chrono::seconds(3)));

    auto d = Dialog();
    QTreeWidgetItem* b = Item(*d, LinkB());
    ASSERT_NE(b, nullptr);
    Ports(*d)->setCurrentItem(b);  // the operator clicks it
    EXPECT_EQ(Path(*d)->text().toStdString(), LinkB());
    Baud(*d)->setEditText("38400");
    d->OkClick();

    EXPECT_TRUE(op.boxes.empty());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(ReadFileText(Ini()), "; bench settings\r\n[init]\r\nport=" + LinkB() +
                                       "\r\nAutoOpen=0\r\nColour=blue\r\nbaud=38400\r\n\r\n"
                                       "[extra]\r\nport=x\r\n");
    EXPECT_EQ(d->Settings().port, LinkB());
    EXPECT_EQ(d->Settings().baud, 38400);
    // Accepted, the port change re-opens the open port on the new one (as "Port..." does):
    // the next command goes to the other device.
    EXPECT_EQ(Logged("COM port opened"), 1);
    ReopenOnNewPort(*link);
    EXPECT_TRUE(link->PortOpen());
    EXPECT_EQ(Logged("COM port opened"), 2);
    simA.ClearFrames();
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(link->RxCount(), ReplyGetValues);
    EXPECT_EQ(simB.Frames().size(), 1u);
    EXPECT_TRUE(simA.Frames().empty());
}

TEST_F(PortsTest, AnyOtherPathIsTakenAsTypedAndAClosedPortStaysClosed) {
    auto d = Dialog();  // no settings file yet
    EXPECT_EQ(Path(*d)->text().toStdString(), "\\\\.\\COM1");
    EXPECT_EQ(Baud(*d)->currentText().toStdString(), "19200");
    Path(*d)->setText(QString::fromStdString("  " + simA.SlavePath() + " "));
    d->OkClick();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(ReadFileText(Ini()), "[init]\nport=" + simA.SlavePath() + "\nbaud=19200\n");
    ReopenOnNewPort(*link);
    EXPECT_FALSE(link->PortOpen());
    EXPECT_EQ(Logged("COM port opened"), 0);
    // The next open uses it.
    EXPECT_TRUE(link->OpenPort());
    link->SendCmd(FrameGetValues(), ReplyGetValues);
    EXPECT_EQ(simA.Frames().size(), 1u);
}

struct BadCase {
    const char* what;
    std::function<void(TTempDir&)> prepare;
    const char* path;  // nullptr: keep what the dialog shows
    const char* baud;
    const char* message;
};

TEST_F(PortsTest, BadEntriesAndBrokenSettingsKeepTheDialogAndTheFile) {
    const BadCase cases[] = {
        {"no port", nullptr, "", "19200", "Choose a port from the list, or type its path."},
        {"speed not a number", nullptr, "/dev/ttyUSB0", "fast",
         "The speed must be a whole number of bits per second, such as 19200."},
        {"speed zero", nullptr, "/dev/ttyUSB0", "0",
         "The speed must be a whole number of bits per second, such as 19200."},
        {"binary settings file",
         [](TTempDir& t) { t.Write("vorlane.ini", std::string("[init]\n\0\0\0", 10)); },
         "/dev/ttyUSB0", "19200", "does not look like a settings file"},
        {"a folder in the settings file's place",
         [](TTempDir& t) { ::mkdir(t.File("vorlane.ini").c_str(), 0755); }, "/dev/ttyUSB0", "19200",
         "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare) c.prepare(dir);
        const std::string before = ReadFileText(Ini());
        op.boxes.clear();
        auto d = Dialog();
        Path(*d)->setText(c.path);
        Baud(*d)->setEditText(c.baud);
        d->OkClick();
        ASSERT_EQ(op.Errors().size(), 1u);
        EXPECT_NE(op.Errors()[0].find(c.message), std::string::npos) << op.Errors()[0];
        EXPECT_TRUE(d->isVisible()) << "the dialog stays, with what was entered";
        EXPECT_EQ(Path(*d)->text().toStdString(), c.path);
        EXPECT_EQ(ReadFileText(Ini()), before);
        std::error_code ec;
        std::filesystem::remove_all(Ini(), ec);
    }
}

// The system refuses the port: the box keeps the system's text and says what to do. Root
// may open anything, so under root the test runs itself again as the user "nobody".
TEST(PortPermission, ErrorBoxSaysWhatToDo) {
    EXPECT_EQ(PortAccessHint(ENOENT, "/dev/null"), "");
    EXPECT_EQ(PortAccessHint(EBUSY, "/dev/null"), "");
    if (::geteuid() == 0) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        const std::string cmd = std::string(
                                    "TMPDIR=/tmp setpriv --reuid=65534 --regid=65534 "
                                    "--clear-groups '") +
                                self + "' --gtest_filter=PortPermission.ErrorBoxSaysWhatToDo 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        const int status = ::pclose(p);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    // A serial device (a pseudo-terminal of our own, its permissions taken away) gets the
    // dialout advice; a plain file the system refuses gets the system's text only.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string tty = ::ptsname(master);
    ASSERT_EQ(::chmod(tty.c_str(), 0), 0);
    TTempDir dir;
    dir.Write("locked", "");
    ASSERT_EQ(::chmod(dir.File("locked").c_str(), 0), 0);
    struct Case {
        const char* what;
        std::string path;
        bool advice;
    } cases[] = {
        {"a serial device", tty, true},
        {"a plain file", dir.File("locked"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("vorlane.ini", "[init]\nport=" + c.path + "\n");
        TRecordingOperator op;
        TEventLog log(dir.File("vorlane.log"), op);
        TQtEventPump pump;
        TDeviceLink link(pump, log, op, SettingsFileAt(dir.File("vorlane.ini")));
        EXPECT_FALSE(link.OpenPort());
        ASSERT_EQ(op.Errors().size(), 1u);
        const std::string text = op.Errors()[0];
        const std::string system = std::string("CreateFile INVALID_HANDLE_VALUE\r") +
                                   std::strerror(EACCES) + "\r" + c.path;
        EXPECT_EQ(text.substr(0, system.size()), system) << "the system's text stays first";
        EXPECT_EQ(PortAccessHint(EACCES, c.path).empty(), !c.advice);
        EXPECT_EQ(text.substr(system.size()), PortAccessHint(EACCES, c.path));
        EXPECT_EQ(
            text.find("\rOn Debian a user needs to be in the dialout group") != std::string::npos,
            c.advice);
        EXPECT_EQ(text.find("log in again after being added.") != std::string::npos, c.advice);
        EXPECT_FALSE(FileExists(dir.File("vorlane.log"))) << "a failed open logs nothing";
        EXPECT_FALSE(link.PortOpen());
    }
    ::close(master);
}

}  // namespace

namespace {

// An installed program's first start (its settings belong in the user's config folder, and
// there is no settings file anywhere yet): the window asks for the port with the Port dialog
// instead of opening the default one nobody chose, and opens the port chosen. Once saved,
// the next start opens it as usual, without asking.
TEST(PortMenu, AnInstalledProgramsFirstStartAsksForThePort) {
    TTempDir dir;
    sim::DeviceSim sim;
    ASSERT_TRUE(sim.Start(dir.File("ttyVORLANE"))) << sim.Error();
    TPlacementFacts facts;  // /usr/bin: no settings beside it, a folder the user cannot write
    facts.xdgConfigHome = dir.File("config");
    facts.xdgStateHome = dir.File("state");
    facts.home = dir.Path();
    const TProgNames found{"vorlane", dir.File("bin") + "/"};
    TRecordingOperator op;

    struct Start {
        const char* name;
        bool asks;
    } starts[] = {{"first start", true}, {"after the port was saved", false}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        const TPlacement placement = PlaceProgFiles(found, facts);
        EXPECT_EQ(PortNeverChosen(placement), start.asks);
        TMainWindow w(WithPlacement(found, placement), op);
        w.SetChoosePortFirst(PortNeverChosen(placement));
        bool asked = false;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* d = qobject_cast<TPortDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible()) return;
            answer.stop();
            asked = true;
            Path(*d)->setText(QString::fromStdString(dir.File("ttyVORLANE")));
            d->OkClick();
        });
        answer.start();
        w.show();
        EXPECT_TRUE(WaitUntil(
            [&] { return !w.Session().FirstActivationPending() && w.Link().PortOpen(); }));
        answer.stop();
        EXPECT_EQ(asked, start.asks);
        EXPECT_EQ(op.boxes.size(), 0u) << op.boxes.front().text;
        EXPECT_EQ(w.Link().PortOpen(), true);
        EXPECT_NE(ReadFileText(dir.File("config/vorlane/vorlane.ini"))
                      .find("port=" + dir.File("ttyVORLANE")),
                  std::string::npos);
    }

    // Run from its own folder, nothing changes: no settings file there gives the default port.
    facts.folderWritable = true;
    EXPECT_FALSE(PortNeverChosen(PlaceProgFiles(found, facts)));
}

// "Port..." in the main window's "Device" menu opens the dialog on the window's own
// settings file, modally.
TEST(PortMenu, PortItemOpensTheDialogOnTheProgramsSettings) {
    TTempDir dir;
    dir.Write("vorlane.ini", "[init]\nAutoOpen=0\nport=/dev/ttyUSB7\n");
    TRecordingOperator op;
    TMainWindow w(TProgNames{"vorlane", dir.Path() + "/"}, op);
    w.show();
    std::string seenPath, seenFiles;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TPortDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        seenPath = Path(*d)->text().toStdString();
        seenFiles = Files(*d)->text().toStdString();
        d->reject();
    });
    w.findChild<QAction*>("Port1")->trigger();
    EXPECT_EQ(seenPath, "/dev/ttyUSB7");
    EXPECT_NE(seenFiles.find(dir.File("vorlane.ini")), std::string::npos) << seenFiles;
    EXPECT_NE(seenFiles.find(dir.File("vorlane.log")), std::string::npos) << seenFiles;
    EXPECT_EQ(ReadFileText(dir.File("vorlane.ini")), "[init]\nAutoOpen=0\nport=/dev/ttyUSB7\n")
        << "Cancel writes nothing";
}

}  // namespace
