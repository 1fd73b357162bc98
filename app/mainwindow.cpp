#include "app/mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/configdialog.h"
#include "app/duewindow.h"
#include "app/gastestwindow.h"
#include "app/historydialog.h"
#include "app/logview.h"
#include "app/portdialog.h"
#include "app/rackwindow.h"
#include "app/serialdialog.h"
#include "app/transfer.h"
#include "chart/readingschart.h"
#include "device/protocol.h"
#include "qttext/qttext.h"
#include "records/recordsfile.h"
#include "records/recordstore.h"
#include "shell/operator.h"
#include "shell/settings.h"
#include "shell/version.h"
#include "workshop/syncworker.h"
#include "workshop/readsource.h"
#include "workshop/workshopreader.h"

namespace {

// Design sizes.
constexpr int kClientWidth = 424;
constexpr int kClientHeight = 230;  // below the menu bar, status bar included
constexpr int kPanelHeight = 69;
constexpr int kPanel0Width = 100;
constexpr int kPanel1Width = 50;  // at the least; it takes the rest of the width
constexpr int kTimerInterval = 1000;
// How long the report waits for the records still queued to reach the file: a moment
// unannounced, then a little longer with the status bar saying so.
constexpr std::chrono::milliseconds kRecordsWait{50};
constexpr std::chrono::milliseconds kRecordsWaitSaid{1000};
// How long the report's reader waits for the file's lock (a reader of a file in WAL mode
// meets one only while the file is being set up).
constexpr int kReportBusyMs = 50;
constexpr const char* kRecordsHeld =
    "The service records file is held by another program: the latest records are not written "
    "yet. Ask for the report again when it is free.";

const char* const kAboutText = "Vorlane service\r\r(c) 2026 Vorlane service developers";

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

}  // namespace

TMainWindow::TMainWindow(const TProgNames& names, TOperator& op, QWidget* parent)
    : QMainWindow(parent),
      op_(op),
      iniFileName_(IniFileNameOf(names)),
      log_(LogFileNameOf(names), op),
      readings_(ReadingsFileNameOf(log_.LogFileName()), op),
      link_(pump_, log_, op, [ini = iniFileName_] { return ReadPortSettings(ini); }),
      session_(link_, log_, &readings_) {
    setObjectName(QStringLiteral("Form1"));
    buildWindow();
    buildMenu();
    logView_ = std::make_unique<TPlainTextLogView>(logEdit_);
    log_.SetView(logView_.get());
    link_.onStatusText = [this](const std::string& text) { exchangePanel_->setText(QStr(text)); };
    session_.onVisitEnded = [this] { visitEnded(); };

    // The client area (below the menu bar, status bar included) starts at its design size of
    // 424 x 230. The smallest outer size, 432 x 276, is exactly that client area plus a
    // classic frame (4-pixel borders, caption and menu bar), so the design size is also the
    // smallest: the limit goes on the contents (menu bar and client area), and the window
    // manager adds its own frame around them.
    const int menuHeight = menuBar()->sizeHint().height();
    setMinimumSize(kClientWidth, kClientHeight + menuHeight);
    resize(kClientWidth, kClientHeight + menuHeight);

    readSettings();
}

TMainWindow::~TMainWindow() {
    sync_.reset();  // its thread stops before the window it wakes goes
    shutDown();     // the visit under way ends
    session_.onVisitEnded = nullptr;
    delete chart_.data();
    delete history_.data();
    delete rack_.data();     // its ports' threads end before the log and records they write
    delete gasTest_.data();  // it drives this session
    session_.SetRecorder(nullptr, {});  // before the recorder goes with the members
    recorder_.reset();  // waits a little for a held records file; says what it could not write
}

THistoryDialog* TMainWindow::ServiceHistory() const { return history_; }

void TMainWindow::SetReportFileChooser(
    std::function<std::string(QWidget*, const std::string&)> choose) {
    chooseReportFile_ = std::move(choose);
}

