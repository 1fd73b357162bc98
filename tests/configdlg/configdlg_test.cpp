// The configuration dialog and the read-edit-write transfer, offscreen, against the simulated
// device over a real pseudo-terminal. The modal dialog is driven from inside its own event
// loop by a timer that finds it as the application's active modal widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/configdialog.h"
#include "app/transfer.h"
#include "config/configblock.h"
#include "device/protocol.h"
#include "link/devicelink.h"
#include "qtloop/qteventpump.h"
#include "sim/devicesim.h"
#include "tests/support/testsupport.h"
#include "workflow/devicesession.h"

namespace {

using Block = std::array<std::uint8_t, 16>;
using sim::Bytes;

// zgo 300, ht 30, lbo 600, lm19 400, batdiv 10, tempdiv 20, auto on, fixed bytes, CRC 0x6B.
const Block kExample = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                        0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};

Bytes Frame(std::initializer_list<std::uint8_t> head, const std::uint8_t* tail = nullptr,
            std::size_t n = 0) {
    Bytes f(head);
    if (tail) f.insert(f.end(), tail, tail + n);
    f.resize(10, 0);
    return f;
}

const Bytes kRead0 = Frame({0x07});
const Bytes kRead8 = Frame({0x07, 0x08});

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The log view, with a hook that runs as each "S: " line is logged, that is just before the
// frame goes out, so a test can change the device's behaviour for exactly that frame.
class THookedLogView : public TMemoryLogView {
public:
    std::function<void(int)> onSend;  // argument: 1 for the first frame sent
    int sent = 0;
    void InsertTop(const std::string& text) override {
        TMemoryLogView::InsertTop(text);
        if (text.rfind("S: ", 0) == 0) {
            ++sent;
            if (onSend) onSend(sent);
        }
    }
};

struct Shown {
    bool opened = false;
    std::string zgo, lbo, ht, lm19, batdiv, tempdiv, crc;
    bool autoOn = false;
};

class ConfigTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Start()) << device.Error();
        dir.Write("vorlane.ini", "[init]\r\nport=" + device.SlavePath() + "\r\nbaud=19200\r\n");
        log = std::make_unique<TEventLog>(dir.File("vorlane.log"), op);
        log->SetView(&view);
        link =
            std::make_unique<TDeviceLink>(pump, *log, op, SettingsFileAt(dir.File("vorlane.ini")));
        session = std::make_unique<TDeviceSession>(*link, *log);
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setObjectName("Form1");
        mainWindow->setGeometry(100, 80, 640, 480);
        mainWindow->show();
        form3 = new TConfigDialog(mainWindow.get());
        ASSERT_TRUE(link->OpenPort());

        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [this] {
            auto* dlg = qobject_cast<TConfigDialog*>(QApplication::activeModalWidget());
            if (!dlg || dlg->objectName() != "Form3" || !dlg->isVisible()) return;
            watch.stop();
            shown = Read(*dlg);
            // Never leave a test hanging on a dialog that an action forgot to close.
            QTimer::singleShot(20000, dlg, [dlg] {
                if (dlg->isVisible()) {
                    ADD_FAILURE() << "the dialog was left open";
                    dlg->reject();
                }
            });
            auto act = std::move(action);
            action = nullptr;
            if (act)
                act(*dlg);
            else
                dlg->reject();
        });
    }

    void TearDown() override {
        watch.stop();
        view.onSend = nullptr;
        if (link) link->Shutdown();
    }

    // Runs act on the dialog once it is up; without act the dialog is cancelled.
    void OnDialog(std::function<void(TConfigDialog&)> act) {
        action = std::move(act);
        shown = Shown{};
        watch.start();
    }

    void Run() {
        device.ClearFrames();
        view.sent = 0;
        RunConfiguration(*session, op, *form3);
        watch.stop();
    }

    static Shown Read(TConfigDialog& f) {
        Shown s;
        s.opened = true;
        auto text = [&f](const char* name) {
            auto* e = f.findChild<QLineEdit*>(name);
            return e ? e->text().toStdString() : std::string("<missing>");
        };
        s.zgo = text("zgo");
        s.lbo = text("lbo");
        s.ht = text("ht");
        s.lm19 = text("lm19");
        s.batdiv = text("batdiv");
        s.tempdiv = text("tempdiv");
        s.crc = text("crc");
        auto* cb = f.findChild<QCheckBox*>("auto");
        s.autoOn = cb && cb->isChecked();
        return s;
    }

    static QLineEdit* Edit(TConfigDialog& f, const char* name) {
        return f.findChild<QLineEdit*>(name);
    }
    static QPushButton* Button(TConfigDialog& f, const char* name) {
        return f.findChild<QPushButton*>(name);
    }

    // Frames the device received, once the program's sends (counted in the log) are all in.
    std::vector<Bytes> Received() {
        EXPECT_TRUE(
            device.WaitFrames(static_cast<std::size_t>(view.sent), std::chrono::seconds(3)));
        return device.Frames();
    }

    std::string LogText() const { return ReadFileText(dir.File("vorlane.log")); }

    TTempDir dir;
    TRecordingOperator op;
    THookedLogView view;
    sim::DeviceSim device;
    std::unique_ptr<TEventLog> log;
    TQtEventPump pump;
    std::unique_ptr<TDeviceLink> link;
    std::unique_ptr<TDeviceSession> session;
    std::unique_ptr<QWidget> mainWindow;
    TConfigDialog* form3 = nullptr;  // owned by mainWindow
    QTimer watch;
    std::function<void(TConfigDialog&)> action;
    Shown shown;
};

