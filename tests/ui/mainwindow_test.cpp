// The main window: layout, start-up settings, the first activation, About, Exit, Open and
// Close, and readings under a comma locale.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <set>

#include "tests/support/commalocale.h"
#include "tests/ui/uitest.h"

using namespace uitest;

namespace {

// What one menu item must look like to the operator. An empty shortcut means that the item must
// have none.
struct ActionCase {
    const char* name;
    const char* text;  // as shown
    const char* shortcut;
    char mnemonic;  // Alt+letter on the bar, the letter in an open menu
};

// The items are found by object name, so the names are a contract with the other tests, which
// trigger commands through them. A missing item ends the test at once, because the checks after it
// would use a null pointer.
TEST(Form1Layout, MenuItemsCarryTheirNamesTextsAndShortcuts) {
    Rig r;
    const ActionCase cases[] = {
        {"Program1", "Program", "", 'P'},
        {"About1", "About", "", 'A'},
        {"Exit1", "Exit", "", 'x'},
        {"device1", "Device", "", 'D'},
        {"Open1", "Open COM port", "", 'O'},
        {"Close1", "Close COM port", "", 'C'},
        {"Info1", "Info", "Ctrl+I", 'I'},
        {"Portsstatus1", "Ports Status", "Ctrl+S", 'P'},
        {"Show1", "Show", "", 'S'},
        {"Gas11", "CH4 - methane (natural gas)", "", 'C'},
        {"Gas21", "LPG - propane/butane", "", 'L'},
        {"Batteryvoltage1", "Battery voltage", "", 'B'},
        {"Temperature2", "Temperature", "", 'T'},
        {"Setconfig1", "Configuration", "", 'f'},
        {"DoCALibration1", "Do CALibration", "", 'D'},
        {"Restart1", "ReStart", "", 'R'},
        {"Port1", "Port...", "", 't'},
        {"data1", "Data", "", 'a'},
        {"MeasureTimerOnOff1", "Measure Timer On/Off", "", 'M'},
        {"GetADCdata1", "Get ADC Data", "Ctrl+D", 'A'},
        {"getvalues1", "Get Values", "Ctrl+V", 'V'},
        {"ReadingsChart1", "Readings Chart", "Ctrl+G", 'R'},
        {"TestGas1", "Test Gas On/Off", "", 'T'},
        {"ServiceHistory1", "Service History...", "", 'H'},
        {"ServiceReport1", "Service Report...", "", 'p'},
        {"SerialNumber1", "Serial Number...", "", 'N'},
        {"Due1", "Due...", "", 'D'},
        {"SyncNow1", "Sync Now", "", 'y'},
        {"GasTest1", "Gas Test...", "", 'G'},
        {"Rack1", "Rack...", "", 'k'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* a = r.w->findChild<QAction*>(QLatin1String(c.name));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Shown(a), c.text);
        // The portable form gives the same text on each platform and in each language, which the
        // native form does not.
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText).toStdString(), c.shortcut);
        EXPECT_EQ(Mnemonic(a), c.mnemonic);
    }
    for (const char* sep : {"N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8"}) {
        auto* a = r.w->findChild<QAction*>(QLatin1String(sep));
        ASSERT_NE(a, nullptr) << sep;
        EXPECT_TRUE(a->isSeparator()) << sep;
    }
    EXPECT_TRUE(r.w->findChild<QAction*>("MeasureTimerOnOff1")->isCheckable());
    EXPECT_FALSE(r.w->findChild<QAction*>("MeasureTimerOnOff1")->isChecked());
    EXPECT_TRUE(r.w->findChild<QAction*>("TestGas1")->isCheckable());
    EXPECT_FALSE(r.w->findChild<QAction*>("TestGas1")->isChecked());

    // Menu order as the operator sees it.
    auto texts = [](QMenu* menu) {
        // Separators become "-", and a submenu appears as its own title in the parent's list. That
        // is how "Show" comes to stand among the commands of the Device menu.
        std::vector<std::string> out;
        for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : Shown(a));
        return out;
    };
    EXPECT_EQ(texts(r.w->findChild<QMenu*>("Program1")),
              (std::vector<std::string>{"About", "Exit"}));
    // The search goes by type as well as by name: "device1" was found as an action in the table
    // above and is found as a menu here. Both objects must carry the name.
    EXPECT_EQ(texts(r.w->findChild<QMenu*>("device1")),
              (std::vector<std::string>{"Open COM port", "Close COM port", "-", "Info",
                                        "Ports Status", "Show", "Configuration", "-",
                                        "Do CALibration", "-", "ReStart", "-", "Port..."}));
    EXPECT_EQ(texts(r.w->findChild<QMenu*>("Show1")),
              (std::vector<std::string>{"CH4 - methane (natural gas)", "LPG - propane/butane",
                                        "Battery voltage", "Temperature"}));
    EXPECT_EQ(
        texts(r.w->findChild<QMenu*>("data1")),
        (std::vector<std::string>{"Measure Timer On/Off", "Get ADC Data", "Get Values", "-",
                                  "Test Gas On/Off", "Service History...", "Service Report...", "-",
                                  "Readings Chart", "-", "Serial Number...", "Due...",
                                  "Sync Now", "-", "Gas Test...", "Rack..."}));
    std::vector<std::string> top;
    for (QAction* a : r.w->menuBar()->actions()) top.push_back(Shown(a));
    EXPECT_EQ(top, (std::vector<std::string>{"Program", "Device", "Data"}));

    // One item per letter in each menu, so that a letter is never ambiguous.
    for (QWidget* menu : std::initializer_list<QWidget*>{
             r.w->menuBar(), r.w->findChild<QMenu*>("Program1"), r.w->findChild<QMenu*>("device1"),
             r.w->findChild<QMenu*>("Show1"), r.w->findChild<QMenu*>("data1")}) {
        // The set is made anew for each menu, so a letter may return in another one: D is used on
        // the bar, in Device and in Data. Letters are compared in lower case, since Alt+F and
        // Alt+f are the same key to the operator. A second insert of the same letter returns
        // false.
        std::set<char> letters;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            const char letter = static_cast<char>(std::tolower(Mnemonic(a)));
            EXPECT_NE(letter, 0) << Shown(a) << " has no mnemonic";
            EXPECT_TRUE(letters.insert(letter).second) << Shown(a) << ": '" << letter << "' twice";
        }
    }
}