void TMainWindow::startRecording() {
    // The records follow the log as the readings file does: not saved, no file is made.
    const std::string file = log_.SaveLog ? RecordsFileNameOf(log_.LogFileName()) : std::string();
    // The recorder writes on a thread of its own; its messages come here, on this thread.
    recorder_ = std::make_unique<TVisitRecorder>(
        file, [this](const std::string& message) { log_.AddLog(message); },
        [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (recorder_) recorder_->Poll();
                },
                Qt::QueuedConnection);
        });
    session_.SetRecorder(recorder_.get(), [this] { return describeVisit(); });
}

TSerialDialog* TMainWindow::SerialDialog() const { return serialDialog_; }

TDueWindow* TMainWindow::DueWindow() const { return due_; }
TGasTestWindow* TMainWindow::GasTestWindow() const { return gasTest_; }
TRackWindow* TMainWindow::RackWindow() const { return rack_; }

TMainWindow::TSerialShown TMainWindow::Serial() const {
    if (!nextSerial_.empty()) return {nextSerial_, true};
    return {visitSerial_, false};  // cleared when its visit ends
}

void TMainWindow::SetConfigDialog(TConfigDialog* dialog) { configDialog_ = dialog; }

TConfigDialog* TMainWindow::ConfigDialog() const { return configDialog_; }

TReadingsChart* TMainWindow::ReadingsChart() const { return chart_; }

void TMainWindow::buildWindow() {
    setWindowTitle(QStringLiteral("Vorlane"));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("client"));
    // The window's font for the readings and the log view; the menu keeps the system font,
    // as a native one would, and the status bar has its own (below). Liberation Mono has
    // Courier New's metrics.
    QFont font(QStringLiteral("Liberation Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(16);
    font.setBold(true);
    central->setFont(font);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* readingsPanel = new QWidget(central);
    readingsPanel->setObjectName(QStringLiteral("Panel1"));
    readingsPanel->setFixedHeight(kPanelHeight);
    MakeLabel(readingsPanel, "Label1", 16, 12, "Gas concentration:");
    gasLabel_ = MakeLabel(readingsPanel, "gc", 200, 12, "??? %");
    MakeLabel(readingsPanel, "Label2", 16, 36, "Temperature:");
    temperatureLabel_ = MakeLabel(readingsPanel, "temp", 139, 36, "??? \u00B0C");
    MakeLabel(readingsPanel, "Label4", 230, 36, "Power:");
    powerLabel_ = MakeLabel(readingsPanel, "pwr", 295, 36, "??? V");
    layout->addWidget(readingsPanel);

    logEdit_ = new QPlainTextEdit(central);
    logEdit_->setObjectName(QStringLiteral("m"));
    logEdit_->setReadOnly(true);
    logEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    logEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(logEdit_, 1);
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("sb1"));
    // The status bar's own small font (Liberation Sans has MS Sans Serif's metrics; 8 points
    // is 11 pixels), not the desktop's larger one, so the frame dump shows whole in panel 1
    // at the window's design width.
    QFont barFont(QStringLiteral("Liberation Sans"));
    barFont.setStyleHint(QFont::SansSerif);
    barFont.setPixelSize(11);
    bar->setFont(barFont);
    countdownPanel_ = new QLabel(bar);
    countdownPanel_->setObjectName(QStringLiteral("sb1Panel0"));
    countdownPanel_->setFixedWidth(kPanel0Width);
    exchangePanel_ = new QLabel(bar);
    exchangePanel_->setObjectName(QStringLiteral("sb1Panel1"));
    // Panel 1, the last, reaches to the window's edge (as a status bar's last panel does), so
    // the 50-character frame dump shows whole; its text never widens the window.
    exchangePanel_->setMinimumWidth(kPanel1Width);
    exchangePanel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Panel 2, after the others: the workshop's sync, shown only when a server is set.
    workshopPanel_ = new QLabel(bar);
    workshopPanel_->setObjectName(QStringLiteral("sb1Panel2"));
    workshopPanel_->setVisible(false);
    bar->addWidget(countdownPanel_);
    bar->addWidget(exchangePanel_, 1);
    bar->addWidget(workshopPanel_);
    setStatusBar(bar);

    measureTimer_ = new QTimer(this);
    measureTimer_->setObjectName(QStringLiteral("Timer1"));
    measureTimer_->setInterval(kTimerInterval);
    // A Qt timer does not fire again while its own slot runs, and a measurement waits inside
    // its tick for up to two seconds (longer under an error box). Queued, the tick returns to
    // the timer at once and runs from the event loop, so the ticks that fall into any wait
    // still arrive: the countdown keeps moving and the period stays TimerPeriod + 1 ticks.
    // A tick queued just before the timer stopped is dropped.
    connect(
        measureTimer_, &QTimer::timeout, this,
        [this] {
            if (measureTimer_->isActive()) onMeasureTick();
        },
        Qt::QueuedConnection);

    // An edit of [workshop] server is followed without a restart (a refused server is asked
    // again with the new one); looked at once a minute, and at each visit's end.
    settingsTimer_ = new QTimer(this);
    settingsTimer_->setInterval(std::chrono::minutes(1));
    connect(settingsTimer_, &QTimer::timeout, this, [this] { followWorkshopSettings(); });
    settingsTimer_->start();
}