TEST_F(ConfigTransfer, ShowsTheDeviceBlockAndOkWritesItBackInTwoHalves) {
    device.SetConfig(kExample);
    OnDialog([](TConfigDialog& f) { Button(f, "BitBtn1")->click(); });
    Run();

    ASSERT_TRUE(shown.opened);
    EXPECT_EQ(shown.zgo, "300");
    EXPECT_EQ(shown.lbo, "600");
    EXPECT_EQ(shown.ht, "30");
    EXPECT_EQ(shown.lm19, "400");
    EXPECT_EQ(shown.batdiv, "10");
    EXPECT_EQ(shown.tempdiv, "20");
    EXPECT_TRUE(shown.autoOn);
    EXPECT_EQ(shown.crc, "107");

    const std::vector<Bytes> frames = Received();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], kRead0);
    EXPECT_EQ(frames[1], kRead8);
    EXPECT_EQ(frames[2], Frame({0x06, 0x00}, &kExample[0], 8));
    EXPECT_EQ(frames[3], Frame({0x06, 0x08}, &kExample[8], 8));
    EXPECT_EQ(device.Config(), kExample);
    EXPECT_EQ(form3->Block(), kExample);
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_EQ(CountOf(LogText(), "S: 10B"), 4);
}

TEST_F(ConfigTransfer, OkStoresExactlyWhatTheDialogShowed) {
    device.SetConfig(kExample);
    std::string crcAfterOk;
    OnDialog([&crcAfterOk](TConfigDialog& f) {
        Edit(f, "zgo")->setText("1234");
        Edit(f, "lbo")->setText("$0A0B");
        Edit(f, "ht")->setText("45");
        Edit(f, "lm19")->setText("512");
        Edit(f, "batdiv")->setText("7");
        Edit(f, "tempdiv")->setText("9");
        f.findChild<QCheckBox*>("auto")->setChecked(false);
        Button(f, "BitBtn1")->click();
        crcAfterOk = Edit(f, "crc")->text().toStdString();
    });
    Run();

    ASSERT_TRUE(shown.opened);
    Block want = {0x04, 0xD2, 45, 0x0A, 0x0B, 0x02, 0x00, 7, 9, 0, 100, 110, 120, 130, 140, 0};
    want[15] = CalcCrc(want);
    EXPECT_EQ(device.Config(), want);
    EXPECT_EQ(crcAfterOk, std::to_string(want[15]));
    const std::vector<Bytes> frames = Received();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2], Frame({0x06, 0x00}, &want[0], 8));
    EXPECT_EQ(frames[3], Frame({0x06, 0x08}, &want[8], 8));
    EXPECT_TRUE(op.boxes.empty());
}

