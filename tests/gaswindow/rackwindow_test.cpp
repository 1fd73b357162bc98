// "Rack...": several simulators on pseudo-terminals of their own, each a row of the rack
// window run on a thread of its own under one manifold (the test applies and removes the gas
// of every simulator's control file when the window says so); a port named twice, or the main
// window's, is refused; closing the window mid-test cancels every test and returns promptly.
#include "app/rackwindow.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTableWidget>
#include <array>
#include <chrono>
#include <filesystem>
#include <set>

#include "tests/gaswindow/gaswindowtest.h"
#include "tests/records/recordstest.h"
#include "tests/ui/uitest.h"

namespace {

using namespace gaswindowtest;
using namespace std::chrono_literals;
using uitest::Rig;

constexpr int kRack = 8;

struct RackRig {
    explicit RackRig(int n) : rig(ShortGasSettings()) {
        for (int i = 0; i < n; ++i) {
            auto s = std::make_unique<sim::DeviceSim>();
            EXPECT_TRUE(s->Start(Port(i))) << s->Error();
            GasByControlFile(*s, rig.dir.File(Control(i)));
            controls.push_back(Control(i));
            sims.push_back(std::move(s));
        }
        uitest::Invoke(*rig.w, "onRack");
        rack = rig.w->RackWindow();
        rack->SetLinkTimings(uitest::ShortTimings());
        rack->findChild<QLineEdit*>("lot")->setText(QStringLiteral("L-9"));
        rack->findChild<QLineEdit*>("expiry")->setText(QStringLiteral("2099-12"));
    }
    ~RackRig() {
        rig.w.reset();  // the rack's threads end before the simulators go
    }
    std::string Port(int i) const { return rig.dir.File("ttyRACK" + std::to_string(i)); }
    static std::string Control(int i) { return "gas" + std::to_string(i) + ".ctl"; }
    bool AllEnded(int n) const {
        for (int i = 0; i < n; ++i)
            if (!rack->Outcome(i)) return false;
        return true;
    }