void TMainWindow::buildMenu() {
    // The whole menu, in order: each row a menu, an item or a separator, named by its
    // component name and placed in the menu named before it. Each caption carries its keyboard
    // mnemonic ("&Device": Alt+D opens the menu, the letter underlined while Alt is held); the
    // text shown is the caption without the "&". The letters are unique within each menu.
    enum class Kind { Menu, Item, Check, Separator };
    struct Row {
        Kind kind;
        const char* parent;  // the menu it goes in; "" the menu bar
        const char* name;    // the object name
        const char* caption;
        QKeyCombination shortcut;
        void (TMainWindow::*handler)();
    };
    const QKeyCombination none{};
    const Row rows[] = {
        {Kind::Menu, "", "Program1", "&Program", none, nullptr},
        {Kind::Item, "Program1", "About1", "&About", none, &TMainWindow::onAbout},
        {Kind::Item, "Program1", "Exit1", "E&xit", none, &TMainWindow::onExit},

        {Kind::Menu, "", "device1", "&Device", none, nullptr},
        {Kind::Item, "device1", "Open1", "&Open COM port", none, &TMainWindow::onOpenPort},
        {Kind::Item, "device1", "Close1", "&Close COM port", none, &TMainWindow::onClosePort},
        {Kind::Separator, "device1", "N2", "", none, nullptr},
        {Kind::Item, "device1", "Info1", "&Info", Qt::CTRL | Qt::Key_I, &TMainWindow::onInfo},
        {Kind::Item, "device1", "Portsstatus1", "&Ports Status", Qt::CTRL | Qt::Key_S,
         &TMainWindow::onPortsStatus},
        {Kind::Menu, "device1", "Show1", "&Show", none, nullptr},
        {Kind::Item, "Show1", "Gas11", "&CH4 - methane (natural gas)", none,
         &TMainWindow::onShowMethane},
        {Kind::Item, "Show1", "Gas21", "&LPG - propane/butane", none, &TMainWindow::onShowLpg},
        {Kind::Item, "Show1", "Batteryvoltage1", "&Battery voltage", none,
         &TMainWindow::onShowBattery},
        {Kind::Item, "Show1", "Temperature2", "&Temperature", none,
         &TMainWindow::onShowTemperature},
        {Kind::Item, "device1", "Setconfig1", "Con&figuration", none,
         &TMainWindow::onConfiguration},
        {Kind::Separator, "device1", "N3", "", none, nullptr},
        {Kind::Item, "device1", "DoCALibration1", "&Do CALibration", none,
         &TMainWindow::onCalibrate},
        {Kind::Separator, "device1", "N1", "", none, nullptr},
        {Kind::Item, "device1", "Restart1", "&ReStart", none, &TMainWindow::onRestart},
        // Ours, after the menu's own items.
        {Kind::Separator, "device1", "N4", "", none, nullptr},
        {Kind::Item, "device1", "Port1", "Por&t...", none, &TMainWindow::onPort},

        {Kind::Menu, "", "data1", "D&ata", none, nullptr},
        {Kind::Check, "data1", "MeasureTimerOnOff1", "&Measure Timer On/Off", none,
         &TMainWindow::onMeasureTimerOnOff},
        {Kind::Item, "data1", "GetADCdata1", "Get &ADC Data", Qt::CTRL | Qt::Key_D,
         &TMainWindow::onAdcData},
        {Kind::Item, "data1", "getvalues1", "Get &Values", Qt::CTRL | Qt::Key_V,
         &TMainWindow::onGetValues},
        // The service records.
        {Kind::Separator, "data1", "N5", "", none, nullptr},
        {Kind::Check, "data1", "TestGas1", "&Test Gas On/Off", none, &TMainWindow::onTestGas},
        {Kind::Item, "data1", "ServiceHistory1", "Service &History...", none,
         &TMainWindow::onServiceHistory},
        {Kind::Item, "data1", "ServiceReport1", "Service Re&port...", none,
         &TMainWindow::onServiceReport},
        {Kind::Separator, "data1", "N6", "", none, nullptr},
        {Kind::Item, "data1", "ReadingsChart1", "&Readings Chart", Qt::CTRL | Qt::Key_G,
         &TMainWindow::onReadingsChart},
        // The device's serial number and the devices due for calibration.
        {Kind::Separator, "data1", "N7", "", none, nullptr},
        {Kind::Item, "data1", "SerialNumber1", "Serial &Number...", none,
         &TMainWindow::onSerialNumber},
        {Kind::Item, "data1", "Due1", "&Due...", none, &TMainWindow::onDue},
        // The workshop's sync asked for by hand.
        {Kind::Item, "data1", "SyncNow1", "S&ync Now", none, &TMainWindow::onSyncNow},
        // Gas tests judged by the program: the main window's device, and a rack of them.
        {Kind::Separator, "data1", "N8", "", none, nullptr},
        {Kind::Item, "data1", "GasTest1", "&Gas Test...", none, &TMainWindow::onGasTest},
        {Kind::Item, "data1", "Rack1", "Rac&k...", none, &TMainWindow::onRack},
    };

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto menuNamed = [this](const char* name) { return findChild<QMenu*>(QLatin1String(name)); };
    for (const Row& row : rows) {
        QMenu* parent = *row.parent ? menuNamed(row.parent) : nullptr;
        const QString caption = QString::fromUtf8(row.caption);
        QAction* action = nullptr;
        switch (row.kind) {
            case Kind::Menu: {
                QMenu* menu = parent ? parent->addMenu(caption) : bar->addMenu(caption);
                menu->setObjectName(QLatin1String(row.name));
                action = menu->menuAction();
                break;
            }
            case Kind::Separator: action = parent->addSeparator(); break;
            case Kind::Item:
            case Kind::Check: action = parent->addAction(caption); break;
        }
        action->setObjectName(QLatin1String(row.name));
        if (row.shortcut != none) action->setShortcut(QKeySequence(row.shortcut));
        if (row.kind == Kind::Check) {
            action->setCheckable(true);
            (action->objectName() == QLatin1String("TestGas1") ? testGasAction_ : measureAction_) =
                action;
        }
        // A checkable item has already flipped its mark when it triggers; its handler sets
        // the mark from the session's state.
        if (row.handler) connect(action, &QAction::triggered, this, row.handler);
    }
}

