// "Gas Test...": the window runs a check on the main window's device in the main window's own
// session, the technician (the test) applying and removing the simulator's gas through its
// control file when the window says so; Accept gives the visit the verdict and its
// certificate; a cancel mid-test records how far it got.
#include "app/gastestwindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "chart/timeplot.h"
#include "tests/gaswindow/gaswindowtest.h"
#include "tests/records/recordstest.h"
#include "tests/ui/uitest.h"

namespace {

using namespace gaswindowtest;
using uitest::Rig;

// The window opened from the menu, the gas typed.
TGasTestWindow* OpenGasTest(Rig& rig, const char* lot = "L-7", const char* expiry = "2099-12") {
    uitest::Invoke(*rig.w, "onGasTest");
    TGasTestWindow* g = rig.w->GasTestWindow();
    if (!g) return nullptr;
    g->findChild<QComboBox*>("gasKind")->setCurrentIndex(0);
    g->findChild<QDoubleSpinBox*>("concentration")->setValue(2.5);
    g->findChild<QLineEdit*>("lot")->setText(QString::fromUtf8(lot));
    g->findChild<QLineEdit*>("expiry")->setText(QString::fromUtf8(expiry));
    g->findChild<QDoubleSpinBox*>("tolerance")->setValue(10);
    return g;
}

std::string Text(QWidget* w, const char* label) {
    return w->findChild<QLabel*>(label)->text().toStdString();
}

TEST(GasTestWindow, ACheckRunsToAPassAndAcceptGivesTheVisitItsVerdictAndCertificate) {
    Rig rig(ShortGasSettings());
    GasByControlFile(rig.sim, rig.dir.File("gas.ctl"));
    TGasTestWindow* g = OpenGasTest(rig);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->isVisible());
    EXPECT_FALSE(g->findChild<QPushButton*>("accept")->isEnabled());
    std::vector<std::string> said;
    QObject::connect(g, &TGasTestWindow::instructionChanged, [&](const QString& text) {
        said.push_back(text.toStdString());
        Technician(rig.dir, {"gas.ctl"}, text.toStdString());
    });
    int plotted = 0;
    QObject::connect(g, &TGasTestWindow::instructionChanged,
                     [&] { plotted = int(g->findChild<TTimePlot*>("plot")->Points().size()); });
    // The Start button, as the technician clicks it: the test runs to its end meanwhile.
    g->findChild<QPushButton*>("start")->click();

    ASSERT_NE(g->Test(), nullptr);
    const TGasTestResult& r = g->Test()->Result();
    EXPECT_EQ(r.verdict, TGasTestVerdict::Pass) << r.reason;
    ASSERT_GE(said.size(), 3u);
    EXPECT_EQ(said[0], "Zero check: the sensor in clean air for 1 s");
    EXPECT_EQ(said[1], "Apply test gas: 2.50 % CH4 (lot L-7, expires 2099-12)");
    EXPECT_EQ(said[2], "Remove the test gas");
    EXPECT_EQ(g->Instruction().toStdString(), "Done");  // the sensor was back in clean air
    EXPECT_EQ(Text(g, "step").rfind("Zero 0.00 %, as found 2.", 0), 0u) << Text(g, "step");
    EXPECT_GT(plotted, 3);  // the zero check's readings were on the plot when the gas was asked
    EXPECT_EQ(Text(g, "verdict").rfind("Pass: reads ", 0), 0u) << Text(g, "verdict");
    EXPECT_NE(Text(g, "times").find("T90 "), std::string::npos);
    EXPECT_EQ(g->findChild<TTimePlot*>("plot")->Bands().size(), 3u);
    // The main window stays as it is: the quiet readings (11-byte replies, "R: " and 11 hex
    // pairs) went to the file, not the view.
    auto isReading = [](const std::string& line) {
        return uitest::IsHexRxLine(line) && QString::fromStdString(line)
                                                    .mid(3)
                                                    .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                                    .size() == 11;
    };
    int inFile = 0;
    for (const std::string& line : rig.FileLines()) inFile += isReading(line) ? 1 : 0;
    EXPECT_GT(inFile, 10);
    for (const std::string& line : rig.View()) EXPECT_FALSE(isReading(line)) << line;
    EXPECT_TRUE(rig.op.boxes.empty());

    QPushButton* accept = g->findChild<QPushButton*>("accept");
    ASSERT_TRUE(accept->isEnabled());
    accept->click();
    EXPECT_FALSE(g->Certificate().empty());
    EXPECT_NE(Text(g, "certificate").find(g->Certificate()), std::string::npos);
    EXPECT_FALSE(accept->isEnabled());

