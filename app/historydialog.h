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
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/serverread.h"
#include "records/due.h"
#include "records/records.h"
#include "shell/settings.h"  // kDefaultIntervalDays
#include "shell/version.h"   // ProgramVersionText: the program in a report's footer
#include "workshop/readsource.h"
#include "workshop/workshopreader.h"  // TVisitKey

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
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
// when cancelled or failed (an error box then says why). defaultIntervalDays: [workshop]
// interval_days, for the device's next due date.
bool MakeServiceReport(TRecordStore& store, TVisitId visit, const TReportFileChooser& choose,
                       TOperator& op, QWidget* parent,
                       int defaultIntervalDays = kDefaultIntervalDays);
// The same of a visit already loaded (another bench's, from the workshop server), with the
// device's facts when known.
bool WriteServiceReportOf(const TVisit& visit, const std::optional<TDeviceFacts>& device,
                          int defaultIntervalDays, const TReportFileChooser& choose, TOperator& op,
                          QWidget* parent);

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
    // The calibration interval a device without one of its own has ([workshop] interval_days),
    // as the interval field names it.
    void SetDefaultIntervalDays(int days);
    // Where "Every bench" reads, asked at each listing (workshop/readsource.h; none, or a
    // plan without a server: no "Every bench"). Ticked, it lists every bench's visits from
    // the server, each opened read-only; when the server is not to be asked or cannot be
    // read, this bench's with a note saying why. The server is read away from the window's
    // thread ("Reading the workshop server..." meanwhile); a newer list or search supersedes
    // an older one.
    void SetWorkshopSource(std::function<TReadPlan()> plan);
    // The list is the server's (every bench), not this bench's file.
    bool ListingServer() const { return fromServer_; }
    // A read of the server's list (or of a visit of it, or of the list's next page) is under
    // way.
    bool ReadingServer() const { return readingList_ || readingVisit_ || readingPage_; }
    // The server's list has more visits than listed yet (read as the list scrolls to them).
    bool MoreOnServer() const { return fromServer_ && nextPage_.has_value(); }
    // How many visits the server's list reads at a time.
    void SetPageSize(int visits) { pageSize_ = std::max(1, visits); }
    // Told after the technician's fields or test gas marks were saved into the file.
    void SetOnChanged(std::function<void()> changed) { changed_ = std::move(changed); }

private slots:
    void onOpen();
    void onReport();
    void onSave();

private:
    TRecordStore* store(bool& failed);
    void showVisit(const TVisit& visit);
    TVisitNotes notesFromFields() const;
    void showCertificate(const std::string& number);
    // This bench's visits; false (after a box) when the file cannot be read.
    bool listLocal(const TVisitFilter& filter);
    // The visits listed, the chosen one kept chosen.
    void showList(std::vector<TVisitSummary> visits, bool fromServer);
    // The server's list's next page, added below what is listed.
    void fetchPage();
    // Another bench's visit (or this one's as the server has it): shown, not editable.
    void openServerVisit(const std::string& uuid);
    // Marks (or unmarks) the readings of the span chosen in the readings table as taken with
    // the test gas applied.
    void markTestGas(bool on);

    TVisitRecorder& recorder_;
    std::string recordsFile_;
    TOperator& op_;
    TReportFileChooser choose_;
    std::function<void()> changed_;
    std::function<TReadPlan()> source_;
    TReadPlan listedFrom_;  // the plan the server's list was read by (its visits, its reports)
    int defaultIntervalDays_ = kDefaultIntervalDays;
    // Each read of the server has a connection of its own, on a thread of the pool.
    TReadTurn listTurn_, visitTurn_, reportTurn_;
    bool readingList_ = false;
    bool readingVisit_ = false;
    bool readingPage_ = false;
    int pageSize_ = 200;
    std::optional<TVisitKey> nextPage_;  // where the server's list goes on; none: all listed
    TVisitFilter listedFilter_;          // the search the server's list was read for
    unsigned listedTurn_ = 0;            // and its turn: a page of an older list is not added
    QString headingBefore_;
    bool fromServer_ = false;
    std::unique_ptr<TRecordStore> own_;  // opened for browsing while the recorder has none
    std::vector<TVisitId> listed_;
    std::vector<TVisitSummary> listedVisits_;      // the visits table's rows
    std::vector<TRecordedReading> shownReadings_;  // the readings table's rows, top first
    TVisitId opened_ = 0;
    bool placed_ = false;

    QLineEdit* search_ = nullptr;              // "search"
    QCheckBox* everyBench_ = nullptr;          // "everyBench": shown with a server
    QLabel* note_ = nullptr;                   // "historyNote": why not the server's
    QWidget* fieldsPage_ = nullptr;            // the technician's fields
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
    QSpinBox* interval_ = nullptr;             // "intervalDays": 0 the default
    QLineEdit* certificate_ = nullptr;         // "certificate": read-only, once given
    QFormLayout* fieldsForm_ = nullptr;
    QComboBox* verdict_ = nullptr;          // "verdict": not given, pass, fail
    QPlainTextEdit* notes_ = nullptr;       // "notes"
    QPushButton* open_ = nullptr;           // "open"
    QPushButton* report_ = nullptr;         // "report"
    QPushButton* save_ = nullptr;           // "save"
    QPushButton* markTestGas_ = nullptr;    // "markTestGas"
    QPushButton* unmarkTestGas_ = nullptr;  // "unmarkTestGas"
};