void TMainWindow::setLabel(QLabel* label, const std::string& text) {
    label->setText(QStr(text));
    label->adjustSize();  // the labels size themselves to their text
}

void TMainWindow::showMeasureTimer() {
    const bool on = session_.MeasureTimerOn();
    measureAction_->setChecked(on);
    if (on)
        measureTimer_->start();
    else
        measureTimer_->stop();
}

void TMainWindow::showReading(const TValuesResult& r) {
    setLabel(powerLabel_, r.texts.pwr);
    setLabel(gasLabel_, r.texts.gc);
    setLabel(temperatureLabel_, r.texts.temp);
}

// ---- The window's own events ----

void TMainWindow::readSettings() {
    // Readings are formatted without the locale; keep Qt's own number formatting (and any
    // widget that would use it) on the C locale too, so a comma never shows.
    QLocale::setDefault(QLocale::c());
    setLocale(QLocale::c());

    logView_->Clear();
    session_.ApplyStartupSettings(ReadStartupSettings(iniFileName_));
    showMeasureTimer();
    startRecording();
    startSync();
}

void TMainWindow::onActivated() {
    if (session_.Activated() != TStartupStep::ChoosePort) return;
    // Nobody chose the default \\.\COM1 (/dev/ttyS0): ask, and open what was chosen.
    session_.PortChosen(choosePort());
}

