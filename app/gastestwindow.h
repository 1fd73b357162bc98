#pragma once
// "Gas Test...": a window beside the main window that runs a bump test or a calibration check
// (gastest/gastest.h, driven by workflow/gastestrun.h) on the main window's device, in the
// main window's own session: its exchanges are the session's as they are, the readings taken
// quietly (into the log file, not the view), its waits run the window's events (the main
// window stays as it is; a menu command given meanwhile is refused while an exchange is under
// way, as any second command is).
//
// It asks for the test gas (prefilled from the visit's test gas as the Service History keeps
// it), the kind of test and the calibration policy; Start runs it and Cancel ends it at its
// next step. Meanwhile it shows what the technician is to do in large text ("Apply test gas:
// 2.50 % CH4 (lot L-7, expires 2027-06)", "Remove the test gas"), the readings on a live
// plot against the test gas with its tolerance and the zero band, and at the end T50, T90 and
// the proposed verdict with its reason. A failed check asks the question "Do CALibration"
// asks before the device is calibrated. "Accept" gives the visit the test was run in the
// proposed verdict and the test gas (the Service History's notes: its certificate number
// comes with it); nothing is given without the technician's Accept.
#include <QWidget>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gastest/gastest.h"

class QLabel;
class QPushButton;
class TDeviceSession;
class TGasTestForm;
class TGasTestRun;
class TOperator;
class TTimePlot;
class TVisitRecorder;

class TGasTestWindow : public QWidget {
    Q_OBJECT
public:
    // iniFileName: where [gastest] is read at each start; changed: a visit's notes were
    // changed (the workshop's sync goes soon).
    TGasTestWindow(TDeviceSession& session, TVisitRecorder& recorder, TOperator& op,
                   std::string iniFileName, std::function<void()> changed,
                   QWidget* parent = nullptr);
    ~TGasTestWindow() override;

    // Shows it beside `beside` (placed the first time only), the gas prefilled when no test
    // has been run in it yet.
    void ShowBeside(QWidget* beside);

    bool Running() const { return running_; }
    // The last test run here (null before the first); its result once it has ended.
    const TGasTest* Test() const;
    QString Instruction() const;
    // The certificate number the last Accept gave the visit ("" before).
    const std::string& Certificate() const { return certificate_; }

public slots:
    void start();
    void cancel();
    void acceptVerdict();

signals:
    // What the technician is to do now changed (the instruction's text).
    void instructionChanged(const QString& text);
    // A test ended (its result in Test()).
    void finished();

protected:
    void closeEvent(class QCloseEvent* e) override;

private:
    void prefill();
    void say(const std::string& words);
    void showReading(const TGasTestReading& r);
    void showResult();
    void setRunning(bool on);

    TDeviceSession& session_;
    TVisitRecorder& recorder_;
    TOperator& op_;
    std::string iniFileName_;
    std::function<void()> changed_;
    std::unique_ptr<TGasTestRun> run_;
    bool running_ = false;
    bool placed_ = false;
    bool prefilled_ = false;
    std::time_t startedAt_ = 0;
    std::string certificate_;
    std::vector<QPointF> points_;

    TGasTestForm* form_ = nullptr;
    QLabel* instruction_ = nullptr;       // "instruction"
    QLabel* step_ = nullptr;              // "step": the log's last line
    TTimePlot* plot_ = nullptr;           // "plot"
    QLabel* times_ = nullptr;             // "times"
    QLabel* verdict_ = nullptr;           // "verdict"
    QLabel* certificateLabel_ = nullptr;  // "certificate"
    QPushButton* start_ = nullptr;        // "start"
    QPushButton* cancel_ = nullptr;       // "cancel"
    QPushButton* accept_ = nullptr;       // "accept"
};
