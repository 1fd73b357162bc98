#pragma once
// The Service History window, beside the main window: the visits of the records file newest
// first (device, bench, start, end, what was done), filtered by a device text once the
// technician's typing pauses; one visit opened shows its readings, configuration reads and writes, commands and
// errors, and the technician's fields, which are saved into the store; "Report..." writes the
// visit's PDF service report. A span of its readings may be marked there as taken with the test
// gas applied, when the window's "Test Gas On/Off" was not used at the time.
//
// It reads the records file through a connection of its own (the recorder's writes wait for
// none of it), once what the recorder has queued is written. A file that cannot be opened is
// the store's message in a box, and the window stays shut. Text from the device is shown as
// plain text only.
#include <QDialog>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "records/records.h"
#include "shell/version.h"  // ProgramVersionText: the program in a report's footer

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class TCellTableModel;
class TOperator;
class TRecordStore;
class TVisitRecorder;

// Asks where a report goes: the chosen file, or "" when cancelled. The window's own asks with
// a file dialog; tests give theirs.
using TReportFileChooser =
    std::function<std::string(QWidget* parent, const std::string& suggestedName)>;
std::string AskReportFile(QWidget* parent, const std::string& suggestedName);

// Writes the report of a visit in store to a file the chooser gives: true when written; false
// when cancelled or failed (an error box then says why).
bool MakeServiceReport(TRecordStore& store, TVisitId visit, const TReportFileChooser& choose,
                       TOperator& op, QWidget* parent);

class THistoryDialog : public QDialog {
    Q_OBJECT
public:
    // recordsFile: the records file to browse when the recorder has no store ("" none).
    THistoryDialog(TVisitRecorder& recorder, std::string recordsFile, TOperator& op,
                   TReportFileChooser choose, QWidget* parent = nullptr);
    ~THistoryDialog() override;

    // Lists the visits again for the search text (now, a search still waiting included).
    // false (after a box with the store's message) when the records file cannot be opened.
    bool Refresh();
    // How long the search waits for the typing to pause before it lists again (250 ms).
    void SetSearchDelay(std::chrono::milliseconds delay);
    // Typed, and not yet searched.
    bool SearchPending() const;
    // Shows the window to the right of `beside` (first time only) and brings it up.
    void ShowBeside(QWidget* beside);
    // Shows one visit's records and fields (as a double click on its row does).
    bool OpenVisit(TVisitId visit);
    TVisitId OpenedVisit() const { return opened_; }
    // The listed visits' ids, top first.
    std::vector<TVisitId> Listed() const { return listed_; }

private slots:
    void onOpen();
    void onReport();
    void onSave();

private:
    TRecordStore* store(bool& failed);
    void showVisit(const TVisit& visit);
    TVisitNotes notesFromFields() const;
    // Marks (or unmarks) the readings of the span chosen in the readings table as taken with
    // the test gas applied.
    void markTestGas(bool on);

    TVisitRecorder& recorder_;
    std::string recordsFile_;
    TOperator& op_;
    TReportFileChooser choose_;
    std::unique_ptr<TRecordStore> own_;  // opened for browsing while the recorder has none
    std::vector<TVisitId> listed_;
    std::vector<TVisitSummary> listedVisits_;      // the visits table's rows
    std::vector<TRecordedReading> shownReadings_;  // the readings table's rows, top first
    TVisitId opened_ = 0;
    int openedIntervalDays_ = 0;  // the opened visit's interval, which no field here shows
    bool placed_ = false;

    QLineEdit* search_ = nullptr;              // "search"
    QTimer* searchDelay_ = nullptr;            // "searchDelay": restarted by each keystroke
    QTableView* visits_ = nullptr;             // "visits"
    QLabel* heading_ = nullptr;                // "visitHeading": the opened visit
    QTabWidget* tabs_ = nullptr;               // "visitTabs"
    QTableView* readings_ = nullptr;           // "readings"
    QTableView* config_ = nullptr;             // "config": the fields before and after
    QTableView* configRecords_ = nullptr;      // "configRecords": each read and write
    QTableView* commands_ = nullptr;           // "commands"
    QTableView* errors_ = nullptr;             // "errors"
    QLineEdit* label_ = nullptr;               // "label"
    QLineEdit* technician_ = nullptr;          // "technician"
    QComboBox* gasKind_ = nullptr;             // "gasKind": none, CH4, LPG
    QDoubleSpinBox* concentration_ = nullptr;  // "gasConcentration"
    QLineEdit* lot_ = nullptr;                 // "gasLot"
    QLineEdit* expiry_ = nullptr;              // "gasExpiry"
    QDoubleSpinBox* tolerance_ = nullptr;      // "tolerance"
    QComboBox* verdict_ = nullptr;             // "verdict": not given, pass, fail
    QPlainTextEdit* notes_ = nullptr;          // "notes"
    QPushButton* open_ = nullptr;              // "open"
    QPushButton* report_ = nullptr;            // "report"
    QPushButton* save_ = nullptr;              // "save"
    QPushButton* markTestGas_ = nullptr;       // "markTestGas"
    QPushButton* unmarkTestGas_ = nullptr;     // "unmarkTestGas"
};