TEST_F(ConfigTransfer, OtherFixedBytesAreWrittenBackFixedWithAFreshCrc) {
    Block odd = kExample;
    odd[9] = 0x80;  // any non-zero value reads as on
    odd[10] = 1;
    odd[11] = 2;
    odd[12] = 3;
    odd[13] = 4;
    odd[14] = 5;
    odd[15] = 0xEE;
    device.SetConfig(odd);
    OnDialog([](TConfigDialog& f) { Button(f, "BitBtn1")->click(); });
    Run();

    // Byte 15 is not the block's CRC: the operator was asked, said Yes, and repaired it.
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].kind, "Question");
    EXPECT_EQ(op.boxes[0].text, CrcMismatchQuestion(odd));
    ASSERT_TRUE(shown.opened);
    EXPECT_TRUE(shown.autoOn);
    EXPECT_EQ(shown.crc, std::to_string(CalcCrc(odd)));  // computed, not the byte received
    Block want = odd;
    want[9] = 1;
    want[10] = 100;
    want[11] = 110;
    want[12] = 120;
    want[13] = 130;
    want[14] = 140;
    want[15] = CalcCrc(want);
    EXPECT_EQ(device.Config(), want);
    EXPECT_EQ(Received().size(), 4u);
}

// How the operator leaves the dialog without OK.
enum class Leave { EscKey, CloseBox, CancelButton };

class ConfigLeave : public ConfigTransfer, public ::testing::WithParamInterface<Leave> {};

TEST_P(ConfigLeave, WritesNothing) {
    device.SetConfig(kExample);
    int cancelClicks = 0;
    OnDialog([&cancelClicks](TConfigDialog& f) {
        QObject::connect(Button(f, "BitBtn2"), &QPushButton::clicked, &f,
                         [&cancelClicks] { ++cancelClicks; });
        Edit(f, "zgo")->setText("999");  // an edit that must not reach the device
        switch (GetParam()) {
            case Leave::EscKey: {
                QWidget* target = f.focusWidget() ? f.focusWidget() : &f;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(target, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(target, &release);
                break;
            }
            case Leave::CloseBox: f.windowHandle()->close(); break;
            case Leave::CancelButton: Button(f, "BitBtn2")->click(); break;
        }
    });
    Run();

    ASSERT_TRUE(shown.opened);
    EXPECT_FALSE(form3->isVisible());
    EXPECT_EQ(form3->result(), QDialog::Rejected);
    if (GetParam() != Leave::CloseBox) {
        EXPECT_EQ(cancelClicks, 1);
    }
    const std::vector<Bytes> frames = Received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], kRead0);
    EXPECT_EQ(frames[1], kRead8);
    EXPECT_EQ(device.Config(), kExample);
    EXPECT_TRUE(op.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, ConfigLeave,
                         ::testing::Values(Leave::EscKey, Leave::CloseBox, Leave::CancelButton),
                         [](const auto& test) {
                             switch (test.param) {
                                 case Leave::EscKey: return std::string("EscKey");
                                 case Leave::CloseBox: return std::string("CloseBox");
                                 default: return std::string("CancelButton");
                             }
                         });

// A read answered wrongly: which read (1 or 2) and how.
struct BadRead {
    int which;
    sim::Mode mode;
    const char* name;
};

class ConfigBadRead : public ConfigTransfer, public ::testing::WithParamInterface<BadRead> {};

TEST_P(ConfigBadRead, OpensNoDialogAndWritesNothing) {
    const BadRead p = GetParam();
    device.SetConfig(kExample);
    view.onSend = [this, p](int n) {
        if (n == p.which) device.SetBehaviour({p.mode, std::chrono::milliseconds(300), 16, 1});
    };
    OnDialog(nullptr);
    Run();

    EXPECT_FALSE(shown.opened);
    EXPECT_EQ(view.sent, p.which);
    const std::vector<Bytes> frames = Received();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(p.which));
    EXPECT_EQ(frames.back(), p.which == 1 ? kRead0 : kRead8);
    EXPECT_EQ(device.Config(), kExample);
    EXPECT_TRUE(op.boxes.empty());  // a silent stop: only the exchange's own messages
    const bool timedOut = p.mode != sim::Mode::Long;
    EXPECT_EQ(CountOf(LogText(), "Receive error!"), timedOut ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, ConfigBadRead,
                         ::testing::Values(BadRead{1, sim::Mode::Silent, "FirstSilent"},
                                           BadRead{1, sim::Mode::Short, "FirstShort"},
                                           BadRead{1, sim::Mode::Long, "FirstLong"},
                                           BadRead{2, sim::Mode::Silent, "SecondSilent"},
                                           BadRead{2, sim::Mode::Short, "SecondShort"},
                                           BadRead{2, sim::Mode::Long, "SecondLong"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConfigTransfer, FirstWriteUnansweredGivesWriteErrorAndNoSecondWrite) {
    device.SetConfig(kExample);
    view.onSend = [this](int n) {
        if (n == 3)
            device.SetBehaviour({sim::Mode::Silent, std::chrono::milliseconds(300), 16, -1});
    };
    OnDialog([](TConfigDialog& f) {
        Edit(f, "zgo")->setText("500");
        Button(f, "BitBtn1")->click();
    });
    Run();

    ASSERT_TRUE(shown.opened);
    EXPECT_EQ(op.Errors(), std::vector<std::string>{"Write error!"});
    EXPECT_EQ(view.sent, 3);
    const std::vector<Bytes> frames = Received();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2][0], 0x06);
    EXPECT_EQ(frames[2][1], 0x00);
    EXPECT_EQ(CountOf(LogText(), "S: 10B"), 3);
}

