#include "app/form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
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
#include <ctime>

#include "app/logview.h"
#include "chart/readingschart.h"
#include "config/form3.h"
#include "config/transfer.h"
#include "device/commands.h"
#include "device/protocol.h"
#include "ports/portdialog.h"
#include "shell/operator.h"
#include "shell/settings.h"

namespace {

// Design sizes.
constexpr int kClientWidth = 424;
constexpr int kClientHeight = 230;  // below the menu bar, status bar included
constexpr int kPanelHeight = 69;
constexpr int kPanel0Width = 100;
constexpr int kPanel1Width = 50;  // at the least; it takes the rest of the width
constexpr int kTimerInterval = 1000;

const char* const kAboutText = "Vorlane service\r\r(c) 2026 Vorlane service developers";

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The quiet periodic measurement hides the log view and must give it back whatever happens.
class TShowLogKeeper {
public:
    explicit TShowLogKeeper(TEventLog& log) : log_(log), saved_(log.ShowLog) {}
    ~TShowLogKeeper() { log_.ShowLog = saved_; }
    TShowLogKeeper(const TShowLogKeeper&) = delete;
    TShowLogKeeper& operator=(const TShowLogKeeper&) = delete;

private:
    TEventLog& log_;
    bool saved_;
};

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

QAction* MakeAction(QMenu* menu, const char* name, const char* text,
                    const QKeySequence& shortcut = {}) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setObjectName(QLatin1String(name));
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    return a;
}

QAction* MakeSeparator(QMenu* menu, const char* name) {
    QAction* a = menu->addSeparator();
    a->setObjectName(QLatin1String(name));
    return a;
}

QMenu* MakeMenu(QWidget* parentMenu, const char* name, const char* text) {
    QMenu* menu = nullptr;
    if (auto* bar = qobject_cast<QMenuBar*>(parentMenu))
        menu = bar->addMenu(QString::fromUtf8(text));
    else
        menu = static_cast<QMenu*>(parentMenu)->addMenu(QString::fromUtf8(text));
    menu->setObjectName(QLatin1String(name));
    menu->menuAction()->setObjectName(QLatin1String(name));
    return menu;
}

}  // namespace

TForm1::TForm1(const TProgNames& names, TOperator& op, QWidget* parent)
    : QMainWindow(parent),
      op_(op),
      names_(names),
      log_(LogFileNameOf(names), op),
      readings_(ReadingsFileNameOf(log_.LogFileName()), op),
      link_(pump_, log_, op, [ini = IniFileNameOf(names)] { return ReadPortSettings(ini); }) {
    setObjectName(QStringLiteral("Form1"));
    BuildWindow();
    BuildMenu();
    logView_ = std::make_unique<TPlainTextLogView>(m);
    log_.SetView(logView_.get());
    link_.onStatusText = [this](const std::string& text) { sbPanel1->setText(Q(text)); };

    // The client area (below the menu bar, status bar included) starts at its design size of
    // 424 x 230. The smallest outer size, 432 x 276, is exactly that client area plus a
    // classic frame (4-pixel borders, caption and menu bar), so the design size is also the
    // smallest: the limit goes on the contents (menu bar and client area), and the window
    // manager adds its own frame around them.
    const int menuHeight = menuBar()->sizeHint().height();
    setMinimumSize(kClientWidth, kClientHeight + menuHeight);
    resize(kClientWidth, kClientHeight + menuHeight);

    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
    delete chart_.data();
}

void TForm1::SetForm3(TForm3* form3) { form3_ = form3; }

TForm3* TForm1::Form3() const { return form3_; }

TReadingsChart* TForm1::ReadingsChart() const { return chart_; }

