#pragma once
// "Rack...": a window of its own that runs the gas test on several devices at once, one row
// per port (picked from this machine's ports, or typed): its state (the procedure's step),
// its latest reading, T50/T90 and the proposed verdict. "Start all" starts every row that is
// not running under one instruction for a manifold ("Apply test gas: ..." once every device
// under test is ready for it, "Remove the test gas" once every one is done with it); "Start"
// starts the chosen row on its own. Each port is its own session on a thread of its own
// (workflow/gastestport.h): its waits run no event of this window's, its exchanges go into
// the main window's log file named by the port, its visit into the records file. What a port
// tells comes back to this window's thread queued. A port already in the rack, or the main
// window's, is refused: two sessions never share a port. Closing the window cancels every
// test and waits for the ports' threads, which end within an exchange.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/devicelink.h"
#include "workflow/gastestport.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class TGasTestForm;
class TOperator;

// Where the rack's ports write, and what the window must keep apart from them.
struct TRackFiles {
    std::string iniFileName;  // [gastest], [workshop] bench
    std::string logFile;      // the main window's; empty: none
    std::string recordsFile;  // empty: nothing recorded
    // The main window's port (its device as PortDevice names it is refused in the rack).
    std::function<std::string()> mainPort;
    // A visit's notes or records changed (the workshop's sync goes soon).
    std::function<void()> changed;
};

class TRackWindow : public QWidget {
    Q_OBJECT
public:
    TRackWindow(TRackFiles files, TOperator& op, QWidget* parent = nullptr);
    ~TRackWindow() override;  // cancels and joins every port

    void ShowBeside(QWidget* beside);
    // Tests shorten the link's waits of the ports started from now on.
    void SetLinkTimings(const TLinkTimings& t) { timings_ = t; }

    // Adds a row for the port; false (with a box saying why) when it is already in the rack
    // or is the main window's.
    bool AddPort(const std::string& port);
    int Rows() const { return static_cast<int>(rows_.size()); }
    // The port (under any of its names) is one of the rack's: the main window must not take it.
    bool HasPort(const std::string& port) const;
    bool AnyRunning() const;
    // A row's columns as shown: 0 port, 1 state, 2 reading, 3 T50/T90, 4 verdict.
    QString Cell(int row, int column) const;
    // The certificate number acceptAll gave the row's visit ("" before).
    std::string Certificate(int row) const;
    // A row's outcome once its test has ended.
    const TGasTestPortOutcome* Outcome(int row) const;
    QString Instruction() const;

public slots:
    void startAll();
    void startChosen();
    void cancelAll();
    // Gives each visit whose test ended with a verdict that verdict (as the Gas Test window's
    // Accept does), once.
    void acceptAll();
    void addTyped();
    void removeChosen();

signals:
    void instructionChanged(const QString& text);
    // A row's test ended (every running one: AnyRunning() is false).
    void rowFinished(int row);

protected:
    void closeEvent(class QCloseEvent* e) override;

private:
    enum class TGasPhase { Idle, Before, WantsGas, GasOff, Done };
    struct TRow {
        int id = 0;
        std::string port;
        std::unique_ptr<TGasTestPort> test;
        bool running = false;
        TGasPhase phase = TGasPhase::Idle;
        std::string applyText;
        bool removeGas = false;  // it said "Remove the test gas"
        std::optional<TGasTestPortOutcome> outcome;
        TTestGas gas;             // the test's
        std::string certificate;  // given by acceptAll
    };
    TRow* rowById(int id);
    int indexOf(int id) const;
    void startRow(TRow& row);
    void set(int id, int column, const QString& text);
    void said(int id, const std::string& words);
    void ended(int id, const TGasTestPortOutcome& out);
    void showInstruction();
    void joinAll();
    void fillPorts();

    TRackFiles files_;
    TOperator& op_;
    TLinkTimings timings_;
    std::vector<TRow> rows_;
    int nextId_ = 1;
    bool placed_ = false;

    TGasTestForm* form_ = nullptr;
    QComboBox* port_ = nullptr;         // "port": editable, this machine's ports listed
    QPushButton* add_ = nullptr;        // "add"
    QPushButton* remove_ = nullptr;     // "remove"
    QTableWidget* table_ = nullptr;     // "ports"
    QLabel* instruction_ = nullptr;     // "instruction"
    QPushButton* startAll_ = nullptr;   // "startAll"
    QPushButton* start_ = nullptr;      // "startChosen"
    QPushButton* cancelAll_ = nullptr;  // "cancelAll"
    QPushButton* acceptAll_ = nullptr;  // "acceptAll"
};