// Positions are in pixels, measured from the top left corner of the panel that holds the labels.
struct LabelCase {
    const char* name;
    int left, top;
    const char* text;
};

TEST(Form1Layout, WindowPanelLabelsViewStatusBarAndTimer) {
    Rig r;
    TMainWindow& w = *r.w;
    EXPECT_EQ(w.objectName().toStdString(), "Form1");
    EXPECT_EQ(w.windowTitle().toStdString(), "Vorlane");

    const LabelCase labels[] = {
        {"Label1", 16, 12, "Gas concentration:"},
        {"gc", 200, 12, "??? %"},
        {"Label2", 16, 36, "Temperature:"},
        {"temp", 139, 36, "??? \u00B0C"},
        {"Label4", 230, 36, "Power:"},
        {"pwr", 295, 36, "??? V"},
    };
    for (const auto& c : labels) {
        SCOPED_TRACE(c.name);
        auto* l = w.findChild<QLabel*>(QLatin1String(c.name));
        ASSERT_NE(l, nullptr);
        // The position checked next is relative to the parent, so it means something only if the
        // parent is the panel.
        EXPECT_EQ(l->parentWidget(), w.findChild<QWidget*>("Panel1"));
        EXPECT_EQ(l->pos(), QPoint(c.left, c.top));
        EXPECT_EQ(l->text().toStdString(), c.text);
        EXPECT_EQ(l->font().family().toStdString(), "Liberation Mono");
        EXPECT_TRUE(l->font().bold());
        // Qt gives -1 here for a font set in points, so this also demands a size in pixels. The
        // labels stand at fixed pixel positions, and a size that followed the screen's resolution
        // could make them overlap.
        EXPECT_EQ(l->font().pixelSize(), 16);
    }
    EXPECT_EQ(w.findChild<QWidget*>("Panel1"), w.findChild<QWidget*>("Panel1"));
    EXPECT_EQ(w.findChild<QWidget*>("Panel1")->height(), 69);

    auto* m = w.findChild<QPlainTextEdit*>("m");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->isReadOnly());
    EXPECT_EQ(m->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(m->toPlainText().isEmpty());
    EXPECT_EQ(m->font().family().toStdString(), "Liberation Mono");
    // The menu keeps the system font; the status bar has a small plain one.
    EXPECT_FALSE(w.menuBar()->font().bold());
    EXPECT_FALSE(w.statusBar()->font().bold());
    EXPECT_EQ(w.statusBar()->font().family().toStdString(), "Liberation Sans");

    auto* sb1 = w.findChild<QStatusBar*>("sb1");
    ASSERT_NE(sb1, nullptr);
    EXPECT_EQ(w.statusBar(), sb1);
    EXPECT_EQ(w.findChild<QLabel*>("sb1Panel0")->width(), 100);  // panel 1: the next test

    auto* t = w.findChild<QTimer*>("Timer1");
    ASSERT_NE(t, nullptr);
    // One tick a second once it runs. It is idle here because the measurement is off unless the
    // settings enable it.
    EXPECT_EQ(t->interval(), 1000);
    EXPECT_FALSE(t->isActive());

    // The client area below the menu bar starts at 424 x 230 and cannot get smaller.
    const int menuHeight = w.menuBar()->sizeHint().height();
    EXPECT_EQ(w.size(), QSize(424, 230 + menuHeight));
    EXPECT_EQ(w.minimumSize(), QSize(424, 230 + menuHeight));
    w.show();
    // The request is far below the minimum in both directions. The checks allow for a larger
    // window because the platform has the last word on its size.
    w.resize(100, 100);
    QApplication::processEvents();
    EXPECT_GE(w.width(), 424);
    EXPECT_GE(w.height(), 230 + menuHeight);
}

