#pragma once
// The main window: the three live readings at the top, the log view `m` below them, the
// status bar `sb1` (panel 0 the measurement countdown, panel 1 the exchange status), the
// measurement timer `Timer1` and the menu through which every command is reached.
//
// The window only shows and forwards: it owns the event log and the device link, reads the
// start-up settings, and its handlers send frames from device/protocol.h through the link
// and turn the replies into texts with device/commands.h. Message boxes go through the
// TOperator it is given. Widgets and actions carry their component names as object names.
#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <string>

#include "link/devicelink.h"
#include "qtloop/qteventpump.h"
#include "readings/history.h"
#include "shell/eventlog.h"
#include "shell/progfiles.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
class TForm3;
class TOperator;
class TPlainTextLogView;
class TReadingsChart;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Runs FormCreate. The log file and the settings file are named after names.
    TForm1(const TProgNames& names, TOperator& op, QWidget* parent = nullptr);
    ~TForm1() override;  // FormDestroy

    TEventLog& Log() { return log_; }
    TDeviceLink& Link() { return link_; }
    // Every valid reading of this session, also appended to the readings file beside the log.
    TReadingsHistory& Readings() { return readings_; }
    TReadingsChart* ReadingsChart() const;  // null until first opened

    // The configuration dialog, created hidden at start-up and reused. Without one, the
    // window makes its own on the first "Configuration".
    void SetForm3(TForm3* form3);
    TForm3* Form3() const;

    // Start-up settings and counters.
    std::string IniFileName;
    bool FirstActivate = true;
    bool AutoOpen = true;
    // No port was ever chosen (an installed program's first start, PortNeverChosen): the
    // first activation shows the Port dialog instead of opening the default port.
    bool ChoosePortFirst = false;
    bool EnableTimer = false;  // the periodic measurement is on (the setting, then the menu)
    int TimerPeriod = 60;
    int TimerCount = 0;

    // Components.
    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* gc = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* temp = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* pwr = nullptr;
    QPlainTextEdit* m = nullptr;
    QStatusBar* sb1 = nullptr;
    QLabel* sbPanel0 = nullptr;  // 100 wide: countdown
    QLabel* sbPanel1 = nullptr;  // the rest of the width: exchange status
    QTimer* Timer1 = nullptr;

    QMenu* Program1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* device1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* Close1 = nullptr;
    QAction* N2 = nullptr;
    QAction* Info1 = nullptr;
    QAction* Portsstatus1 = nullptr;
    QMenu* Show1 = nullptr;
    QAction* Gas11 = nullptr;
    QAction* Gas21 = nullptr;
    QAction* Batteryvoltage1 = nullptr;
    QAction* Temperature2 = nullptr;
    QAction* Setconfig1 = nullptr;
    QAction* N3 = nullptr;
    QAction* DoCALibration1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Restart1 = nullptr;
    QAction* N4 = nullptr;
    QAction* Port1 = nullptr;  // "Port...": ports/portdialog.h
    QMenu* data1 = nullptr;
    QAction* MeasureTimerOnOff1 = nullptr;
    QAction* GetADCdata1 = nullptr;
    QAction* getvalues1 = nullptr;
    QAction* ReadingsChart1 = nullptr;

public slots:
    void FormCreate();
    void FormActivate();
    void FormCloseQuery(bool& CanClose);
    void FormDestroy();
    void About1Click();
    void Exit1Click();
    void Open1Click();
    void Close1Click();
    void Port1Click();
    void getvalues1Click();
    void Timer1Timer();
    void MeasureTimerOnOff1Click();
    void Info1Click();
    void Portsstatus1Click();
    void GetADCdata1Click();
    void Gas11Click();
    void Gas21Click();
    void Batteryvoltage1Click();
    void Temperature2Click();
    void DoCALibration1Click();
    void Restart1Click();
    void Setconfig1Click();
    void ReadingsChart1Click();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildWindow();
    void BuildMenu();
    void SetLabel(QLabel* label, const std::string& text);
    void SetTimerEnabled(bool on);

    TOperator& op_;
    TProgNames names_;
    TEventLog log_;
    TReadingsHistory readings_;  // its file beside the log file
    std::unique_ptr<TPlainTextLogView> logView_;
    TQtEventPump pump_;
    TDeviceLink link_;  // after the log and its view: destroyed first
    QPointer<TForm3> form3_;
    QPointer<TReadingsChart> chart_;  // deleted before the history it shows
    bool destroyed_ = false;
};