    Rig rig;
    std::vector<std::unique_ptr<sim::DeviceSim>> sims;
    std::vector<std::string> controls;
    TRackWindow* rack = nullptr;
};

TEST(RackWindow, EightDevicesUnderOneManifoldAllPassEachInAVisitOfItsOwn) {
    RackRig r(kRack);
    for (int i = 0; i < kRack; ++i) ASSERT_TRUE(r.rack->AddPort(r.Port(i)));
    std::vector<std::string> said;
    QObject::connect(r.rack, &TRackWindow::instructionChanged, [&](const QString& text) {
        said.push_back(text.toStdString());
        Technician(r.rig.dir, r.controls, text.toStdString());
    });
    r.rack->startAll();
    EXPECT_TRUE(r.rack->AnyRunning());
    ASSERT_TRUE(WaitUntil([&] { return r.AllEnded(kRack); }, 60s));
    EXPECT_FALSE(r.rack->AnyRunning());
    // One "Apply test gas" for all of them, once every one was ready for it.
    ASSERT_GE(said.size(), 3u);
    EXPECT_EQ(said[0], "Zero check: the sensors in clean air");
    EXPECT_EQ(said[1], "Apply test gas: 2.50 % CH4 (lot L-9, expires 2099-12)");
    EXPECT_EQ(said[2], "Remove the test gas");

    std::set<TVisitId> visits;
    for (int i = 0; i < kRack; ++i) {
        const TGasTestPortOutcome* o = r.rack->Outcome(i);
        EXPECT_TRUE(o->opened) << i;
        EXPECT_EQ(o->result.verdict, TGasTestVerdict::Pass) << i << ": " << o->result.reason;
        EXPECT_TRUE(o->messages.empty()) << i << ": " << o->messages.front();
        EXPECT_EQ(r.rack->Cell(i, 1).toStdString(), "done");
        EXPECT_EQ(r.rack->Cell(i, 4).left(5).toStdString(), "Pass:");
        EXPECT_TRUE(r.rack->Cell(i, 3).startsWith(QStringLiteral("T50 ")));
        EXPECT_TRUE(r.rack->Cell(i, 2).endsWith(QStringLiteral(" % CH4")));
        ASSERT_NE(o->visit, 0) << i;
        visits.insert(o->visit);
        const TVisit v = recordstest::LoadOrFail(r.rig.w->Recorder().FileName(), o->visit);
        EXPECT_EQ(v.start.port, r.Port(i));
        ASSERT_EQ(v.gasTests.size(), 1u);
        EXPECT_EQ(v.gasTests[0].verdict, TVisitVerdict::Pass);
        EXPECT_EQ(v.gasTests[0].gasLot, "L-9");
        EXPECT_TRUE(v.ended);
    }
    EXPECT_EQ(visits.size(), std::size_t(kRack));
    // Accepted: each visit its verdict and a certificate number of its own.
    r.rig.op.boxes.clear();
    r.rack->acceptAll();
    EXPECT_TRUE(r.rig.op.boxes.empty());
    std::set<std::string> certificates;
    for (int i = 0; i < kRack; ++i) {
        const TVisit v =
            recordstest::LoadOrFail(r.rig.w->Recorder().FileName(), r.rack->Outcome(i)->visit);
        EXPECT_EQ(v.notes.verdict, TVisitVerdict::Pass);
        EXPECT_EQ(v.notes.gasLot, "L-9");
        EXPECT_FALSE(v.certificate.empty());
        EXPECT_EQ(v.certificate, r.rack->Certificate(i));
        certificates.insert(v.certificate);
    }
    EXPECT_EQ(certificates.size(), std::size_t(kRack));
    // Each port's exchanges in the main window's log file, named by the port.
    int named[kRack] = {};
    for (const std::string& line : r.rig.FileLines())
        for (int i = 0; i < kRack; ++i)
            if (line.rfind(r.Port(i) + ": S:", 0) == 0) ++named[i];
    for (int i = 0; i < kRack; ++i) EXPECT_GT(named[i], 5) << i;
    // The main window was left alone: nothing of the rack's in its view.
    for (const std::string& line : r.rig.View()) EXPECT_EQ(line.find("ttyRACK"), std::string::npos);
}

TEST(RackWindow, APortIsNeverInTwoSessions) {
    RackRig r(2);
    const std::string alias = r.rig.dir.File("alias0");
    std::filesystem::create_symlink(r.Port(0), alias);
    const std::string mainAlias = r.rig.dir.File("aliasMain");
    std::filesystem::create_symlink(r.rig.Link(), mainAlias);
    struct Case {
        std::string port;
        bool added;
        std::string box;
    } cases[] = {
        {r.Port(0), true, ""},
        {r.Port(0), false, "Port " + r.Port(0) + " is already in the rack."},
        {alias, false, "Port " + alias + " is already in the rack."},
        {r.rig.Link(), false,
         "Port " + r.rig.Link() + " is the main window's: choose another port there first."},
        {mainAlias, false,
         "Port " + mainAlias + " is the main window's: choose another port there first."},
        {"  ", false, "Choose or type a port first."},
        {r.Port(1), true, ""},
    };
    for (const Case& c : cases) {
        r.rig.op.boxes.clear();
        EXPECT_EQ(r.rack->AddPort(c.port), c.added) << c.port;
        if (c.box.empty()) {
            EXPECT_TRUE(r.rig.op.boxes.empty()) << c.port;
        } else {
            ASSERT_EQ(r.rig.op.boxes.size(), 1u) << c.port;
            EXPECT_EQ(r.rig.op.boxes[0].text, c.box);
        }
    }
    EXPECT_EQ(r.rack->Rows(), 2);
    // What the main window's Port dialog asks before it takes a port.
    EXPECT_TRUE(r.rack->HasPort(alias));
    EXPECT_TRUE(r.rack->HasPort(r.Port(1)));
    EXPECT_FALSE(r.rack->HasPort(r.rig.Link()));
}

// "Start" runs the chosen row on its own; the other rows stay idle. A port that is not there
// says so in its row, and the rest of the rack is not held up by it.
TEST(RackWindow, ARowStartedOnItsOwnRunsAloneAndAMissingPortSaysSo) {
    RackRig r(2);
    ASSERT_TRUE(r.rack->AddPort(r.Port(0)));
    ASSERT_TRUE(r.rack->AddPort(r.Port(1)));
    const std::string missing = r.rig.dir.File("ttyNOTHERE");
    ASSERT_TRUE(r.rack->AddPort(missing));
    QObject::connect(r.rack, &TRackWindow::instructionChanged, [&](const QString& text) {
        Technician(r.rig.dir, {RackRig::Control(0)}, text.toStdString());
    });
    auto* table = r.rack->findChild<QTableWidget*>("ports");
    table->setCurrentCell(2, 0);
    r.rack->startChosen();
    table->setCurrentCell(0, 0);
    r.rack->startChosen();
    ASSERT_TRUE(WaitUntil([&] { return r.rack->Outcome(0) && r.rack->Outcome(2); }, 30s));
    EXPECT_EQ(r.rack->Outcome(0)->result.verdict, TGasTestVerdict::Pass)
        << r.rack->Outcome(0)->result.reason;
    EXPECT_FALSE(r.rack->Outcome(2)->opened);
    EXPECT_FALSE(r.rack->Outcome(2)->openError.empty());
    EXPECT_EQ(r.rack->Cell(2, 1).toStdString(), "cannot open");
    EXPECT_EQ(r.rack->Outcome(2)->visit, 0);
    // The row not started was left alone.
    EXPECT_EQ(r.rack->Outcome(1), nullptr);
    EXPECT_EQ(r.rack->Cell(1, 1).toStdString(), "idle");
    EXPECT_TRUE(r.sims[1]->Frames().empty());
}

TEST(RackWindow, ClosedMidTestCancelsEveryTestAndReturnsPromptly) {
    constexpr int n = 4;
    RackRig r(n);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(r.rack->AddPort(r.Port(i)));
    bool gasAsked = false;
    QObject::connect(r.rack, &TRackWindow::instructionChanged, [&](const QString& text) {
        gasAsked = gasAsked || text.startsWith(QStringLiteral("Apply test gas"));
    });
    r.rack->startAll();
    ASSERT_TRUE(WaitUntil([&] { return gasAsked; }, 30s));
    // Timing: the tests wait for a gas that never comes; the close ends them within an
    // exchange (a generous bound).
    const auto before = std::chrono::steady_clock::now();
    r.rack->close();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(r.rack->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return r.AllEnded(n); }, 5s));
    for (int i = 0; i < n; ++i) {
        const TGasTestPortOutcome* o = r.rack->Outcome(i);
        EXPECT_TRUE(o->result.cancelled) << i;
        EXPECT_EQ(r.rack->Cell(i, 1).toStdString(), "cancelled");
        ASSERT_NE(o->visit, 0);
        const TVisit v = recordstest::LoadOrFail(r.rig.w->Recorder().FileName(), o->visit);
        ASSERT_EQ(v.gasTests.size(), 1u);
        EXPECT_TRUE(v.gasTests[0].cancelled);
        EXPECT_EQ(v.gasTests[0].reached, "gas");
    }
}

}  // namespace
