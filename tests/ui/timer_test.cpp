// The periodic measurement, driven tick by tick: the countdown in status panel 0, one quiet
// Get Values every TimerPeriod + 1 ticks, and the switch in the Data menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <functional>

#include "tests/ui/uitest.h"

using namespace uitest;

namespace {

// The real timer stays enabled but never fires by itself during the test.
void Quieten(TMainWindow& w) { w.findChild<QTimer*>("Timer1")->setInterval(24 * 3600 * 1000); }

TEST(MeasureTimer, SwitchFlipsTheCheckMarkTheTimerAndRestartsTheCount) {
    Rig r("AutoOpen=0\nTimer=20\n");
    Quieten(*r.w);
    r.w->Session().SetTimerCount(3);
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();  // through the menu
    EXPECT_TRUE(r.w->findChild<QAction*>("MeasureTimerOnOff1")->isChecked());
    EXPECT_TRUE(r.w->findChild<QTimer*>("Timer1")->isActive());
    EXPECT_TRUE(r.w->Session().MeasureTimerOn());  // the session's flag follows the switch
    EXPECT_EQ(r.w->Session().TimerCount(), 10);
    r.w->Session().SetTimerCount(15);
    Invoke(*r.w, "onMeasureTimerOnOff");  // directly
    EXPECT_FALSE(r.w->findChild<QAction*>("MeasureTimerOnOff1")->isChecked());
    EXPECT_FALSE(r.w->findChild<QTimer*>("Timer1")->isActive());
    EXPECT_FALSE(r.w->Session().MeasureTimerOn());
    EXPECT_EQ(r.w->Session().TimerCount(), 10);
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
    EXPECT_TRUE(r.w->findChild<QAction*>("MeasureTimerOnOff1")->isChecked());
    EXPECT_TRUE(r.w->findChild<QTimer*>("Timer1")->isActive());
}

TEST(MeasureTimer, CountsDownAndMeasuresQuietlyEveryPeriodPlusOneTicks) {
    Rig r("AutoOpen=0\nTimer=10\n");
    r.w->findChild<QAction*>("Open1")->trigger();
    Quieten(*r.w);
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
    ASSERT_TRUE(r.w->findChild<QTimer*>("Timer1")->isActive());
    const auto view = r.View();
    r.NewFileLines();

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        // After switching on the panel shows 10 down to 1; after a measurement the same.
        for (int shown = 10; shown >= 1; --shown) {
            Tick(*r.w);
            EXPECT_EQ(r.Panel(0), " " + std::to_string(shown));
        }
        EXPECT_EQ(r.sim.Frames().size(), static_cast<std::size_t>(cycle));
        Tick(*r.w);  // shows 0 and measures
        EXPECT_EQ(r.Panel(0), " 0");
        EXPECT_EQ(r.sim.Frames().size(), static_cast<std::size_t>(cycle + 1));
        EXPECT_EQ(r.w->Session().TimerCount(), 0);
        EXPECT_TRUE(r.w->Log().ShowLog);
    }
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x19}), Frame({0x19})}));
    EXPECT_EQ(r.Label("pwr"), "3.71V");
    EXPECT_EQ(r.Label("gc"), "1.25% CH4");
    EXPECT_EQ(r.Label("temp"), "-17.5\u00B0C");
    // Nothing in the view, everything in the file.
    EXPECT_EQ(r.View(), view);
    EXPECT_EQ(r.NewFileLines(),
              (std::vector<std::string>{"S: 10B", "R: 03 71 01 25 11 05 00 08 08 0D 0A ", "S: 10B",
                                        "R: 03 71 01 25 11 05 00 08 08 0D 0A "}));
}

TEST(MeasureTimer, WithTheDefaultPeriodTheFirstMeasurementComesAfterElevenTicks) {
    Rig r("AutoOpen=0\n");
    Quieten(*r.w);
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
    for (int i = 0; i < 10; ++i) Tick(*r.w);
    EXPECT_EQ(r.Panel(0), " 1");
    EXPECT_TRUE(r.sim.Frames().empty());
    Tick(*r.w);
    EXPECT_EQ(r.sim.Frames().size(), 1u);
    Tick(*r.w);
    EXPECT_EQ(r.Panel(0), " 60");
    // A quiet measurement that fails shows the unknown texts, and the view stays empty.
    r.sim.SetBehaviour({sim::Mode::Silent});
    for (int i = 0; i < 60; ++i) Tick(*r.w);
    EXPECT_EQ(r.sim.Frames().size(), 2u);
    EXPECT_EQ(r.Label("pwr"), "??? V");
    EXPECT_TRUE(r.View().empty());
    const auto lines = r.FileLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Receive error!");
    EXPECT_TRUE(r.w->Log().ShowLog);
}

