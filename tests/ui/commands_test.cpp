// The device commands of the main window against the simulator: the frame the device gets,
// the labels and log lines that come of the reply, and the failure paths.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "app/configdialog.h"

#include "device/render.h"
#include "tests/ui/uitest.h"

using namespace uitest;

namespace {

// ---- Get Values ----

struct ValuesCase {
    // Each case pairs one raw reply with the three label texts it must give. The name goes into
    // the failure trace, so a failing case can be told from the others in the loop.
    const char* name;
    Bytes reply;
    const char* pwr;
    const char* gc;
    const char* temp;
};

TEST(GetValues, LabelsFollowTheReply) {
    const ValuesCase cases[] = {
        {"methane, negative temperature", kValues, "3.71V", "1.25% CH4", "-17.5\u00B0C"},
        {"LPG, negative gas",
         {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x00, 0x10, 0x0D, 0x0A},
         "3.71V",
         "-1.25% LPG",
         "17.5\u00B0C"},
        {"both signs, nibbles above 9",
         {0x00, 0xFF, 0x00, 0x09, 0x00, 0x0C, 0x00, 0x08, 0x18, 0x0D, 0x0A},
         "1.65V",
         "-0.09% CH4",
         "-1.2\u00B0C"},
        {"large values",
         {0xFF, 0x99, 0x64, 0x00, 0x7D, 0x09, 0xAA, 0xF7, 0xE7, 0x0D, 0x0A},
         "255.99V",
         "100.00% LPG",
         "125.9\u00B0C"},
    };
    // One window serves all the cases, so each reading must fully replace the labels of the one
    // before, including a minus sign or gas name left from the previous case.
    Rig r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.sim.SetValuesReply(c.reply);
        r.sim.ClearFrames();
        r.w->findChild<QAction*>("getvalues1")->trigger();
        EXPECT_EQ(r.Label("pwr"), c.pwr);
        EXPECT_EQ(r.Label("gc"), c.gc);
        EXPECT_EQ(r.Label("temp"), c.temp);
        EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x19})}));
        // The view has the newest line on top, so the reply is at 0 and the send line at 1. The
        // first pass also has the port-open line below them, which is why the size is checked as a
        // minimum.
        const auto view = r.View();
        ASSERT_GE(view.size(), 2u);
        EXPECT_EQ(view[0], "R: " + TrimRight(RenderHex(c.reply.data(), c.reply.size())));
        EXPECT_EQ(view[1], "S: 10B");
    }
    EXPECT_TRUE(r.op.boxes.empty());
    EXPECT_EQ(r.op.beeps, 0);
}

// The same exchange is seen in two orders: the view lists the newest line first and the file the
// oldest. The file also keeps the blank that the hex rendering leaves after the last byte, while
// the view drops it.
TEST(GetValues, LogsTheFrameAndTheReplyAndShowsTheDump) {
    Rig r;
    r.w->findChild<QAction*>("getvalues1")->trigger();
    EXPECT_EQ(r.View(), (std::vector<std::string>{"R: 03 71 01 25 11 05 00 08 08 0D 0A", "S: 10B",
                                                  "COM port opened"}));
    EXPECT_EQ(r.FileLines(), (std::vector<std::string>{"COM port opened", "S: 10B",
                                                       "R: 03 71 01 25 11 05 00 08 08 0D 0A "}));
    // Status panel 1 is left showing the frame that was sent, not the reply. The one command byte
    // is filled up with zeros to ten bytes, which matches the "S: 10B" line.
    EXPECT_EQ(r.Panel(1), "0x19 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 ");
    EXPECT_EQ(r.Label("pwr"), "3.71V");
}

