// The main window's readings history against the simulator: a row for every valid Get Values
// (menu, shortcut or periodic measurement), the readings file beside the log, and the chart
// window that Ctrl+G opens beside the main window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <ctime>

#include "chart/readingschart.h"
#include "chart/timeplot.h"
#include "tests/ui/uitest.h"

using namespace uitest;

namespace {

const char* kHeader = "time,gas_percent,gas_kind,temperature_c,battery_v";

TEST(MainWindowReadings, RowsOnlyForValidGetValues) {
    struct Case {
        const char* name;
        sim::Mode mode;
        bool row;
    } cases[] = {
        {"eleven bytes", sim::Mode::Normal, true},
        {"short reply", sim::Mode::Short, false},
        {"long reply", sim::Mode::Long, false},
        {"no reply", sim::Mode::Silent, false},
        {"split reply", sim::Mode::Split, true},
        {"noise before the reply", sim::Mode::Noise, false},
    };
    Rig r;
    std::size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.sim.SetBehaviour({c.mode, std::chrono::milliseconds(300), 4, 1});
        r.w->findChild<QAction*>("getvalues1")->trigger();
        if (c.row) ++rows;
        EXPECT_EQ(r.w->Readings().Size(), rows);
        EXPECT_EQ(r.Label("pwr") == "??? V", !c.row);
    }
    const auto lines = ::Lines(ReadFileText(r.dir.File("vorlane-readings.csv")));
    ASSERT_EQ(lines.size(), rows + 1);
    EXPECT_EQ(lines[0], kHeader);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(19), ",1.25,CH4,-17.5,3.71") << lines[i];
    EXPECT_TRUE(r.op.boxes.empty());
}

TEST(MainWindowReadings, ShortcutAndPeriodicMeasurementAddRowsToo) {
    Rig r("AutoOpen=0\nTimer=10\n");
    r.w->show();
    r.w->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return r.w->isActiveWindow(); }));
    r.w->findChild<QPlainTextEdit*>("m")->setFocus();
    QTest::keyClick(r.w->findChild<QPlainTextEdit*>("m"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(r.w->Readings().Size(), 1u);
    // Switched on, the first periodic measurement comes 11 ticks later.
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
    for (int i = 0; i < 11; ++i) Tick(*r.w);
    EXPECT_EQ(r.w->Readings().Size(), 2u);
    EXPECT_EQ(::Lines(ReadFileText(r.dir.File("vorlane-readings.csv"))).size(), 3u);
}

TEST(MainWindowReadings, FileNamedAfterTheProgramBesideTheLog) {
    TTempDir dir;
    TRecordingOperator op;
    TMainWindow w(TProgNames{"meter", dir.Path() + "/"}, op);
    EXPECT_EQ(w.Readings().FileName(), dir.File("meter-readings.csv"));
    EXPECT_EQ(w.Readings().FileName(), ReadingsFileNameOf(w.Log().LogFileName()));
    const std::uint8_t* rx = kValues.data();
    w.Readings().AddReply(rx, 11, std::time(nullptr));
    EXPECT_TRUE(FileExists(dir.File("meter-readings.csv")));
    EXPECT_FALSE(FileExists(dir.File("vorlane-readings.csv")));

    // A log placed elsewhere (an installed program's state folder) takes the readings along.
    TTempDir state;
    TProgNames placed{"meter", dir.Path() + "/"};
    placed.LogFile = state.File("meter.log");
    TMainWindow installed(placed, op);
    EXPECT_EQ(installed.Readings().FileName(), state.File("meter-readings.csv"));
}

TEST(MainWindowReadings, AnUnwritableFileBeepsAndTheLabelsAndHistoryCarryOn) {
    Rig r;
    ASSERT_EQ(::mkdir(r.dir.File("vorlane-readings.csv").c_str(), 0755), 0);
    r.w->findChild<QAction*>("getvalues1")->trigger();
    r.w->findChild<QAction*>("getvalues1")->trigger();
    EXPECT_EQ(r.Label("pwr"), "3.71V");
    EXPECT_EQ(r.w->Readings().Size(), 2u);
    EXPECT_EQ(r.op.beeps, 2);
    EXPECT_TRUE(r.op.boxes.empty());
}

// The readings file goes with the log. SaveLog=0: neither file is written and nothing beeps,
// beside the program or with the log placed in a state folder that was never made, while
// the history and the chart get every reading. SaveLog on and the state folder missing:
// it is made for the readings, without a beep.
TEST(MainWindowReadings, TheReadingsFileFollowsSaveLog) {
    struct Case {
        const char* name;
        const char* settings;
        const char* logFile;  // "" beside the program, else in the rig's folder
        bool written;
    } cases[] = {
        {"no log, beside the program", "AutoOpen=0\nSaveLog=0\n", "", false},
        {"no log, state folder missing", "AutoOpen=0\nSaveLog=0\n", "state/vorlane/vorlane.log",
         false},
        {"log on, state folder missing", "AutoOpen=0\n", "state/vorlane/vorlane.log", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(c.settings);
        TProgNames names = r.Names();
        if (*c.logFile) names.LogFile = r.dir.File(c.logFile);
        r.w = std::make_unique<TMainWindow>(names, r.op);
        r.w->Link().Timings = ShortTimings();
        const std::string csv = ReadingsFileNameOf(r.w->Log().LogFileName());
        for (int i = 0; i < 3; ++i) r.w->findChild<QAction*>("getvalues1")->trigger();
        EXPECT_EQ(r.Label("pwr"), "3.71V");
        EXPECT_EQ(r.w->Readings().Size(), 3u);
        EXPECT_EQ(r.op.beeps, 0);
        EXPECT_TRUE(r.op.boxes.empty());
        EXPECT_EQ(FileExists(csv), c.written);
        if (c.written)
            EXPECT_EQ(::Lines(ReadFileText(csv)).size(), 4u);
        else
            EXPECT_FALSE(FileExists(r.dir.File("state"))) << "no folder made for nothing";
        r.w->show();
        r.w->findChild<QAction*>("ReadingsChart1")->trigger();
        TReadingsChart* chart = r.w->ReadingsChart();
        ASSERT_NE(chart, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return chart->isVisible(); }));
        EXPECT_EQ(chart->Plot(TReadingsChart::Gas)->Points().size(), 3u);
    }
}