void TForm1::BuildWindow() {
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

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanelHeight);
    Label1 = MakeLabel(Panel1, "Label1", 16, 12, "Gas concentration:");
    gc = MakeLabel(Panel1, "gc", 200, 12, "??? %");
    Label2 = MakeLabel(Panel1, "Label2", 16, 36, "Temperature:");
    temp = MakeLabel(Panel1, "temp", 139, 36, "??? \u00B0C");
    Label4 = MakeLabel(Panel1, "Label4", 230, 36, "Power:");
    pwr = MakeLabel(Panel1, "pwr", 295, 36, "??? V");
    layout->addWidget(Panel1);

    m = new QPlainTextEdit(central);
    m->setObjectName(QStringLiteral("m"));
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m, 1);
    setCentralWidget(central);

    sb1 = new QStatusBar(this);
    sb1->setObjectName(QStringLiteral("sb1"));
    // The status bar's own small font (Liberation Sans has MS Sans Serif's metrics; 8 points
    // is 11 pixels), not the desktop's larger one, so the frame dump shows whole in panel 1
    // at the window's design width.
    QFont sbFont(QStringLiteral("Liberation Sans"));
    sbFont.setStyleHint(QFont::SansSerif);
    sbFont.setPixelSize(11);
    sb1->setFont(sbFont);
    sbPanel0 = new QLabel(sb1);
    sbPanel0->setObjectName(QStringLiteral("sb1Panel0"));
    sbPanel0->setFixedWidth(kPanel0Width);
    sbPanel1 = new QLabel(sb1);
    sbPanel1->setObjectName(QStringLiteral("sb1Panel1"));
    // Panel 1, the last, reaches to the window's edge (as a status bar's last panel does), so
    // the 50-character frame dump shows whole; its text never widens the window.
    sbPanel1->setMinimumWidth(kPanel1Width);
    sbPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sb1->addWidget(sbPanel0);
    sb1->addWidget(sbPanel1, 1);
    setStatusBar(sb1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerInterval);
    // A Qt timer does not fire again while its own slot runs, and a measurement waits inside
    // its tick for up to two seconds (longer under an error box). Queued, the tick returns to
    // the timer at once and runs from the event loop, so the ticks that fall into any wait
    // still arrive: the countdown keeps moving and the period stays TimerPeriod + 1 ticks.
    // A tick queued just before the timer stopped is dropped.
    connect(
        Timer1, &QTimer::timeout, this,
        [this] {
            if (Timer1->isActive()) Timer1Timer();
        },
        Qt::QueuedConnection);
}

void TForm1::BuildMenu() {
    // Each caption carries its keyboard mnemonic ("&Device": Alt+D opens the menu, the
    // letter underlined while Alt is held); the text shown is the caption without the "&".
    // The letters are unique within each menu.
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    Program1 = MakeMenu(bar, "Program1", "&Program");
    About1 = MakeAction(Program1, "About1", "&About");
    Exit1 = MakeAction(Program1, "Exit1", "E&xit");

    device1 = MakeMenu(bar, "device1", "&Device");
    Open1 = MakeAction(device1, "Open1", "&Open COM port");
    Close1 = MakeAction(device1, "Close1", "&Close COM port");
    N2 = MakeSeparator(device1, "N2");
    Info1 = MakeAction(device1, "Info1", "&Info", QKeySequence(Qt::CTRL | Qt::Key_I));
    Portsstatus1 =
        MakeAction(device1, "Portsstatus1", "&Ports Status", QKeySequence(Qt::CTRL | Qt::Key_S));
    Show1 = MakeMenu(device1, "Show1", "&Show");
    Gas11 = MakeAction(Show1, "Gas11", "&CH4 - methane (natural gas)");
    Gas21 = MakeAction(Show1, "Gas21", "&LPG - propane/butane");
    Batteryvoltage1 = MakeAction(Show1, "Batteryvoltage1", "&Battery voltage");
    Temperature2 = MakeAction(Show1, "Temperature2", "&Temperature");
    Setconfig1 = MakeAction(device1, "Setconfig1", "Con&figuration");
    N3 = MakeSeparator(device1, "N3");
    DoCALibration1 = MakeAction(device1, "DoCALibration1", "&Do CALibration");
    N1 = MakeSeparator(device1, "N1");
    Restart1 = MakeAction(device1, "Restart1", "&ReStart");
    // Ours, after the menu's own items.
    N4 = MakeSeparator(device1, "N4");
    Port1 = MakeAction(device1, "Port1", "Por&t...");

    data1 = MakeMenu(bar, "data1", "D&ata");
    MeasureTimerOnOff1 = MakeAction(data1, "MeasureTimerOnOff1", "&Measure Timer On/Off");
    MeasureTimerOnOff1->setCheckable(true);
    GetADCdata1 =
        MakeAction(data1, "GetADCdata1", "Get &ADC Data", QKeySequence(Qt::CTRL | Qt::Key_D));
    getvalues1 = MakeAction(data1, "getvalues1", "Get &Values", QKeySequence(Qt::CTRL | Qt::Key_V));
    ReadingsChart1 =
        MakeAction(data1, "ReadingsChart1", "&Readings Chart", QKeySequence(Qt::CTRL | Qt::Key_G));

    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
    connect(Close1, &QAction::triggered, this, &TForm1::Close1Click);
    connect(Port1, &QAction::triggered, this, &TForm1::Port1Click);
    connect(Info1, &QAction::triggered, this, &TForm1::Info1Click);
    connect(Portsstatus1, &QAction::triggered, this, &TForm1::Portsstatus1Click);
    connect(Gas11, &QAction::triggered, this, &TForm1::Gas11Click);
    connect(Gas21, &QAction::triggered, this, &TForm1::Gas21Click);
    connect(Batteryvoltage1, &QAction::triggered, this, &TForm1::Batteryvoltage1Click);
    connect(Temperature2, &QAction::triggered, this, &TForm1::Temperature2Click);
    connect(Setconfig1, &QAction::triggered, this, &TForm1::Setconfig1Click);
    connect(DoCALibration1, &QAction::triggered, this, &TForm1::DoCALibration1Click);
    connect(Restart1, &QAction::triggered, this, &TForm1::Restart1Click);
    connect(GetADCdata1, &QAction::triggered, this, &TForm1::GetADCdata1Click);
    connect(getvalues1, &QAction::triggered, this, &TForm1::getvalues1Click);
    connect(ReadingsChart1, &QAction::triggered, this, &TForm1::ReadingsChart1Click);
    // A checkable action has already flipped its mark when it triggers; the handler does the
    // flipping itself (it is also called directly), so undo Qt's flip first.
    connect(MeasureTimerOnOff1, &QAction::triggered, this, [this](bool checked) {
        MeasureTimerOnOff1->setChecked(!checked);
        MeasureTimerOnOff1Click();
    });
}