TEST_F(ConfigTransfer, SecondWriteUnansweredGivesWriteError) {
    device.SetConfig(kExample);
    view.onSend = [this](int n) {
        if (n == 4)
            device.SetBehaviour({sim::Mode::Silent, std::chrono::milliseconds(300), 16, -1});
    };
    OnDialog([](TConfigDialog& f) {
        Edit(f, "zgo")->setText("500");
        Edit(f, "tempdiv")->setText("21");
        Button(f, "BitBtn1")->click();
    });
    Run();

    ASSERT_TRUE(shown.opened);
    EXPECT_EQ(op.Errors(), std::vector<std::string>{"Write error!"});
    const std::vector<Bytes> frames = Received();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3][0], 0x06);
    EXPECT_EQ(frames[3][1], 0x08);
    EXPECT_EQ(frames[3][2], 21);
    // The first half had already been stored.
    EXPECT_EQ(device.Config()[0], 0x01);
    EXPECT_EQ(device.Config()[1], 0xF4);
}

// A value typed into one edit and the bytes it becomes.
struct Typed {
    const char* edit;
    const char* text;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
};

// One value typed into every edit, end to end: each edit reaches its own field, the CRC
// button shows the new CRC and keeps the dialog open, and OK stores the block. How each
// kind of text becomes bytes is the pure table in tests/config (ConfigTyped).
TEST_F(ConfigTransfer, CrcButtonCutsEachValueToItsFieldAndKeepsTheDialogOpen) {
    const Typed typed[] = {{"zgo", "70000", 0, {0x11, 0x70}},  {"ht", "$1F", 2, {0x1F}},
                           {"lbo", " 601\t", 3, {0x02, 0x59}}, {"lm19", "65537", 5, {0x00, 0x01}},
                           {"batdiv", "-1", 7, {0xFF}},        {"tempdiv", "+12", 8, {12}}};
    device.SetConfig(kExample);
    Block afterCrc{};
    std::string crcShown;
    bool openAfterCrc = false;
    OnDialog([&](TConfigDialog& f) {
        for (const Typed& t : typed) Edit(f, t.edit)->setText(QString::fromUtf8(t.text));
        Button(f, "BitBtn3")->click();
        QCoreApplication::processEvents();
        openAfterCrc = f.isVisible() && QApplication::activeModalWidget() == &f;
        afterCrc = f.Block();
        crcShown = Edit(f, "crc")->text().toStdString();
        Button(f, "BitBtn1")->click();
    });
    Run();

    ASSERT_TRUE(shown.opened);
    EXPECT_TRUE(openAfterCrc);
    Block want = kExample;
    for (const Typed& t : typed)
        for (std::size_t i = 0; i < t.bytes.size(); ++i) want[t.at + i] = t.bytes[i];
    want[15] = CalcCrc(want);
    EXPECT_EQ(afterCrc, want);
    EXPECT_EQ(crcShown, std::to_string(want[15]));
    EXPECT_EQ(device.Config(), want);
}