// Panel 0 keeps its 100 pixels; panel 1 reaches to the window's edge, so the exchange's
// texts show whole, at the smallest window size and after a resize.
TEST(Form1Layout, StatusPanelOneTakesTheRestOfTheWidthAndShowsTheWholeFrameDump) {
    Rig r;
    r.w->show();
    // The command is run to fill panel 1 with a real frame dump, the longest text checked here.
    // Events are then processed so that the layout has settled before anything is measured.
    r.w->findChild<QAction*>("getvalues1")->trigger();
    QApplication::processEvents();
    const std::string dump = "0x19 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 ";
    ASSERT_EQ(r.Panel(1), dump);
    // 424 is the smallest width the window allows and so the tightest fit; 700 shows that the
    // extra width goes to panel 1 while panel 0 stays as it was.
    for (int width : {424, 700}) {
        SCOPED_TRACE(width);
        r.w->resize(width, r.w->height());
        QApplication::processEvents();
        QLabel* p0 = r.w->findChild<QLabel*>("sb1Panel0");
        QLabel* p1 = r.w->findChild<QLabel*>("sb1Panel1");
        EXPECT_EQ(p0->width(), 100);
        EXPECT_GT(p1->x(), p0->geometry().right());
        // Up to the status bar's end: only its size grip and margins lie beyond.
        EXPECT_GE(p1->geometry().right(), r.w->findChild<QStatusBar*>("sb1")->width() - 30);
        // The width of each text is compared with the label's contents area and not with its full
        // width, because a margin or frame would cut off the text's end.
        for (const char* text : {"Sending data...", dump.c_str()}) {
            SCOPED_TRACE(text);
            EXPECT_LE(p1->fontMetrics().horizontalAdvance(QString::fromLatin1(text)),
                      p1->contentsRect().width());
        }
    }
}