    ASSERT_TRUE(rig.w->Recorder().Flush(std::chrono::seconds(10)));
    const TVisit v =
        recordstest::LoadOrFail(rig.w->Recorder().FileName(), rig.w->Recorder().GasTestVisit());
    EXPECT_EQ(v.notes.verdict, TVisitVerdict::Pass);
    EXPECT_EQ(v.certificate, g->Certificate());
    EXPECT_EQ(v.notes.gasKind, TTestGasKind::Methane);
    EXPECT_EQ(v.notes.gasConcentration, 2.5);
    EXPECT_EQ(v.notes.gasLot, "L-7");
    EXPECT_EQ(v.notes.gasExpiry, "2099-12");
    ASSERT_EQ(v.gasTests.size(), 1u);
    EXPECT_EQ(v.gasTests[0].verdict, TVisitVerdict::Pass);
    EXPECT_EQ(v.gasTests[0].reached, "result");
    int marked = 0;
    for (const auto& reading : v.readings) marked += reading.testGas ? 1 : 0;
    EXPECT_GE(marked, 3);

    // Opened again, the next test's gas comes from the visit's.
    g->close();
    rig.w.reset();
    rig.NewWindow();
    uitest::Invoke(*rig.w, "onGasTest");
    TGasTestWindow* again = rig.w->GasTestWindow();
    EXPECT_EQ(again->findChild<QLineEdit*>("lot")->text().toStdString(), "L-7");
    EXPECT_EQ(again->findChild<QLineEdit*>("expiry")->text().toStdString(), "2099-12");
}

// The Port dialog used while the test waits: the change is saved at once and made once the
// test has ended, so the test stays with its device.
TEST(GasTestWindow, APortChangeAskedMidTestWaitsForTheTestsEnd) {
    Rig rig(ShortGasSettings());
    GasByControlFile(rig.sim, rig.dir.File("gas.ctl"));
    sim::DeviceSim other;
    ASSERT_TRUE(other.Start(rig.dir.File("ttyOTHER"))) << other.Error();
    TGasTestWindow* g = OpenGasTest(rig);
    ASSERT_NE(g, nullptr);
    bool changed = false;
    std::string error;
    QObject::connect(g, &TGasTestWindow::instructionChanged, [&](const QString& text) {
        Technician(rig.dir, {"gas.ctl"}, text.toStdString());
        if (text.startsWith(QStringLiteral("Apply test gas")))
            changed = rig.w->Session().ChangePort(rig.dir.File("vorlane.ini"),
                                                  {rig.dir.File("ttyOTHER"), 19200}, error);
    });
    g->start();
    EXPECT_TRUE(changed) << error;
    const TGasTestResult& r = g->Test()->Result();
    EXPECT_EQ(r.verdict, TGasTestVerdict::Pass) << r.reason;
    EXPECT_FALSE(r.lineGone);
    const auto open = rig.w->Link().OpenSettings();
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->port, rig.dir.File("ttyOTHER"));
    rig.w.reset();  // before the other device goes
}

// A check that reads low asks the question "Do CALibration" asks; the answer decides.
TEST(GasTestWindow, AFailedCheckAsksBeforeTheDeviceIsCalibrated) {
    struct Case {
        TAnswer answer;
        TGasTestVerdict verdict;
        bool calibrated;
    } cases[] = {
        {TAnswer::Yes, TGasTestVerdict::Pass, true},
        {TAnswer::No, TGasTestVerdict::Fail, false},
    };
    for (const Case& c : cases) {
        Rig rig(ShortGasSettings("ask"));
        sim::GasSettings low;
        low.t90Seconds = 0.4;
        low.sensitivityPercent = 80;  // reads 2.00 % of 2.50 %: -20 %
        rig.sim.EnableGas(low);
        rig.sim.SetControlFile(rig.dir.File("gas.ctl"));
        TGasTestWindow* g = OpenGasTest(rig);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->findChild<QComboBox*>("calibrate")->currentText().toStdString(), "Ask");
        std::vector<std::string> said;
        QObject::connect(g, &TGasTestWindow::instructionChanged, [&](const QString& text) {
            said.push_back(text.toStdString());
            Technician(rig.dir, {"gas.ctl"}, text.toStdString());
        });
        rig.op.answers = {c.answer};
        rig.sim.ClearFrames();
        g->start();
        const TGasTestResult& r = g->Test()->Result();
        EXPECT_EQ(r.verdict, c.verdict) << r.reason;
        EXPECT_EQ(r.calibrated, c.calibrated);
        ASSERT_EQ(rig.op.boxes.size(), 1u);
        EXPECT_EQ(rig.op.boxes[0].kind, "Question");
        EXPECT_EQ(rig.op.boxes[0].text, "Are you sure?");
        EXPECT_TRUE(uitest::Contains(said, "Do calibration?"));
        bool calibrationSent = false;
        for (const auto& f : rig.sim.Frames()) calibrationSent |= f[0] == 0x0C && f[1] == 0x40;
        EXPECT_EQ(calibrationSent, c.calibrated);
    }
}