TEST_F(ConfigTransfer, WhileOpenTheMainWindowIsBlockedButTimerAndReaderGoOn) {
    device.SetConfig(kExample);
    int blocked = 0;
    struct BlockWatch : QObject {
        int* n;
        explicit BlockWatch(int* counter) : n(counter) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::WindowBlocked) ++*n;
            return false;
        }
    } filter(&blocked);
    mainWindow->installEventFilter(&filter);

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);

    bool modal = false, ticked = false, handedOver = false;
    int blockedWhileOpen = 0;
    QPoint centreOffset;
    OnDialog([&](TConfigDialog& f) {
        modal = f.isModal() && QApplication::activeModalWidget() == &f;
        blockedWhileOpen = blocked;
        centreOffset = f.frameGeometry().center() - mainWindow->frameGeometry().center();
        const int before = ticks;
        ticked = WaitUntil([&] { return ticks >= before + 3; }, std::chrono::seconds(3));
        device.SendRaw({0x5A, 0xA5, 0xC3});
        handedOver =
            WaitUntil([this] { return LogText().find("R: 5A A5 C3") != std::string::npos; },
                      std::chrono::seconds(3));
        Button(f, "BitBtn2")->click();
    });
    Run();
    mainWindow->removeEventFilter(&filter);

    ASSERT_TRUE(shown.opened);
    EXPECT_TRUE(modal);
    EXPECT_GE(blockedWhileOpen, 1);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(handedOver);
    EXPECT_LE(std::abs(centreOffset.x()), 2);
    EXPECT_LE(std::abs(centreOffset.y()), 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ConfigTransfer, ReactivationWhileOpenKeepsTheOperatorsEdits) {
    device.SetConfig(kExample);
    std::string afterReactivation;
    OnDialog([&afterReactivation](TConfigDialog& f) {
        Edit(f, "zgo")->setText("4321");
        Edit(f, "ht")->setText("99");
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(&f, &deactivate);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&f, &activate);
        f.activateWindow();
        QCoreApplication::processEvents();
        afterReactivation =
            Edit(f, "zgo")->text().toStdString() + "/" + Edit(f, "ht")->text().toStdString();
        Button(f, "BitBtn1")->click();
    });
    Run();

    ASSERT_TRUE(shown.opened);
    EXPECT_EQ(afterReactivation, "4321/99");
    const Block stored = device.Config();
    EXPECT_EQ(stored[0] * 256 + stored[1], 4321);
    EXPECT_EQ(stored[2], 99);
}

TEST_F(ConfigTransfer, EachCommandShowsTheDeviceBlockAfresh) {
    device.SetConfig(kExample);
    OnDialog([](TConfigDialog& f) {
        Edit(f, "zgo")->setText("777");  // cancelled: must not show again
        Button(f, "BitBtn2")->click();
    });
    Run();
    ASSERT_TRUE(shown.opened);

    Block other = kExample;
    other[0] = 0x00;
    other[1] = 0x05;
    device.SetConfig(other);
    OnDialog([](TConfigDialog& f) { Button(f, "BitBtn2")->click(); });
    Run();
    ASSERT_TRUE(shown.opened);
    EXPECT_EQ(shown.zgo, "5");
    EXPECT_EQ(form3->Block(), other);
}

TEST_F(ConfigTransfer, RefusedWhileAnotherCommandWaits) {
    // The exchange refuses a command that starts while another one waits for its reply;
    // the count then belongs to that other command (Get ADC Data also answers with 10
    // bytes) and must not be taken for the configuration.
    device.SetConfig(kExample);
    device.SetBehaviour({sim::Mode::Late, std::chrono::milliseconds(150), 16, 1});
    bool nestedRan = false, sawFullAdcReply = false;
    QTimer::singleShot(30, [&] {
        nestedRan = true;
        sawFullAdcReply =
            WaitUntil([this] { return link->RxCount() == ReplyAdcData; }, std::chrono::seconds(3));
        OnDialog(nullptr);
        RunConfiguration(*session, op, *form3);
        watch.stop();
    });
    device.ClearFrames();
    view.sent = 0;
    link->SendCmd(FrameAdcData(), ReplyAdcData);

    ASSERT_TRUE(nestedRan);
    EXPECT_TRUE(sawFullAdcReply);
    EXPECT_FALSE(shown.opened);
    EXPECT_EQ(view.sent, 1);  // only the ADC frame went out
    EXPECT_EQ(device.Config(), kExample);
    EXPECT_NE(LogText().find("Cmd in progress..."), std::string::npos);
    EXPECT_GE(op.beeps, 1);
}