void TMainWindow::shutDown() {
    measureTimer_->stop();
    // A gas test under way ends at its next step, recorded as cancelled; the rack's tests too.
    if (gasTest_) gasTest_->cancel();
    if (rack_) rack_->cancelAll();
    session_.Shutdown();
}

bool TMainWindow::event(QEvent* e) {
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::WindowActivate) onActivated();
    // The first showing counts as the first activation, whether or not the window manager
    // activates the window (without one, or when focus-stealing prevention keeps a window
    // started from a terminal inactive, it never is). Run once the window is on screen, so
    // the open's error boxes come above it; the session keeps it to one open.
    if (e->type() == QEvent::Show && session_.FirstActivationPending())
        QMetaObject::invokeMethod(this, &TMainWindow::onActivated, Qt::QueuedConnection);
    return result;
}

void TMainWindow::closeEvent(QCloseEvent* e) {
    e->accept();
    // Closed while a command waits for its reply: the wait must not hold the program (and
    // the port) for the rest of its two seconds. The link lets go of the port now, and the
    // waiting command returns at once without logging or beeping.
    shutDown();
}

// ---- Program ----

void TMainWindow::onAbout() { op_.InfoBox(kAboutText); }

void TMainWindow::onExit() { close(); }

// ---- Device ----

void TMainWindow::onOpenPort() { session_.OpenPort(); }

void TMainWindow::onClosePort() { session_.ClosePort(); }

void TMainWindow::onPort() { choosePort(); }

bool TMainWindow::choosePort() {
    // The session saves what was chosen, ends the visit and opens the port again on it.
    const TPortKeeper keep = [this](const TPortSettings& chosen, std::string& error) {
        // Two sessions never share a port: one of the rack's stays the rack's.
        if (rack_ && rack_->HasPort(chosen.port)) {
            error = "Port " + chosen.port + " is in the rack: remove it from the rack first.";
            return false;
        }
        return session_.ChangePort(iniFileName_, chosen, error);
    };
    return RunPortDialog(op_, iniFileName_, log_.LogFileName(), keep, this).has_value();
}

void TMainWindow::onInfo() { session_.Info(); }

void TMainWindow::onPortsStatus() { session_.PortsStatus(); }

void TMainWindow::onShowMethane() { session_.Show(ShowMethane); }

void TMainWindow::onShowLpg() { session_.Show(ShowLpg); }

void TMainWindow::onShowBattery() { session_.Show(ShowBattery); }

void TMainWindow::onShowTemperature() { session_.Show(ShowTemperature); }

void TMainWindow::onConfiguration() {
    if (!configDialog_) configDialog_ = new TConfigDialog(this);
    RunConfiguration(session_, op_, *configDialog_);
}

void TMainWindow::onCalibrate() {
    if (op_.QuestionBox("Are you sure?") != TAnswer::Yes) return;
    session_.Calibrate();
}

void TMainWindow::onRestart() {
    if (op_.QuestionBox("Are you sure?") != TAnswer::Yes) return;
    const TRestartResult r = session_.Restart();
    if (!r.Abandoned() && !r.error.empty()) op_.ErrorBox(r.error);  // not once closed
}