// A reply of the wrong length is not decoded, even though bytes did arrive. The good reading comes
// first because the labels start out with the same unknown texts; without it the test would pass
// if the long reply were simply ignored.
TEST(GetValues, AReplyOfTwelveBytesShowsUnknownTexts) {
    Rig r;
    r.w->findChild<QAction*>("getvalues1")->trigger();
    ASSERT_EQ(r.Label("pwr"), "3.71V");
    r.sim.SetBehaviour({sim::Mode::Long});
    r.w->findChild<QAction*>("getvalues1")->trigger();
    EXPECT_EQ(r.Label("pwr"), "??? V");
    EXPECT_EQ(r.Label("gc"), "??? %");
    EXPECT_EQ(r.Label("temp"), "??? \u00B0C");
    // All twelve bytes were received, one more than the eleven of a values reply. Too many bytes
    // is not a receive error, so there is neither the log line nor a beep.
    EXPECT_EQ(r.w->Link().RxCount(), 12);
    EXPECT_FALSE(Contains(r.View(), "Receive error!"));
    EXPECT_EQ(r.op.beeps, 0);
}

TEST(GetValues, ASilentDeviceGivesReceiveErrorAndUnknownTexts) {
    Rig r;
    r.w->findChild<QAction*>("getvalues1")->trigger();
    ASSERT_EQ(r.Label("gc"), "1.25% CH4");
    r.sim.SetBehaviour({sim::Mode::Silent});
    r.w->findChild<QAction*>("getvalues1")->trigger();
    EXPECT_EQ(r.Label("pwr"), "??? V");
    EXPECT_EQ(r.Label("gc"), "??? %");
    EXPECT_EQ(r.Label("temp"), "??? \u00B0C");
    // With no bytes at all there is no "R:" line, so the error sits directly above the send line.
    // The operator gets one beep and no message box for this command.
    EXPECT_EQ(r.View()[0], "Receive error!");
    EXPECT_EQ(r.View()[1], "S: 10B");
    EXPECT_EQ(r.op.beeps, 1);
    EXPECT_TRUE(r.op.boxes.empty());
}

// ---- Show selections, calibration, restart ----

struct ControlCase {
    const char* name;
    const char* handler;  // the window's slot
    Bytes frame;
};

// The port is opened beforehand so that its log line does not mix with the lines of the first
// case. The slots are called by name here, which leaves the wiring of the menu items to the second
// half of the test.
TEST(ControlCommands, ShowSelectionsSendTheirFrames) {
    const ControlCase cases[] = {
        {"Gas11", "onShowMethane", {0x0C, 0x08}},
        {"Gas21", "onShowLpg", {0x0C, 0x10}},
        {"Batteryvoltage1", "onShowBattery", {0x0C, 0x20}},
        {"Temperature2", "onShowTemperature", {0x0C, 0x02}},
    };
    Rig r;
    r.w->findChild<QAction*>("Open1")->trigger();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.sim.ClearFrames();
        // Called for its side effect: it uses up the lines already in the file, so the next call
        // returns just what this command wrote.
        r.NewFileLines();
        Invoke(*r.w, c.handler);
        EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame(c.frame)}));
        EXPECT_EQ(r.NewFileLines(), (std::vector<std::string>{"S: 10B", "R: 0D 0A "}));
        EXPECT_EQ(r.View()[0], "R: 0D 0A");
    }
    // The menu items reach the same handlers.
    r.sim.ClearFrames();
    r.w->findChild<QAction*>("Gas21")->trigger();
    r.w->findChild<QAction*>("Temperature2")->trigger();
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x0C, 0x10}), Frame({0x0C, 0x02})}));
    EXPECT_TRUE(r.op.boxes.empty());
    EXPECT_EQ(r.op.beeps, 0);
}

TEST(ControlCommands, CalibrationAsksFirst) {
    Rig r;
    // The answers are used in order, one per question. The first run shows that the question comes
    // before everything else: after No the port is still closed and the log file does not even
    // exist.
    r.op.answers = {TAnswer::No, TAnswer::Yes};
    r.w->findChild<QAction*>("DoCALibration1")->trigger();  // No: nothing at all
    ASSERT_EQ(r.op.boxes.size(), 1u);
    EXPECT_EQ(r.op.boxes[0].kind, "Question");
    EXPECT_EQ(r.op.boxes[0].text, "Are you sure?");
    EXPECT_TRUE(r.sim.Frames().empty());
    EXPECT_TRUE(r.View().empty());
    EXPECT_FALSE(FileExists(r.LogFile()));
    EXPECT_FALSE(r.w->Link().PortOpen());

    r.w->findChild<QAction*>("DoCALibration1")->trigger();  // Yes
    // After Yes the command opens the port by itself, so the open line is the oldest of the three
    // in the view.
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x0C, 0x40})}));
    EXPECT_EQ(r.View(), (std::vector<std::string>{"R: 0D 0A", "S: 10B", "COM port opened"}));
    EXPECT_EQ(r.op.boxes.size(), 2u);
}