TEST_F(ConfigTransfer, EnterInAnEditDoesNotCloseButEnterOnAFocusedButtonPressesIt) {
    device.SetConfig(kExample);
    bool openAfterEnterInEdit = false, anyDefault = true;
    OnDialog([&](TConfigDialog& f) {
        anyDefault = false;
        for (QPushButton* b : f.findChildren<QPushButton*>())
            anyDefault = anyDefault || b->isDefault();
        QLineEdit* zgo = Edit(f, "zgo");
        zgo->setText("1000");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(f.focusWidget(), &enter);
        QCoreApplication::processEvents();
        openAfterEnterInEdit = f.isVisible();
        // Tab to "OK" the way the operator would, then Enter.
        for (int i = 0; i < 20 && f.focusWidget() != Button(f, "BitBtn1"); ++i) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(f.focusWidget(), &tab);
        }
        QKeyEvent enterOnOk(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(f.focusWidget(), &enterOnOk);
    });
    Run();

    ASSERT_TRUE(shown.opened);
    EXPECT_FALSE(anyDefault);
    EXPECT_TRUE(openAfterEnterInEdit);
    EXPECT_EQ(form3->result(), QDialog::Accepted);
    EXPECT_EQ(device.Config()[0] * 256 + device.Config()[1], 1000);
}

// The dialog as built, without a device.
TEST(Form3Layout, CaptionSizeFontControlsAndTabOrder) {
    QWidget parent;
    TConfigDialog f(&parent);
    EXPECT_EQ(f.objectName(), "Form3");
    EXPECT_EQ(f.windowTitle(), "Configuration");
    EXPECT_EQ(f.size(), QSize(295, 314));
    EXPECT_EQ(f.minimumSize(), QSize(295, 314));
    EXPECT_EQ(f.maximumSize(), QSize(295, 314));
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.font().family(), "Liberation Sans");
    EXPECT_TRUE(f.font().bold());
    EXPECT_EQ(f.font().pixelSize(), 13);

    const char* labels[] = {"Zero gas offset ADC",
                            "Low battery ADC",
                            "PreHeat time  0-255s",
                            "Zero temperature ADC",
                            "Battery div values",
                            "Temperature div value",
                            "CRC"};
    const char* edits[] = {"zgo", "lbo", "ht", "lm19", "batdiv", "tempdiv", "crc"};
    int lastTop = -1;
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        QLineEdit* e = f.findChild<QLineEdit*>(edits[i]);
        ASSERT_NE(e, nullptr) << edits[i];
        EXPECT_EQ(e->x(), 197) << edits[i];
        EXPECT_EQ(e->width(), 80) << edits[i];
        EXPECT_GT(e->y(), lastTop) << edits[i];
        lastTop = e->y();
        QLabel* match = nullptr;
        for (QLabel* l : f.findChildren<QLabel*>())
            if (l->text() == labels[i]) match = l;
        ASSERT_NE(match, nullptr) << labels[i];
        EXPECT_EQ(match->x(), 16) << labels[i];
        EXPECT_EQ(match->y(), e->y()) << labels[i];
    }
    auto* cb = f.findChild<QCheckBox*>("auto");
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->text(), "OnPower CALibration");
    EXPECT_EQ(cb->x(), 16);
    EXPECT_TRUE(f.findChild<QLineEdit*>("lbo")->y() < f.findChild<QLineEdit*>("ht")->y());
    EXPECT_FALSE(f.findChild<QLineEdit*>("crc")->isEnabled());

    const char* buttons[][2] = {{"BitBtn1", "OK"}, {"BitBtn2", "Cancel"}, {"BitBtn3", "CRC"}};
    int lastLeft = -1;
    for (auto& b : buttons) {
        QPushButton* pb = f.findChild<QPushButton*>(b[0]);
        ASSERT_NE(pb, nullptr) << b[0];
        EXPECT_EQ(pb->text(), b[1]);
        EXPECT_EQ(pb->size(), QSize(80, 30));
        EXPECT_GT(pb->x(), lastLeft);
        EXPECT_GT(pb->y(), lastTop);
        EXPECT_LE(pb->geometry().bottom(), 314);
        EXPECT_LE(pb->geometry().right(), 295);
        lastLeft = pb->x() + pb->width() - 1;
    }

    // The pictures: a green mark on "OK", a red one on "Cancel", 16 by 16.
    auto dominant = [](QPushButton* pb, bool green) {
        QImage img = pb->icon().pixmap(16, 16).toImage();
        if (img.size() != QSize(16, 16)) return false;
        int hits = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                QColor c = img.pixelColor(x, y);
                if (c.alpha() < 128) continue;
                if (green ? c.green() > c.red() + 60 : c.red() > c.green() + 60) ++hits;
            }
        return hits >= 10;
    };
    EXPECT_TRUE(dominant(f.findChild<QPushButton*>("BitBtn1"), true));
    EXPECT_TRUE(dominant(f.findChild<QPushButton*>("BitBtn2"), false));
    EXPECT_TRUE(f.findChild<QPushButton*>("BitBtn3")->icon().isNull());

    // Tab order: the edits, the check box, then the buttons (the disabled crc is skipped
    // when tabbing but keeps its place in the chain).
    std::vector<std::string> order;
    QWidget* w = f.findChild<QLineEdit*>("zgo");
    for (int guard = 0; guard < 100 && order.size() < 11; ++guard, w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) order.push_back(w->objectName().toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"zgo", "lbo", "ht", "lm19", "batdiv", "tempdiv",
                                               "auto", "crc", "BitBtn1", "BitBtn2", "BitBtn3"}));
}