TEST(MeasureTimer, ACommandRefusedDuringAMeasurementStillReachesTheView) {
    Rig r("AutoOpen=0\nTimer=10\n");
    r.w->findChild<QAction*>("Open1")->trigger();
    Quieten(*r.w);
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
    for (int i = 0; i < 10; ++i) Tick(*r.w);
    r.sim.SetBehaviour({sim::Mode::Late, std::chrono::milliseconds(1000)});

    // The operator asks for the readings while the quiet measurement waits for its reply:
    // as soon as the device has the measurement's frame.
    bool fired = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (fired || r.sim.Frames().empty()) return;
        fired = true;
        poll.stop();
        r.w->findChild<QAction*>("getvalues1")->trigger();
    });
    poll.start();
    Tick(*r.w);
    ASSERT_TRUE(fired);
    const auto view = r.View();
    ASSERT_FALSE(view.empty());
    EXPECT_TRUE(Contains(view, "Cmd in progress...")) << view[0];
    EXPECT_FALSE(Contains(view, "S: 10B"));  // the measurement's own frame stayed quiet
    EXPECT_EQ(r.sim.Frames().size(), 1u);    // the refused command sent nothing
    EXPECT_GE(r.op.beeps, 1);
    EXPECT_TRUE(r.w->Log().ShowLog);
    EXPECT_EQ(r.Label("pwr"), "3.71V");  // the measurement completed
}

TEST(MeasureTimer, ShowLogIsRestoredAsItWas) {
    Rig r("AutoOpen=0\nTimer=10\n");
    Quieten(*r.w);
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
    r.w->Log().ShowLog = false;  // whatever it was before the measurement, it is again after
    for (int i = 0; i < 11; ++i) Tick(*r.w);
    EXPECT_EQ(r.sim.Frames().size(), 1u);
    EXPECT_FALSE(r.w->Log().ShowLog);
}

// ---- With the real timer ----
//
// The measurement's wait pumps events; the ticks that fall into it must arrive (the countdown
// moves), so a silent device does not stretch the period.

namespace real {

using clock = std::chrono::steady_clock;

double Seconds(clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs the event loop until done() or the limit passes.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = clock::now() + limit;
    while (!done() && clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

TEST(MeasureTimerReal, ASilentDeviceKeepsThePeriodAndTheCountdownMovesDuringTheWait) {
    Rig r("AutoOpen=0\nTimer=10\n");
    r.sim.SetBehaviour({sim::Mode::Silent});
    r.w->findChild<QAction*>("Open1")->trigger();
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
    r.w->Session().SetTimerCount(r.w->Session().TimerPeriod());  // due at the next tick

    // Watch from a timer of our own: when each frame reaches the device, and what panel 0
    // shows while a measurement waits for its reply.
    std::vector<clock::time_point> sent;
    std::vector<std::string> shownWhileWaiting;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        while (sent.size() < r.sim.Frames().size()) sent.push_back(clock::now());
        if (r.w->Link().CmdBusy() && !sent.empty()) {
            const std::string p = r.Panel(0);
            if (shownWhileWaiting.empty() || shownWhileWaiting.back() != p)
                shownWhileWaiting.push_back(p);
        }
    });
    watch.start();
    ASSERT_TRUE(RunUntil([&] { return sent.size() >= 2; }, std::chrono::seconds(30)))
        << sent.size() << " measurements";
    watch.stop();

    // One measurement every 11 ticks of one second, whatever the device does.
    const double period = Seconds(sent[1] - sent[0]);
    EXPECT_GE(period, 10.0);
    EXPECT_LE(period, 12.4);
    // The 2-second wait saw the countdown go on from " 0" to " 10" and " 9".
    EXPECT_TRUE(Contains(shownWhileWaiting, " 10")) << ::testing::PrintToString(shownWhileWaiting);
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x19}), Frame({0x19})}));
    EXPECT_TRUE(r.View().size() <= 1u);  // only "COM port opened"; the measurements stay quiet
    EXPECT_EQ(r.Label("pwr"), "??? V");
}

TEST(MeasureTimerReal, TheCountdownGoesOnWhileAQuietMeasurementsErrorBoxIsUp) {
    Rig r("AutoOpen=0\nTimer=10\n", /*startSim=*/false);  // nothing at the port: the open fails
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
    r.w->Session().SetTimerCount(r.w->Session().TimerPeriod());

    // The operator takes a while over each error box; the box's own loop runs meanwhile.
    std::vector<std::string> shownUnderBox;
    r.op.onBox = [&](const TRecordingOperator::Box&) {
        if (!shownUnderBox.empty()) return;  // watch under the first box only
        shownUnderBox.push_back(r.Panel(0));
        RunUntil(
            [&] {
                const std::string p = r.Panel(0);
                if (p != shownUnderBox.back()) shownUnderBox.push_back(p);
                return shownUnderBox.size() >= 3;
            },
            std::chrono::seconds(5));
    };
    ASSERT_TRUE(RunUntil([&] { return !r.op.boxes.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(shownUnderBox, (std::vector<std::string>{" 0", " 10", " 9"}));
    r.w->findChild<QAction*>("MeasureTimerOnOff1")->trigger();
}

}  // namespace real

}  // namespace