TEST(ControlCommands, RestartAnsweredNoSendsNothing) {
    Rig r;
    r.w->findChild<QAction*>("Open1")->trigger();
    // The view is copied after the port has been opened, so the comparison below shows that a
    // refused restart adds no line to it.
    const auto view = r.View();
    r.op.answers = {TAnswer::No};
    r.w->findChild<QAction*>("Restart1")->trigger();
    EXPECT_EQ(r.op.boxes.size(), 1u);
    EXPECT_EQ(r.View(), view);
    EXPECT_EQ(r.FileLines(), (std::vector<std::string>{"COM port opened"}));
    EXPECT_TRUE(r.sim.Frames().empty());
}

// No answer is queued here, yet the frame goes out, so the recording operator's answer by default
// lets the command through. The two-byte reply is enough for success and no box follows the
// question.
TEST(ControlCommands, RestartWithAnAnsweringDevice) {
    Rig r;
    r.w->findChild<QAction*>("Restart1")->trigger();
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x02})}));
    EXPECT_EQ(r.View(), (std::vector<std::string>{"R: 0D 0A", "S: 10B", "COM port opened"}));
    ASSERT_EQ(r.op.boxes.size(), 1u);  // the question only
    EXPECT_EQ(r.op.boxes[0].text, "Are you sure?");
    EXPECT_TRUE(r.op.Errors().empty());
}

// Restart needs its full two-byte reply. One byte is treated like none: a receive error in the
// log, one beep and an error box. Errors() leaves out the questions and keeps adding up, so the
// second failure makes the list two long.
TEST(ControlCommands, RestartWithAShortOrSilentReplyIsAnError) {
    Rig r;
    r.w->findChild<QAction*>("Open1")->trigger();
    r.sim.SetBehaviour({sim::Mode::Short});  // one byte of two
    r.w->findChild<QAction*>("Restart1")->trigger();
    EXPECT_EQ(r.op.Errors(), (std::vector<std::string>{"Restart error!"}));
    EXPECT_EQ(r.View()[0], "Receive error!");

    r.sim.SetBehaviour({sim::Mode::Silent});
    r.w->findChild<QAction*>("Restart1")->trigger();
    EXPECT_EQ(r.op.Errors(), (std::vector<std::string>{"Restart error!", "Restart error!"}));
    EXPECT_EQ(r.View()[0], "Receive error!");
    EXPECT_EQ(r.View()[1], "S: 10B");
    // The frame is sent in both failures; what fails is the wait for the reply.
    EXPECT_EQ(r.sim.Frames().size(), 2u);
    EXPECT_EQ(r.op.beeps, 2);
}

// ---- Diagnostic readouts ----

TEST(Diagnostics, PortsStatusLogsSixLinesInOrder) {
    Rig r;
    // The reply runs port C, B, A and then flags 0, 1, 2, while the log lists the flags first and
    // then ports A, B, C. Six different values make any swap visible: 0x81 must come out as
    // 10000001 on the port C line.
    r.sim.SetPortsReply({0x81, 0x42, 0x24, 0x18, 0x00, 0xFF, 0x0D, 0x0A});
    r.w->findChild<QAction*>("Open1")->trigger();
    r.NewFileLines();
    r.w->findChild<QAction*>("Portsstatus1")->trigger();
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x0A})}));
    EXPECT_EQ(r.NewFileLines(),
              (std::vector<std::string>{"S: 10B", "R: 81 42 24 18 00 FF 0D 0A ", "Flags0: 00011000",
                                        "Flags1: 00000000", "Flags2: 11111111", "Port A: 00100100",
                                        "Port B: 01000010", "Port C: 10000001"}));
    EXPECT_EQ(r.View(), (std::vector<std::string>{
                            "Port C: 10000001", "Port B: 01000010", "Port A: 00100100",
                            "Flags2: 11111111", "Flags1: 00000000", "Flags0: 00011000",
                            "R: 81 42 24 18 00 FF 0D 0A", "S: 10B", "COM port opened"}));
}