TEST(Form3Layout, TheBlocksValuesShowWithTheComputedCrcAndTheCrcButtonBuildsTheBlock) {
    TConfigDialog f;
    Block held = kExample;
    held[15] = 0;  // the shown CRC is computed, never the byte held
    f.SetBlock(held);
    EXPECT_EQ(f.findChild<QLineEdit*>("crc")->text(), "107");
    EXPECT_EQ(f.findChild<QLineEdit*>("zgo")->text(), "300");
    f.findChild<QPushButton*>("BitBtn3")->click();
    EXPECT_EQ(f.Block(), kExample);
    EXPECT_EQ(f.findChild<QLineEdit*>("crc")->text(), "107");
}

TEST(Form3Edit, OkHandsBackTheBlockBuiltAndCancelNothing) {
    TConfigDialog f;
    QTimer::singleShot(0, &f, [&f] {
        f.findChild<QLineEdit*>("ht")->setText("45");
        f.findChild<QPushButton*>("BitBtn1")->click();
    });
    const std::optional<TConfigBlock> edited = f.Edit(kExample);
    ASSERT_TRUE(edited.has_value());
    Block want = kExample;
    want[2] = 45;
    want[15] = CalcCrc(want);
    EXPECT_EQ(*edited, want);
    EXPECT_EQ(f.Block(), want);

    QTimer::singleShot(0, &f, [&f] {
        f.findChild<QLineEdit*>("ht")->setText("46");
        f.findChild<QPushButton*>("BitBtn2")->click();
    });
    EXPECT_FALSE(f.Edit(kExample).has_value());
    EXPECT_EQ(f.Block(), kExample);  // the block given, untouched by the edit cancelled
}

// A block read from the device that fails its CRC is never taken as it is: the operator is
// asked, with both values named, before the dialog can write anything back.
TEST(ConfigCrcQuestion, NamesTheReceivedAndTheCalculatedCrc) {
    Block b = kExample;
    b[15] = 0xEE;
    EXPECT_EQ(CrcMismatchQuestion(b),
              "Configuration CRC error!\rReceived: 238, calculated: 107.\rEdit anyway?");
}

// The replies carry no framing: "Get ADC Data" times out, its reply comes late, during the
// first read of "Configuration", and has the length of a half (8 bytes and CR LF).
TEST_F(ConfigTransfer, ALateReplyTakenForAHalfIsQuestionedAndNothingIsWritten) {
    device.SetConfig(kExample);
    device.SetBehaviour({sim::Mode::Late, std::chrono::milliseconds(2800), 16, 1});
    link->SendCmd(FrameAdcData(), ReplyAdcData);
    ASSERT_LT(link->RxCount(), static_cast<int>(ReplyAdcData));  // timed out
    // The first read's own reply is lost; the ADC reply arrives in its place.
    view.onSend = [this](int n) {
        if (n == 1) device.SetBehaviour({sim::Mode::Silent, std::chrono::milliseconds(0), 16, 1});
    };
    op.answers = {TAnswer::No};
    OnDialog([](TConfigDialog& f) { Button(f, "BitBtn1")->click(); });
    Run();

    // The block as read: the ADC reply's 8 bytes, then the true second half.
    Block read{};
    const Bytes adc = {0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58};
    std::copy(adc.begin(), adc.end(), read.begin());
    std::copy(kExample.begin() + 8, kExample.end(), read.begin() + 8);
    ASSERT_NE(CalcCrc(read), read[15]);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].kind, "Question");
    EXPECT_EQ(op.boxes[0].text, CrcMismatchQuestion(read));
    EXPECT_FALSE(shown.opened);
    const std::vector<Bytes> frames = Received();
    EXPECT_EQ(frames, (std::vector<Bytes>{kRead0, kRead8}));
    EXPECT_EQ(device.Config(), kExample);
}