// ---- Data ----

void TMainWindow::onMeasureTimerOnOff() {
    session_.ToggleMeasureTimer();
    showMeasureTimer();
}

void TMainWindow::onAdcData() { session_.AdcData(); }

void TMainWindow::onGetValues() { showReading(session_.GetValues()); }

void TMainWindow::onReadingsChart() {
    if (!chart_) chart_ = new TReadingsChart(readings_, op_, this);
    chart_->ShowBeside(this);
}

void TMainWindow::onTestGas() {
    session_.SetTestGas(!session_.TestGas());
    testGasAction_->setChecked(session_.TestGas());
}

void TMainWindow::onServiceHistory() {
    if (!history_) {
        history_ = new THistoryDialog(*recorder_, RecordsFileNameOf(log_.LogFileName()), op_,
                                      chooseReportFile_, this);
        history_->SetOnChanged([this] { nudgeSync(); });
    }
    const TWorkshopSettings workshop = ReadWorkshopSettings(iniFileName_);
    history_->SetDefaultIntervalDays(workshop.intervalDays);
    // Read as the sync finds the server when the list is asked for.
    history_->SetWorkshopSource([this, server = workshop.server] {
        const TWorkshopStatus sync = sync_ ? sync_->Status() : TWorkshopStatus{};
        return PlanRead(server, TReader::Window, &sync);
    });
    if (!history_->Refresh()) return;  // the box said why
    history_->ShowBeside(this);
}

bool TMainWindow::flushRecords() {
    if (recorder_->Flush(kRecordsWait)) return true;
    // Said in panel 1 while the window waits (its frame dump back afterwards).
    const QString before = exchangePanel_->text();
    exchangePanel_->setText(QStringLiteral("Writing the service records..."));
    exchangePanel_->repaint();
    const bool written = recorder_->Flush(kRecordsWaitSaid);
    exchangePanel_->setText(before);
    return written;
}

void TMainWindow::onServiceReport() {
    // The report reads the file through a connection of its own, once the records still
    // queued are in it.
    const bool written = flushRecords();
    const TVisitId visit = recorder_->Visit();
    if (!written && recorder_->InVisit() && !recorder_->Off()) {
        op_.InfoBox(kRecordsHeld);
        return;
    }
    if (!visit) {
        op_.InfoBox(recorder_->Off() ? "No service records are kept: there is no visit to report."
                                     : "There is no visit under way to report.");
        return;
    }
    TStoreStatus status;
    const auto store =
        TRecordStore::Open(recorder_->FileName(), status, {TStoreAccess::Read, kReportBusyMs});
    if (!store) {
        op_.ErrorBox(status.message);
        return;
    }
    // The program identifies no device by itself; asked, the operator's Info does.
    const auto loaded = store->LoadVisit(visit);
    if (loaded.Ok() && !loaded.value.start.identity && link_.PortOpen() &&
        op_.QuestionBox("The device has not been identified in this visit.\r"
                        "Read its Info first?") == TAnswer::Yes) {
        session_.Info();
        // The identity (or the visit another device's answer began) must be in the file
        // before the report reads it.
        if (!flushRecords() && !recorder_->Off()) {
            op_.InfoBox(kRecordsHeld);
            return;
        }
        if (!recorder_->Visit()) {
            op_.InfoBox(recorder_->Off()
                            ? "No service records are kept: there is no visit to report."
                            : "The visit has ended (its port closed): its report is in the "
                              "Service History.");
            return;
        }
    }
    MakeServiceReport(*store, recorder_->Visit(), chooseReportFile_, op_, this,
                      ReadWorkshopSettings(iniFileName_).intervalDays);
}

void TMainWindow::onMeasureTick() {
    const TDeviceSession::TTick tick = session_.Tick();
    countdownPanel_->setText(QStr(tick.countdown));
    if (tick.measure) showReading(session_.MeasureQuietly());
}

// ---- The device's serial number ----