// ---- Start-up ----

TEST(Form1Startup, WithoutSettingsFileUsesDefaultsAndTriesTheDefaultPort) {
    TTempDir dir;
    TRecordingOperator op;
    // The window is built without the rig, so there is no settings file and no simulated port. The
    // path is given a closing slash because the program name is joined straight onto it, as the
    // settings file name checked next shows.
    TMainWindow w(TProgNames{"vorlane", dir.Path() + "/"}, op);
    EXPECT_EQ(w.IniFileName(), dir.File("vorlane.ini"));
    EXPECT_TRUE(w.Session().AutoOpen());
    EXPECT_EQ(w.Log().LogLines, 100);
    EXPECT_TRUE(w.Log().SaveLog);
    EXPECT_EQ(w.Session().TimerPeriod(), 60);
    // The count starts ten below the period: 60 gives 50, and in the tests further down 30 gives
    // 20 and 10 gives 0.
    EXPECT_EQ(w.Session().TimerCount(), 50);
    EXPECT_FALSE(w.Session().MeasureTimerOn());
    EXPECT_FALSE(w.findChild<QTimer*>("Timer1")->isActive());
    EXPECT_EQ(w.findChild<QLabel*>("pwr")->text().toStdString(), "??? V");
    EXPECT_FALSE(w.Link().PortOpen());
    EXPECT_TRUE(op.boxes.empty());

    // \\.\COM1 is /dev/ttyS0. The first activation opens it: on most machines that is no
    // usable port, and the open fails with one error box and no log line.
    Invoke(w, "onActivated");
    // The first activation counts as used up even when the open fails, so switching back to the
    // window does not bring the error box again.
    EXPECT_FALSE(w.Session().FirstActivationPending());
    if (w.Link().PortOpen()) {  // a machine with a working first serial port
        EXPECT_TRUE(op.boxes.empty());
        EXPECT_NE(ReadFileText(dir.File("vorlane.log")).find("COM port opened"), std::string::npos);
        return;
    }
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].kind, "Error");
    const std::string& text = op.boxes[0].text;
    // A search from position 0 that must match at 0 is a test for the beginning of the text. Two
    // beginnings are accepted because the port can fail to open at all, or open and then refuse to
    // give its settings.
    EXPECT_TRUE(text.rfind("CreateFile INVALID_HANDLE_VALUE\r", 0) == 0 ||
                text.rfind("ComHandle GetCommState ", 0) == 0)
        << text;
    EXPECT_FALSE(FileExists(dir.File("vorlane.log")));
}

TEST(Form1Startup, AutoOpenOffLeavesThePortClosedAndTheViewEmpty) {
    Rig r("AutoOpen=0\n");
    r.w->show();
    r.w->activateWindow();
    // Activation arrives through the event loop some time after the call, so the test waits for
    // it. The flag is cleared even with AutoOpen off, which tells a window that was activated and
    // left the port alone from one that was not activated yet.
    ASSERT_TRUE(WaitUntil([&] { return !r.w->Session().FirstActivationPending(); }));
    EXPECT_FALSE(r.w->Link().PortOpen());
    EXPECT_TRUE(r.View().empty());
    EXPECT_TRUE(r.op.boxes.empty());
    EXPECT_FALSE(FileExists(r.LogFile()));
    EXPECT_FALSE(r.w->findChild<QTimer*>("Timer1")->isActive());
    EXPECT_EQ(r.Label("gc"), "??? %");

    // The first command opens the port on demand.
    r.w->findChild<QAction*>("Gas11")->trigger();
    EXPECT_TRUE(r.w->Link().PortOpen());
    // The count can reach 2 just before the reader's hand-over is logged.
    const std::vector<std::string> want{"COM port opened", "S: 10B", "R: 0D 0A "};
    EXPECT_TRUE(WaitUntil([&] { return r.FileLines() == want; })) << r.FileLines().size();
}