void TForm1::SetLabel(QLabel* label, const std::string& text) {
    label->setText(Q(text));
    label->adjustSize();  // the labels size themselves to their text
}

void TForm1::SetTimerEnabled(bool on) {
    EnableTimer = on;  // what the menu's check mark shows, from start-up on
    if (on)
        Timer1->start();
    else
        Timer1->stop();
}

// ---- Form events ----

void TForm1::FormCreate() {
    // Readings are formatted without the locale; keep Qt's own number formatting (and any
    // widget that would use it) on the C locale too, so a comma never shows.
    QLocale::setDefault(QLocale::c());
    setLocale(QLocale::c());

    logView_->Clear();
    IniFileName = IniFileNameOf(names_);

    const TStartupSettings s = ReadStartupSettings(IniFileName);
    AutoOpen = s.AutoOpen;
    log_.LogLines = s.LogLines;
    log_.SaveLog = s.SaveLog;
    readings_.SaveFile = s.SaveLog;  // the readings file lives with the log
    TimerPeriod = s.TimerPeriod;     // already at least kTimerPeriodMin
    TimerCount = TimerPeriod - 10;

    EnableTimer = s.EnableTimer;
    MeasureTimerOnOff1->setChecked(EnableTimer);
    SetTimerEnabled(EnableTimer);
}

void TForm1::FormActivate() {
    if (!FirstActivate) return;
    FirstActivate = false;
    if (!AutoOpen) return;
    if (ChoosePortFirst) {
        // Nobody chose the default \\.\COM1 (/dev/ttyS0): ask, and open what was chosen.
        // Cancelled, the port stays closed; the next start asks again.
        ChoosePortFirst = false;
        if (RunPortDialog(link_, op_, IniFileName, log_.LogFileName(), this) && !link_.PortOpen())
            link_.OpenPort();
        return;
    }
    link_.OpenPort();
}

void TForm1::FormCloseQuery(bool& CanClose) { CanClose = true; }

void TForm1::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    Timer1->stop();
    link_.Shutdown();
}

bool TForm1::event(QEvent* e) {
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::WindowActivate) FormActivate();
    // The first showing counts as the first activation, whether or not the window manager
    // activates the window (without one, or when focus-stealing prevention keeps a window
    // started from a terminal inactive, it never is). Run once the window is on screen, so
    // the open's error boxes come above it; FirstActivate keeps it to one open.
    if (e->type() == QEvent::Show && FirstActivate)
        QMetaObject::invokeMethod(this, &TForm1::FormActivate, Qt::QueuedConnection);
    return result;
}