TVisitStart TMainWindow::describeVisit() {
    // The bench's name is read at each visit's start: an edit of [workshop] bench counts from
    // the next visit on. A serial typed while no visit was under way is this visit's.
    visitSerial_ = std::exchange(nextSerial_, {});
    const TVisitStart start = VisitDescription(
        ProgramVersionText(), ReadWorkshopSettings(iniFileName_).bench, visitSerial_)();
    if (!visitSerial_.empty())
        log_.AddLog("Serial number " + visitSerial_ + ": given to the visit.");
    showSerial();
    return start;
}

void TMainWindow::visitEnded() {
    visitSerial_.clear();
    showSerial();
    nudgeSync();
}

void TMainWindow::showSerial() {
    const TSerialShown shown = Serial();
    QString title = QStringLiteral("Vorlane");
    if (!shown.serial.empty()) {
        title += QStringLiteral(" - ") + QStr(shown.serial);
        if (shown.nextVisit) title += QStringLiteral(" (next visit)");
    }
    setWindowTitle(title);
}

void TMainWindow::onSerialNumber() {
    if (!serialDialog_) {
        serialDialog_ = new TSerialDialog(this);
        connect(serialDialog_, &TSerialDialog::serialGiven, this,
                [this](const QString& serial) { giveSerial(serial.toStdString()); });
    }
    QString note;
    if (recorder_->Off())
        note = QStringLiteral("No service records are kept: the serial number is not recorded.");
    else if (recorder_->InVisit())
        note = QStringLiteral("For the visit under way.");
    else
        note = QStringLiteral(
            "No visit under way: the serial number is kept for the next device that answers.");
    serialDialog_->Ask(this, QStr(Serial().serial), note);
}

void TMainWindow::giveSerial(const std::string& serial) {
    if (recorder_->Off()) {
        log_.AddLog("No service records are kept: the serial number is not recorded.");
        return;
    }
    if (recorder_->InVisit()) {
        session_.SetSerial(serial);
        visitSerial_ = serial;
        log_.AddLog(serial.empty() ? "Serial number cleared from the visit under way."
                                   : "Serial number " + serial + ": given to the visit under way.");
    } else {
        nextSerial_ = serial;
        log_.AddLog(serial.empty() ? "No serial number is kept for the next visit."
                                   : "No visit under way: serial number " + serial +
                                         " is kept for the next device that answers.");
    }
    showSerial();
}

// ---- What is due ----

void TMainWindow::onGasTest() {
    if (!gasTest_)
        gasTest_ = new TGasTestWindow(session_, *recorder_, op_, iniFileName_,
                                      [this] { nudgeSync(); }, this);
    gasTest_->ShowBeside(this);
}

void TMainWindow::onRack() {
    if (!rack_) {
        TRackFiles files;
        files.iniFileName = iniFileName_;
        files.logFile = log_.SaveLog ? log_.LogFileName() : std::string();
        files.recordsFile = recorder_->Off() ? std::string() : recorder_->FileName();
        // The port open now, else the one the next open takes.
        files.mainPort = [this] {
            if (const auto open = link_.OpenSettings()) return open->port;
            return ReadPortSettings(iniFileName_).port;
        };
        files.changed = [this] { nudgeSync(); };
        rack_ = new TRackWindow(std::move(files), op_, this);
    }
    rack_->ShowBeside(this);
}

void TMainWindow::onDue() {
    if (!due_) due_ = new TDueWindow([this] { return readDue(); }, this);
    due_->Refresh();
    due_->ShowBeside(this);
}