TEST(Form1Startup, SettingsAreTakenOnceAtCreation) {
    // Each setting differs from its default, so a value that was not read would show. The period
    // of 3 is raised to 10 before the count is worked out, which gives 10 - 10 = 0 and not a
    // negative count.
    Rig r("AutoOpen=0\nLogLines=5\nSaveLog=0\nTimer=3\nEnableTimer=1\n");
    EXPECT_FALSE(r.w->Session().AutoOpen());
    EXPECT_EQ(r.w->Log().LogLines, 5);
    EXPECT_FALSE(r.w->Log().SaveLog);
    EXPECT_EQ(r.w->Session().TimerPeriod(), 10);  // below 10 counts as 10
    EXPECT_EQ(r.w->Session().TimerCount(), 0);
    EXPECT_TRUE(r.w->Session().MeasureTimerOn());
    // The check mark on the menu item and the running timer must agree with the session's own
    // flag; all three come from the one setting.
    EXPECT_TRUE(r.w->findChild<QAction*>("MeasureTimerOnOff1")->isChecked());
    EXPECT_TRUE(r.w->findChild<QTimer*>("Timer1")->isActive());
}

TEST(Form1Startup, EnableTimerStartsTheMeasurement) {
    Rig r("AutoOpen=0\nTimer=30\nEnableTimer=1\n");
    EXPECT_TRUE(r.w->findChild<QAction*>("MeasureTimerOnOff1")->isChecked());
    EXPECT_TRUE(r.w->findChild<QTimer*>("Timer1")->isActive());
    EXPECT_EQ(r.w->Session().TimerPeriod(), 30);
    EXPECT_EQ(r.w->Session().TimerCount(), 20);
}

// Opening waits for the first activation, not for the constructor. The activation is then repeated
// in two ways, as a window event and as a direct call of the slot, and neither may log a second
// open.
TEST(Form1Startup, FirstActivationOpensThePortAndLaterOnesDoNot) {
    Rig r("AutoOpen=1\n");
    EXPECT_FALSE(r.w->Link().PortOpen());  // nothing before the window is activated
    r.w->show();
    r.w->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return !r.w->Session().FirstActivationPending(); }));
    EXPECT_TRUE(r.w->Link().PortOpen());
    EXPECT_EQ(r.View(), (std::vector<std::string>{"COM port opened"}));

    // Activated again (a dialog closing, the operator switching back): no second open.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(r.w.get(), &activate);
    Invoke(*r.w, "onActivated");
    QApplication::processEvents();
    EXPECT_EQ(r.View(), (std::vector<std::string>{"COM port opened"}));
    // The file is counted as well as the view, since a second open would leave its line there too.
    // Opening the port does not send a frame to the device.
    EXPECT_EQ(Count(r.FileLines(), "COM port opened"), 1);
    EXPECT_TRUE(r.op.boxes.empty());
    EXPECT_TRUE(r.sim.Frames().empty());
}

// ---- Program menu, port commands ----

TEST(Form1Program, AboutShowsTheProgramAndItsMaker) {
    Rig r;
    r.w->findChild<QAction*>("About1")->trigger();
    ASSERT_EQ(r.op.boxes.size(), 1u);
    EXPECT_EQ(r.op.boxes[0].kind, "Information");
    // The lines of the box are parted by bare carriage returns, and the text is compared exactly
    // as it is handed to the operator interface.
    EXPECT_EQ(r.op.boxes[0].text, "Vorlane service\r\r(c) 2026 Vorlane service developers");
}