// ---- A block goes back only to the port it was read from ----

// Another device with a block of its own, for the port to move to.
struct TOtherDevice {
    sim::DeviceSim sim;
    Block block = kExample;
    TOtherDevice() {
        block[0] = 0x00;
        block[1] = 0x05;  // zgo 5
        block[15] = CalcCrc(block);
        sim.SetConfig(block);
    }
};

// The operator chooses another port ("Port..." and OK) while the read still waits for the
// slow device: the change waits until the block is written back to the device it came from.
TEST_F(ConfigTransfer, APortChangeAskedWhileTheReadWaitsWaitsForTheWrite) {
    device.SetConfig(kExample);
    device.SetBehaviour({sim::Mode::Late, std::chrono::milliseconds(300), 16, 1});
    TOtherDevice other;
    ASSERT_TRUE(other.sim.Start()) << other.sim.Error();
    bool changed = false;
    std::string error;
    // Runs at the first event pass, inside the first half's wait.
    QTimer::singleShot(0, [&] {
        changed = session->ChangePort(dir.File("vorlane.ini"), {other.sim.SlavePath(), 19200},
                                      error);
    });
    OnDialog([](TConfigDialog& f) {
        Edit(f, "ht")->setText("45");
        Button(f, "BitBtn1")->click();
    });
    Run();

    ASSERT_TRUE(changed) << error;
    ASSERT_TRUE(shown.opened);
    EXPECT_EQ(shown.zgo, "300");
    Block want = kExample;
    want[2] = 45;
    want[15] = CalcCrc(want);
    EXPECT_EQ(Received(), (std::vector<Bytes>{kRead0, kRead8, Frame({0x06, 0x00}, &want[0], 8),
                                              Frame({0x06, 0x08}, &want[8], 8)}));
    EXPECT_EQ(device.Config(), want);
    EXPECT_TRUE(other.sim.Frames().empty());
    EXPECT_EQ(other.sim.Config(), other.block);
    EXPECT_TRUE(op.boxes.empty());
    // Then the port moved on.
    ASSERT_TRUE(link->OpenSettings());
    EXPECT_EQ(link->OpenSettings()->port, other.sim.SlavePath());
}

// While the dialog is shown the device's line goes down and another device is plugged in under
// the same name: OK writes nothing to it, and a box says why.
TEST_F(ConfigTransfer, AnotherDeviceUnderThePortsNameWhileShownGetsNothing) {
    const std::string path = dir.File("ttyVORLANE");
    link->ClosePort();
    device.Stop();
    ASSERT_TRUE(device.Start(path)) << device.Error();
    dir.Write("vorlane.ini", "[init]\r\nport=" + path + "\r\nbaud=19200\r\n");
    ASSERT_TRUE(link->OpenPort());
    device.SetConfig(kExample);
    TOtherDevice other;
    bool letGo = false, pluggedIn = false;
    OnDialog([&](TConfigDialog& f) {
        device.Stop();  // the line goes down
        letGo = WaitUntil([this] { return !link->PortOpen(); });
        pluggedIn = other.sim.Start(path);
        Button(f, "BitBtn1")->click();
    });
    Run();

    ASSERT_TRUE(shown.opened);
    ASSERT_TRUE(letGo);
    ASSERT_TRUE(pluggedIn) << other.sim.Error();
    EXPECT_EQ(view.sent, 2);  // the two reads
    EXPECT_TRUE(other.sim.Frames().empty());
    EXPECT_EQ(other.sim.Config(), other.block);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].kind, "Error");
    EXPECT_EQ(op.boxes[0].text, kPortChangedText);
    EXPECT_NE(LogText().find(kPortChangedText), std::string::npos);
}

// A good block opens the dialog without a question (the other tests check that too).
TEST_F(ConfigTransfer, AGoodBlockOpensTheDialogWithoutAQuestion) {
    device.SetConfig(kExample);
    op.answers = {TAnswer::No};  // would stop the transfer if anything asked
    OnDialog(nullptr);
    Run();
    EXPECT_TRUE(shown.opened);
    EXPECT_TRUE(op.boxes.empty());
}

}  // namespace