TEST(MainWindowReadings, CtrlGOpensTheChartBesideTheMainWindowFedFromTheHistory) {
    Rig r;
    r.w->findChild<QAction*>("getvalues1")->trigger();
    r.w->findChild<QAction*>("getvalues1")->trigger();
    ASSERT_EQ(r.w->Readings().Size(), 2u);

    // The item comes after the service records' items in the Data menu.
    const auto actions = r.w->findChild<QMenu*>("data1")->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_GT(actions.indexOf(r.w->findChild<QAction*>("ReadingsChart1")),
              actions.indexOf(r.w->findChild<QAction*>("ServiceReport1")));
    EXPECT_EQ(Shown(r.w->findChild<QAction*>("ReadingsChart1")), "Readings Chart");
    EXPECT_EQ(r.w->findChild<QAction*>("ReadingsChart1")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_G));

    r.w->show();
    r.w->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return r.w->isActiveWindow(); }));
    r.w->findChild<QPlainTextEdit*>("m")->setFocus();
    QTest::keyClick(r.w->findChild<QPlainTextEdit*>("m"), Qt::Key_G, Qt::ControlModifier);
    TReadingsChart* chart = r.w->ReadingsChart();
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return chart->isVisible(); }));
    EXPECT_TRUE(chart->isWindow());
    EXPECT_FALSE(chart->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_GE(chart->frameGeometry().left(), r.w->frameGeometry().right());
    EXPECT_EQ(chart->Plot(TReadingsChart::Gas)->Points().size(), 2u);

    // It follows the main window's readings while open, and the main window still works.
    r.w->findChild<QAction*>("getvalues1")->trigger();
    EXPECT_EQ(chart->Plot(TReadingsChart::Battery)->Points().size(), 3u);
    // A second Ctrl+G brings the same window up.
    r.w->findChild<QAction*>("ReadingsChart1")->trigger();
    EXPECT_EQ(r.w->ReadingsChart(), chart);
}

}  // namespace