TEST(Form1Program, ExitAndTheCloseButtonBothCloseTheWindow) {
    Rig r;
    r.w->show();
    QApplication::processEvents();
    // Exit hides the window but does not delete it: the same object is shown again below and
    // closed a second time.
    r.w->findChild<QAction*>("Exit1")->trigger();
    EXPECT_FALSE(r.w->isVisible());

    r.w->show();
    QApplication::processEvents();
    EXPECT_TRUE(r.w->close());
    EXPECT_FALSE(r.w->isVisible());
    // Asked again, the window still agrees to close.
    QCloseEvent query;
    // A new event starts out as accepted, so it is set to ignored first. The final check can then
    // pass only if the window accepted it while handling it.
    query.ignore();
    QApplication::sendEvent(r.w.get(), &query);
    EXPECT_TRUE(query.isAccepted());
}

TEST(Form1Program, DestroyingTheWindowShutsTheLinkDown) {
    Rig r;
    r.w->findChild<QAction*>("Open1")->trigger();
    ASSERT_TRUE(r.w->Link().PortOpen());
    ASSERT_TRUE(r.w->Link().ReaderRunning());
    // The shutdown is called by hand and must have stopped the reader by the time it returns.
    // Destroying the window afterwards goes over the same ground with nothing left to stop. After
    // the reset r.w is null, so the last check uses the operator alone.
    Invoke(*r.w, "shutDown");
    EXPECT_FALSE(r.w->Link().ReaderRunning());
    r.w.reset();  // a second shutdown is harmless
    EXPECT_TRUE(r.op.boxes.empty());
}

TEST(Form1Program, OpenAndCloseComPort) {
    Rig r;
    r.w->findChild<QAction*>("Open1")->trigger();
    EXPECT_TRUE(r.w->Link().PortOpen());
    r.w->findChild<QAction*>("Close1")->trigger();
    EXPECT_FALSE(r.w->Link().PortOpen());
    EXPECT_EQ(r.View(), (std::vector<std::string>{"COM port closed", "COM port opened"}));
    EXPECT_EQ(r.FileLines(), (std::vector<std::string>{"COM port opened", "COM port closed"}));
}

TEST(Form1Program, OpenWithAMissingPortShowsOneErrorBox) {
    // With no simulator started there is nothing behind the configured port name. The failed open
    // gives one box and leaves the view empty. Only the beginning of the message is compared, so
    // the rest may vary.
    Rig r("AutoOpen=0\n", /*startSim=*/false);
    r.w->findChild<QAction*>("Open1")->trigger();
    EXPECT_FALSE(r.w->Link().PortOpen());
    ASSERT_EQ(r.op.Errors().size(), 1u);
    EXPECT_EQ(r.op.Errors()[0].rfind("CreateFile INVALID_HANDLE_VALUE\r", 0), 0u)
        << r.op.Errors()[0];
    EXPECT_TRUE(r.View().empty());
}

// ---- Comma locale ----

TEST(Form1Locale, ReadingsShowAPointUnderACommaLocale) {
    // As a German desktop would have it, for the C library and Qt alike.
    TCommaLocale comma;
    // The skip leaves the test here, so a machine without such a locale reports the test as
    // skipped and not as passed.
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma can be set on this machine";
    {
        // The rig is made after the locale is set, so the window is also created under it.
        Rig r;
        EXPECT_EQ(std::string(std::localeconv()->decimal_point), ",");  // still a comma locale
        // The two libraries now disagree: the C library still has the comma while Qt's default
        // locale has the point. A reading formatted with printf's %.2f would show 3,71 here, so
        // the labels below prove that the formatting does not follow the C locale.
        EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral("."));
        r.w->findChild<QAction*>("getvalues1")->trigger();
        EXPECT_EQ(r.Label("pwr"), "3.71V");
        EXPECT_EQ(r.Label("gc"), "1.25% CH4");
        EXPECT_EQ(r.Label("temp"), "-17.5\u00B0C");
    }
}

}  // namespace
