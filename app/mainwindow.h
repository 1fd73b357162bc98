#pragma once
// The main window, a view of the device session (workflow/devicesession.h): the three live
// readings at the top, the log view below them, the status bar (panel 0 the measurement
// countdown, panel 1 the exchange status), the one-second timer that ticks the session's
// periodic measurement, and the menu through which every command is reached.
//
// It holds what the session works on (the event log and its view, the readings history, the
// device link with its Qt event pump) and the session itself. Its handlers call the session
// and show what comes back: label texts, an error box for a verdict that calls for one. It
// judges no reply, logs no decoded line and keeps no schedule. Message boxes go through the
// TOperator it is given. Widgets and menu items carry their component names as Qt object
// names ("gc", "m", "sb1", "getvalues1", ...), which tests and accessibility find them by.
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "link/devicelink.h"
#include "qtloop/qteventpump.h"
#include "readings/history.h"
#include "records/recorder.h"
#include "shell/eventlog.h"
#include "shell/progfiles.h"
#include "workflow/devicesession.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QTimer;
class TConfigDialog;
class TDueWindow;
class TGasTestWindow;
class TRackWindow;
struct TDueFacts;
struct TDueRead;
class THistoryDialog;
class TOperator;
class TPlainTextLogView;
class TReadingsChart;
class TSerialDialog;
class TSyncWorker;

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Reads the start-up settings. The log file and the settings file are named after names.
    TMainWindow(const TProgNames& names, TOperator& op, QWidget* parent = nullptr);
    ~TMainWindow() override;  // shuts the link down

    TDeviceSession& Session() { return session_; }
    TEventLog& Log() { return log_; }
    TDeviceLink& Link() { return link_; }
    // Every valid reading of this session, also appended to the readings file beside the log.
    TReadingsHistory& Readings() { return readings_; }
    TReadingsChart* ReadingsChart() const;  // null until first opened
    const std::string& IniFileName() const { return iniFileName_; }

    // The configuration dialog, created hidden at start-up and reused. Without one, the
    // window makes its own on the first "Configuration".
    void SetConfigDialog(TConfigDialog* dialog);
    TConfigDialog* ConfigDialog() const;

    // No port was ever chosen (an installed program's first start, PortNeverChosen): the
    // first activation shows the Port dialog instead of opening the default port.
    void SetChoosePortFirst(bool on) { session_.SetChoosePortFirst(on); }

    // The service records: the recorder the session writes the visits into (its file beside
    // the log, vorlane-records.db; off when the log is not saved), and the Service History
    // window (null until first opened).
    TVisitRecorder& Recorder() { return *recorder_; }
    THistoryDialog* ServiceHistory() const;
    // Where "Service Report..." and the history's "Report..." ask for the PDF's name: a file
    // dialog, unless another chooser is given (tests give theirs).
    void SetReportFileChooser(std::function<std::string(QWidget*, const std::string&)> choose);
    // "Serial Number..." and "Due..." (null until first opened).
    TSerialDialog* SerialDialog() const;
    TDueWindow* DueWindow() const;
    // "Gas Test..." and "Rack..." (null until first opened).
    TGasTestWindow* GasTestWindow() const;
    TRackWindow* RackWindow() const;
    // The device's serial number as the window knows it: given to the visit under way, or
    // kept for the next visit (NextVisit) while none is under way.
    struct TSerialShown {
        std::string serial;
        bool nextVisit = false;
    };
    TSerialShown Serial() const;
    // The workshop's sync (null without a [workshop] server, or without records kept).
    TSyncWorker* Sync() const { return sync_.get(); }

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private slots:
    void onActivated();  // the first one opens the port (or asks for one first)
    void shutDown();     // the measurement stops and the link lets the port go for good
    void onAbout();
    void onExit();
    void onOpenPort();
    void onClosePort();
    void onPort();
    void onInfo();
    void onPortsStatus();
    void onShowMethane();
    void onShowLpg();
    void onShowBattery();
    void onShowTemperature();
    void onConfiguration();
    void onCalibrate();
    void onRestart();
    void onMeasureTimerOnOff();
    void onAdcData();
    void onGetValues();
    void onReadingsChart();
    void onTestGas();
    void onServiceHistory();
    void onServiceReport();
    void onSerialNumber();
    void onDue();
    void onSyncNow();
    void onGasTest();
    void onRack();
    void onMeasureTick();  // one second of the periodic measurement