TEST(Diagnostics, PortsStatusWithAWrongLengthSaysNothingMore) {
    Rig r;
    r.w->findChild<QAction*>("Open1")->trigger();
    // A reply that is too long is still logged in hex, but no decoded line follows it and no
    // receive error either. That is why exactly two new lines are expected.
    r.sim.SetBehaviour({sim::Mode::Long});
    r.NewFileLines();
    r.w->findChild<QAction*>("Portsstatus1")->trigger();
    const auto lines = r.NewFileLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "S: 10B");
    EXPECT_TRUE(IsHexRxLine(lines[1])) << lines[1];
}

TEST(Diagnostics, AdcDataLogsThreeLines) {
    Rig r;
    // Each value is two bytes, high byte first: 0x01 0x2C is 1 * 256 + 44 = 300. The zero offset
    // is second in the reply but is printed on the gas line, after the gas value that follows it.
    r.sim.SetAdcReply({0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A});
    r.w->findChild<QAction*>("Open1")->trigger();
    r.NewFileLines();
    r.w->findChild<QAction*>("GetADCdata1")->trigger();
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x0B})}));
    // The three decoded lines are one message, so they keep their own order at the top of the view
    // instead of being turned round like separate entries.
    EXPECT_EQ(r.View(),
              (std::vector<std::string>{
                  "Batt: 0x012C-300", "Gas : 0x0FA0-4000 Zero offset 0x0010-16", "Temp: 0x0258-600",
                  "R: 01 2C 00 10 0F A0 02 58 0D 0A", "S: 10B", "COM port opened"}));
    // In the file only the first line of the message carries the time stamp.
    const std::string text = ReadFileText(r.LogFile());
    // The raw text is searched because the line helper returns lines without their time stamps. A
    // stamp before the second or third line would break this run of text.
    EXPECT_NE(text.find("Batt: 0x012C-300\r\nGas : 0x0FA0-4000 Zero offset 0x0010-16\r\n"
                        "Temp: 0x0258-600\r\n"),
              std::string::npos);
    EXPECT_EQ(
        r.NewFileLines(),
        (std::vector<std::string>{"S: 10B", "R: 01 2C 00 10 0F A0 02 58 0D 0A ", "Batt: 0x012C-300",
                                  "Gas : 0x0FA0-4000 Zero offset 0x0010-16", "Temp: 0x0258-600"}));
}

TEST(Diagnostics, AdcDataWithAWrongLengthSaysNothingMore) {
    Rig r;
    r.w->findChild<QAction*>("Open1")->trigger();
    // A short reply leaves its bytes in the log as a hex line and then adds the receive error,
    // three lines in all. Nothing is decoded from the part that came.
    r.sim.SetBehaviour({sim::Mode::Short});
    r.NewFileLines();
    r.w->findChild<QAction*>("GetADCdata1")->trigger();
    EXPECT_EQ(r.View()[0], "Receive error!");
    const auto lines = r.NewFileLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "S: 10B");
    EXPECT_TRUE(IsHexRxLine(lines[1])) << lines[1];
    EXPECT_EQ(lines[2], "Receive error!");
}

TEST(Diagnostics, InfoShowsItsReplyAsTextAndTheNextCommandIsHexAgain) {
    Rig r;
    const std::string info = "HELLO-DEVICE-1\r\n";
    r.sim.SetInfoReply(Bytes(info.begin(), info.end()));
    r.w->findChild<QAction*>("Info1")->trigger();
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x01})}));
    EXPECT_EQ(r.View(),
              (std::vector<std::string>{"R: HELLO-DEVICE-1<CR><LF>", "S: 10B", "COM port opened"}));
    // How replies are rendered is a state of the link, shared by all commands. Info switches it to
    // text for its own reply and has to put hex back, or the next reply would be logged as
    // characters.
    EXPECT_EQ(r.w->Link().RxShowMode(), TRxShowMode::Hex);

    r.w->findChild<QAction*>("Gas11")->trigger();
    EXPECT_EQ(r.View()[0], "R: 0D 0A");
    EXPECT_EQ(r.FileLines(),
              (std::vector<std::string>{"COM port opened", "S: 10B", "R: HELLO-DEVICE-1<CR><LF>",
                                        "S: 10B", "R: 0D 0A "}));
}