void TForm1::closeEvent(QCloseEvent* e) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        e->ignore();
        return;
    }
    e->accept();
    // Closed while a command waits for its reply: the wait must not hold the program (and
    // the port) for the rest of its two seconds. The link lets go of the port now, and the
    // waiting command returns at once without logging or beeping.
    Timer1->stop();
    link_.Shutdown();
}

// ---- Program ----

void TForm1::About1Click() { op_.InfoBox(kAboutText); }

void TForm1::Exit1Click() { close(); }

// ---- Device ----

void TForm1::Open1Click() { link_.OpenPort(); }

void TForm1::Close1Click() { link_.ClosePort(); }

void TForm1::Port1Click() { RunPortDialog(link_, op_, IniFileName, log_.LogFileName(), this); }

void TForm1::Info1Click() {
    link_.SendCmd(FrameInfo(), ReplyInfo, TRxShowMode::Text);  // its reply is text
}

void TForm1::Portsstatus1Click() {
    link_.SendCmd(FramePortsStatus(), ReplyPortsStatus);
    const auto rx = link_.RxBytes();
    for (const auto& line : PortsStatusLines(rx.data(), static_cast<int>(rx.size())))
        log_.AddLog(line);
}

void TForm1::Gas11Click() { link_.SendCmd(FrameShow(ShowMethane), ReplyShow); }

void TForm1::Gas21Click() { link_.SendCmd(FrameShow(ShowLpg), ReplyShow); }

void TForm1::Batteryvoltage1Click() { link_.SendCmd(FrameShow(ShowBattery), ReplyShow); }

void TForm1::Temperature2Click() { link_.SendCmd(FrameShow(ShowTemperature), ReplyShow); }

void TForm1::Setconfig1Click() {
    if (!form3_) form3_ = new TForm3(this);
    RunConfiguration(link_, op_, *form3_);
}

void TForm1::DoCALibration1Click() {
    if (op_.QuestionBox("Are you sure?") != IDYES) return;
    link_.SendCmd(FrameShow(ShowCalibrate), ReplyShow);
}

void TForm1::Restart1Click() {
    if (op_.QuestionBox("Are you sure?") != IDYES) return;
    link_.SendCmd(FrameRestart(), ReplyRestart);
    if (link_.IsShutDown()) return;  // the window was closed meanwhile
    const std::string error = RestartError(link_.RxCount());
    if (!error.empty()) op_.ErrorBox(error);
}

// ---- Data ----

void TForm1::MeasureTimerOnOff1Click() {
    MeasureTimerOnOff1->setChecked(!MeasureTimerOnOff1->isChecked());
    SetTimerEnabled(MeasureTimerOnOff1->isChecked());
    TimerCount = TimerPeriod - 10;
}

void TForm1::GetADCdata1Click() {
    link_.SendCmd(FrameAdcData(), ReplyAdcData);
    const auto rx = link_.RxBytes();
    const std::string message = AdcMessage(rx.data(), static_cast<int>(rx.size()));
    if (!message.empty()) log_.AddLog(message);
}

void TForm1::getvalues1Click() {
    link_.SendCmd(FrameGetValues(), ReplyGetValues);
    const auto rx = link_.RxBytes();  // one snapshot: the count and the bytes agree
    const TReadingTexts t = ReadingTexts(rx.data(), static_cast<int>(rx.size()));
    SetLabel(pwr, t.pwr);
    SetLabel(gc, t.gc);
    SetLabel(temp, t.temp);
    readings_.AddReply(rx.data(), static_cast<int>(rx.size()), std::time(nullptr));
}

void TForm1::ReadingsChart1Click() {
    if (!chart_) chart_ = new TReadingsChart(readings_, op_, this);
    chart_->ShowBeside(this);
}

void TForm1::Timer1Timer() {
    sbPanel0->setText(QLatin1Char(' ') + QString::number(TimerPeriod - TimerCount));
    if (TimerPeriod <= 0) return;
    if (TimerCount < TimerPeriod) {
        ++TimerCount;
        return;
    }
    TimerCount = 0;
    TShowLogKeeper keep(log_);
    log_.ShowLog = false;
    getvalues1Click();
}