TDueRead TMainWindow::readDue() {
    const TWorkshopSettings workshop = ReadWorkshopSettings(iniFileName_);
    const TWorkshopStatus sync = sync_ ? sync_->Status() : TWorkshopStatus{};
    const TReadPlan plan = PlanRead(workshop.server, TReader::Window, &sync);
    TDueFacts facts;
    facts.defaultIntervalDays = workshop.intervalDays;
    facts.source = kFromBench;
    facts.note = plan.note;
    TDueRead read;
    read.here = [this, facts](TDueFacts got) {
        return readLocalDue(got.fromServer || !got.note.empty() ? std::move(got) : facts);
    };
    if (!plan.AskServer()) return read;
    // Away from the window's thread: values only, a connection of its own.
    read.away = [facts, plan]() mutable {
        TServerStatus status;
        if (const auto reader = OpenReader(plan, status)) {
            auto devices = reader->DeviceFacts();
            status = devices.status;
            if (devices.Ok()) {
                facts.devices = std::move(devices.value);
                facts.fromServer = true;
                facts.source = kFromServer;
                return facts;
            }
        }
        facts.note = FallbackNote(status.message);
        return facts;
    };
    return read;
}

TDueFacts TMainWindow::readLocalDue(TDueFacts facts) {
    // The visit under way counts as it is, once what is queued of it is in the
    // file.
    recorder_->Flush(kRecordsWait);
    const std::string file = RecordsFileNameOf(log_.LogFileName());
    if (!QFileInfo::exists(QStr(file))) return facts;  // nothing recorded yet: nothing due
    TStoreStatus status;
    const auto store = TRecordStore::Open(file, status, {TStoreAccess::Read, kReportBusyMs});
    TStoreResult<std::vector<TDeviceFacts>> devices;
    if (store)
        devices = store->DeviceFacts();
    else
        devices.status = status;
    if (!devices.Ok()) {
        if (!facts.fromServer)
            facts.error = devices.status.message;
        else  // the server's list stands, said to lack this bench's own
            facts.note = "This bench's records could not be read (" + devices.status.message +
                         "): the workshop server's only.";
        return facts;
    }
    if (!facts.fromServer) {
        facts.devices = std::move(devices.value);
        return facts;
    }
    // A device recorded here and not yet sent is due all the same.
    facts.devices = MergeUnsent(std::move(facts.devices), devices.value);
    if (std::any_of(facts.devices.begin(), facts.devices.end(),
                    [](const TDeviceFacts& d) { return d.unsent; }))
        facts.source = kFromServerAndBench;
    return facts;
}

// ---- The workshop ----

void TMainWindow::startSync() {
    sync_.reset();
    workshopPanel_->setVisible(false);
    const TWorkshopSettings workshop = ReadWorkshopSettings(iniFileName_);
    // No server, or no records kept on this bench: nothing to sync.
    if (workshop.server.empty() || recorder_->FileName().empty()) return;
    // Woken from the worker's thread: the panel and the log are the window's, on its own.
    sync_ = std::make_unique<TSyncWorker>(workshop, recorder_->FileName(), [this] {
        QMetaObject::invokeMethod(
            this, [this] { showSync(); }, Qt::QueuedConnection);
    });
    showSync();
}

void TMainWindow::showSync() {
    if (!sync_) return;
    for (const std::string& message : sync_->TakeMessages()) log_.AddLog(message);
    const TWorkshopStatus status = sync_->Status();
    const std::string text = WorkshopPanelText(status);
    workshopPanel_->setText(QStr(text));
    workshopPanel_->setToolTip(QStr(status.message));
    workshopPanel_->setVisible(!text.empty());
}

void TMainWindow::followWorkshopSettings() {
    const TWorkshopSettings workshop = ReadWorkshopSettings(iniFileName_);
    if (!sync_ || workshop.server.empty()) {
        if (!sync_ && workshop.server.empty()) return;
        startSync();
        return;
    }
    if (workshop.server != sync_->Server()) sync_->SetSettings(workshop);
}

void TMainWindow::onSyncNow() {
    followWorkshopSettings();
    if (!sync_) {
        log_.AddLog("no workshop server to sync with: [workshop] server in " + iniFileName_);
        return;
    }
    sync_->SyncNow();
}

void TMainWindow::nudgeSync() {
    followWorkshopSettings();
    if (!sync_) return;
    // What the recorder has queued (the visit's end) goes into the file first when that is
    // quick; a record still queued is synced on the next round.
    recorder_->Flush(kRecordsWait);
    sync_->Nudge();
}