private:
    // What the recorder has queued, into the file before a report reads it: false when the
    // file stays held (a moment, then up to a second with panel 1 saying so).
    bool flushRecords();
    void buildWindow();
    void buildMenu();
    void readSettings();
    void showReading(const TValuesResult& r);
    void setLabel(QLabel* label, const std::string& text);
    // The timer and the menu's check mark as the session's measurement is.
    void showMeasureTimer();
    // The recorder on the records file beside the log, once SaveLog is known.
    void startRecording();
    // The Port dialog, its choice kept by the session; true when one was kept.
    bool choosePort();
    // The serial typed or scanned: to the visit under way, else kept for the next one.
    void giveSerial(const std::string& serial);
    // The window's title: "Vorlane", with the device's serial number when one is known.
    void showSerial();
    // What a visit's start says of it: the program, the bench and a serial kept for it.
    TVisitStart describeVisit();
    void visitEnded();
    // The devices for "Due...": every bench's from the server (away from the window's
    // thread) when one is set, else this bench's records file.
    TDueRead readDue();
    // This bench's devices into facts (from its records file), unless the server's are there.
    TDueFacts readLocalDue(TDueFacts facts);
    // The sync to the workshop server when [workshop] server is set: panel 2 shows it.
    void startSync();
    // The sync's state in panel 2, its new messages into the log.
    void showSync();
    // A visit ended or its records changed: the sync goes soon.
    void nudgeSync();
    // [workshop] server read again: a sync started, stopped or given the new one (a refused
    // server is then asked again at once).
    void followWorkshopSettings();

    TOperator& op_;
    std::string iniFileName_;
    TEventLog log_;
    TReadingsHistory readings_;  // its file beside the log file
    std::unique_ptr<TPlainTextLogView> logView_;
    TQtEventPump pump_;
    TDeviceLink link_;  // after the log and its view: destroyed first
    // Before the session, so it outlives it; the session lets go of it at the shutdown.
    std::unique_ptr<TVisitRecorder> recorder_;
    std::unique_ptr<TSyncWorker> sync_;  // stopped first in the destructor: it wakes the window
    TDeviceSession session_;
    std::function<std::string(QWidget*, const std::string&)> chooseReportFile_;
    std::string visitSerial_;  // given to the visit under way
    std::string nextSerial_;   // typed while none was under way: the next visit's

    QLabel* gasLabel_ = nullptr;          // "gc"
    QLabel* temperatureLabel_ = nullptr;  // "temp"
    QLabel* powerLabel_ = nullptr;        // "pwr"
    QPlainTextEdit* logEdit_ = nullptr;   // "m"
    QLabel* countdownPanel_ = nullptr;    // "sb1Panel0", 100 wide
    QLabel* exchangePanel_ = nullptr;     // "sb1Panel1", the rest of the width
    QLabel* workshopPanel_ = nullptr;     // "sb1Panel2": the workshop's sync, when set
    QTimer* measureTimer_ = nullptr;      // "Timer1"
    QTimer* settingsTimer_ = nullptr;     // [workshop] server looked at now and then
    QAction* measureAction_ = nullptr;    // "MeasureTimerOnOff1", checkable
    QAction* testGasAction_ = nullptr;    // "TestGas1", checkable

    QPointer<TConfigDialog> configDialog_;
    QPointer<TReadingsChart> chart_;    // deleted before the history it shows
    QPointer<THistoryDialog> history_;  // deleted before the recorder whose store it reads
    QPointer<TSerialDialog> serialDialog_;
    QPointer<TDueWindow> due_;
    QPointer<TGasTestWindow> gasTest_;
    QPointer<TRackWindow> rack_;
};