TEST(GasTestWindow, ACancelMidTestIsNotJudgedAndTheVisitSaysHowFarItGot) {
    Rig rig(ShortGasSettings());
    GasByControlFile(rig.sim, rig.dir.File("gas.ctl"));
    TGasTestWindow* g = OpenGasTest(rig);
    ASSERT_NE(g, nullptr);
    // The technician has no bottle after all: Cancel when the gas is asked for.
    QObject::connect(g, &TGasTestWindow::instructionChanged, [&](const QString& text) {
        if (text.startsWith(QStringLiteral("Apply test gas")))
            g->findChild<QPushButton*>("cancel")->click();
    });
    g->findChild<QPushButton*>("start")->click();

    const TGasTestResult& r = g->Test()->Result();
    EXPECT_EQ(r.verdict, TGasTestVerdict::None);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.reached, TGasTestStep::Gas);
    EXPECT_EQ(Text(g, "verdict"), "Not judged: cancelled while waiting for the gas");
    // The gas may be on the sensor by now.
    EXPECT_EQ(g->Instruction().toStdString(), "Remove the test gas");
    EXPECT_FALSE(g->findChild<QPushButton*>("accept")->isEnabled());
    EXPECT_TRUE(g->findChild<QPushButton*>("start")->isEnabled());

    ASSERT_TRUE(rig.w->Recorder().Flush(std::chrono::seconds(10)));
    const TVisit v =
        recordstest::LoadOrFail(rig.w->Recorder().FileName(), rig.w->Recorder().GasTestVisit());
    ASSERT_EQ(v.gasTests.size(), 1u);
    EXPECT_TRUE(v.gasTests[0].cancelled);
    EXPECT_EQ(v.gasTests[0].reached, "gas");
    EXPECT_EQ(v.gasTests[0].verdict, TVisitVerdict::None);
    EXPECT_EQ(v.notes.verdict, TVisitVerdict::None);
}

// Closing the main window mid-test ends the test at its next step instead of holding the
// program in the test's waits.
TEST(GasTestWindow, TheMainWindowClosedMidTestCancelsIt) {
    Rig rig(ShortGasSettings());
    GasByControlFile(rig.sim, rig.dir.File("gas.ctl"));
    TGasTestWindow* g = OpenGasTest(rig);
    ASSERT_NE(g, nullptr);
    QObject::connect(g, &TGasTestWindow::instructionChanged, [&](const QString& text) {
        if (text.startsWith(QStringLiteral("Apply test gas"))) rig.w->close();
    });
    g->start();
    EXPECT_TRUE(g->Test()->Result().cancelled);
    EXPECT_EQ(g->Test()->Result().reached, TGasTestStep::Gas);
}

TEST(GasTestWindow, AGasWithoutLotOrWithABadExpiryIsAskedForAgain) {
    struct Case {
        const char* lot;
        const char* expiry;
        const char* box;
    } cases[] = {
        {"", "2099-12", "Type the test gas's lot (as its bottle says)."},
        {"L-7", "12/2099", "Type the test gas's expiry as YYYY-MM (2027-06)."},
        {"L-7", "2099-13", "Type the test gas's expiry as YYYY-MM (2027-06)."},
    };
    Rig rig(ShortGasSettings());
    for (const Case& c : cases) {
        TGasTestWindow* g = OpenGasTest(rig, c.lot, c.expiry);
        rig.op.boxes.clear();
        rig.sim.ClearFrames();
        g->start();
        ASSERT_EQ(rig.op.boxes.size(), 1u) << c.expiry;
        EXPECT_EQ(rig.op.boxes[0].text, c.box);
        EXPECT_EQ(g->Test(), nullptr);
        EXPECT_TRUE(rig.sim.Frames().empty());
    }
}

}  // namespace