TEST(Diagnostics, InfoFromASilentDeviceRestoresHexRendering) {
    Rig r;
    // No later call changes this behaviour, yet the second command below is answered, so the
    // silence covers the Info exchange alone. This is the failure path, where an early return
    // could leave the link in text mode.
    r.sim.SetBehaviour({sim::Mode::Silent, std::chrono::milliseconds(300), 16, 1});
    r.w->findChild<QAction*>("Info1")->trigger();
    EXPECT_EQ(r.View()[0], "Receive error!");
    EXPECT_EQ(r.w->Link().RxShowMode(), TRxShowMode::Hex);
    r.w->findChild<QAction*>("Gas11")->trigger();  // the device answers again
    EXPECT_EQ(r.View()[0], "R: 0D 0A");
}

}  // namespace

// ---- Configuration ----

namespace {

// Presses a button of the configuration dialog once it is shown modally.
class TDialogPresser {
public:
    // Triggering the action does not return until the modal dialog is closed, so the press must
    // come from inside the dialog's own event loop. The timer looks every 10 ms and passes over
    // ticks where no configuration dialog is the active modal widget. It stops before the click so
    // that one presser presses once, and it reads the field first, while the dialog is still open.
    explicit TDialogPresser(bool ok) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, ok] {
            auto* dlg = qobject_cast<TConfigDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            timer_.stop();
            shown = dlg;
            zgo = dlg->findChild<QLineEdit*>("zgo")->text().toStdString();
            dlg->findChild<QPushButton*>(ok ? "BitBtn1" : "BitBtn2")->click();
        });
        timer_.start();
    }
    // Stays null if the dialog did not come up, which the tests then see as a mismatch. It is kept
    // for comparing and is not owned.
    TConfigDialog* shown = nullptr;
    std::string zgo;

private:
    QTimer timer_;
};

TEST(Configuration, UsesTheDialogGivenAtStartUpAndReadsBothHalves) {
    Rig r;
    auto* dialog = new TConfigDialog(r.w.get());
    r.w->SetConfigDialog(dialog);
    // The presser has to exist before the trigger below, since that call blocks until a button is
    // pressed.
    TDialogPresser cancel(false);
    r.w->findChild<QAction*>("Setconfig1")->trigger();
    EXPECT_EQ(cancel.shown, dialog);
    EXPECT_EQ(cancel.zgo, "300");  // the simulator's block
    // The block is read in two halves, the second asked for with 0x08 after the command byte.
    // Cancel adds no frame after these two.
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x07}), Frame({0x07, 0x08})}));
    EXPECT_TRUE(r.op.boxes.empty());
}

TEST(Configuration, MakesItsOwnDialogWhenNoneWasGivenAndWritesOnOk) {
    Rig r;
    EXPECT_EQ(r.w->ConfigDialog(), nullptr);
    TDialogPresser ok(true);
    r.w->findChild<QAction*>("Setconfig1")->trigger();
    ASSERT_NE(r.w->ConfigDialog(), nullptr);
    EXPECT_EQ(ok.shown, r.w->ConfigDialog());
    const auto frames = r.sim.Frames();
    // Two reads and then two writes. The count is asserted first because the lines below index up
    // to frame 3. The writes use 0x06 with the same 0x00 and 0x08 as the reads.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2][0], 0x06);
    EXPECT_EQ(frames[2][1], 0x00);
    EXPECT_EQ(frames[3][0], 0x06);
    EXPECT_EQ(frames[3][1], 0x08);
    EXPECT_TRUE(r.op.Errors().empty());

    TDialogPresser again(false);  // the same dialog is used again
    r.w->findChild<QAction*>("Setconfig1")->trigger();
    EXPECT_EQ(again.shown, ok.shown);
}

}  // namespace
