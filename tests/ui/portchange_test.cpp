// "Port..." in the main window against two simulators, with the window's own records file: a
// visit ends with its port, whoever closes it, and no command reaches the old device while
// the port changes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/portdialog.h"
#include "records/recordsfile.h"
#include "records/recordstore.h"
#include "tests/ui/uitest.h"

using namespace uitest;

namespace {

using namespace std::chrono_literals;

const std::string kInfoA = "DEVICE-A V2.1 ok";  // 16 bytes each
const std::string kInfoB = "DEVICE-B V3.0 ok";

struct TwoDevices : Rig {
    TwoDevices() {
        sim.SetInfoReply(Bytes(kInfoA.begin(), kInfoA.end()));
        EXPECT_TRUE(other.Start(OtherLink())) << other.Error();
        other.SetInfoReply(Bytes(kInfoB.begin(), kInfoB.end()));
    }
    ~TwoDevices() { other.Stop(); }
    std::string OtherLink() const { return dir.File("ttyOTHER"); }

    void Trigger(const char* action) { w->findChild<QAction*>(action)->trigger(); }
    // "Port...", the other device's port typed in and OK pressed, as the operator does it;
    // during (from the dialog's own events) whileOpen runs once.
    void ChoosePort(const std::string& path, std::function<void()> whileOpen = {}) {
        bool answered = false;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* d = qobject_cast<TPortDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible() || answered) return;
            answered = true;
            answer.stop();
            if (whileOpen) whileOpen();
            d->findChild<QLineEdit*>(QStringLiteral("path"))->setText(QString::fromStdString(path));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        answer.start();
        Trigger("Port1");
        EXPECT_TRUE(answered);
    }
    // The records file's visits, oldest first, read once the window has gone.
    std::vector<TVisit> Visits() {
        w.reset();
        TStoreStatus st;
        auto store = TRecordStore::Open(RecordsFileNameOf(LogFile()), st, {TStoreAccess::Read});
        EXPECT_TRUE(store) << st.message;
        std::vector<TVisit> out;
        if (!store) return out;
        for (const auto& v : store->ListVisits({}).value)
            out.insert(out.begin(), store->LoadVisit(v.id).value);
        return out;
    }

    sim::DeviceSim other;
};

// Info and Get Values on device A, the Port dialog to device B's port, Get Values: two visits,
// one reading each, each on its own port, A's identity A's alone.
TEST(PortChange, ThePortDialogEndsTheVisitAndTheNextReadingIsTheNewDevices) {
    TwoDevices r;
    r.Trigger("Open1");
    r.Trigger("Info1");
    r.Trigger("getvalues1");
    r.ChoosePort(r.OtherLink());
    r.Trigger("getvalues1");
    EXPECT_EQ(r.sim.TakeFrames().size(), 2u);
    EXPECT_EQ(r.other.TakeFrames().size(), 1u);
    EXPECT_TRUE(r.op.boxes.empty()) << r.op.boxes.front().text;
    const auto visits = r.Visits();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].start.port, r.Link());
    ASSERT_TRUE(visits[0].start.identity.has_value());
    EXPECT_EQ(*visits[0].start.identity, kInfoA);
    EXPECT_EQ(visits[0].readings.size(), 1u);
    EXPECT_TRUE(visits[0].ended.has_value());
    EXPECT_EQ(visits[1].start.port, r.OtherLink());
    EXPECT_FALSE(visits[1].start.identity.has_value()) << *visits[1].start.identity;
    EXPECT_EQ(visits[1].readings.size(), 1u);
}

// A's line goes down while nothing waits on it (the link lets the dead port go by itself) and
// another device is plugged in under the same name: A's visit has ended, with the line gone
// said in it, and the new reading is in a visit of its own.
TEST(PortChange, ALineGoneEndsTheVisitAndTheDevicePluggedInUnderTheSameNameIsNew) {
    TwoDevices r;
    r.Trigger("Open1");
    r.Trigger("Info1");
    r.Trigger("getvalues1");
    r.sim.Stop();  // the adapter pulled
    ASSERT_TRUE(WaitUntil([&] { return !r.w->Link().PortOpen(); }));
    r.sim.SetInfoReply(Bytes(kInfoB.begin(), kInfoB.end()));
    ASSERT_TRUE(r.sim.Start(r.Link())) << r.sim.Error();
    r.Trigger("getvalues1");
    EXPECT_EQ(r.Label("gc"), "1.25% CH4");
    const auto visits = r.Visits();
    ASSERT_EQ(visits.size(), 2u);
    ASSERT_TRUE(visits[0].start.identity.has_value());
    EXPECT_EQ(*visits[0].start.identity, kInfoA);
    EXPECT_EQ(visits[0].readings.size(), 1u);
    ASSERT_EQ(visits[0].errors.size(), 1u);
    EXPECT_EQ(visits[0].errors[0].text, "the line went down");
    EXPECT_EQ(visits[1].start.port, r.Link());
    EXPECT_FALSE(visits[1].start.identity.has_value()) << *visits[1].start.identity;
    EXPECT_EQ(visits[1].readings.size(), 1u);
}

// Get Values pressed after OK while the port is being opened again (the reader's stop pauses
// with events pumped): refused as a busy link refuses a command, never sent to the old
// device, no "Receive error!"; the next Get Values is the new device's.
TEST(PortChange, GetValuesDuringThePortChangeNeverReachesTheOldDevice) {
    TwoDevices r;
    r.w->Link().Timings.readerStopPauseMs = 400;
    r.Trigger("Open1");
    r.Trigger("getvalues1");
    r.sim.TakeFrames();
    r.NewFileLines();
    bool pressed = false;
    QTimer press;
    press.setInterval(5);
    QObject::connect(&press, &QTimer::timeout, [&] {
        // The port still open, its reader stopped: the reopen's pause.
        if (pressed || !r.w->Link().PortOpen() || r.w->Link().ReaderRunning()) return;
        pressed = true;
        r.Trigger("getvalues1");
    });
    r.ChoosePort(r.OtherLink(), [&] { press.start(); });
    press.stop();
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(r.sim.TakeFrames().empty()) << "sent to the old device";
    const auto lines = r.NewFileLines();
    EXPECT_EQ(Count(lines, "Receive error!"), 0);
    EXPECT_EQ(Count(lines, "Cmd in progress..."), 1);
    EXPECT_TRUE(Contains(lines, "COM port opened"));
    EXPECT_EQ(r.op.beeps, 1);
    r.Trigger("getvalues1");
    EXPECT_EQ(r.other.TakeFrames().size(), 1u);
    EXPECT_EQ(r.Label("gc"), "1.25% CH4");
}

}  // namespace
