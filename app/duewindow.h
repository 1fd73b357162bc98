#pragma once
// "Due...": a window beside the main window listing the devices whose calibration is overdue
// or falls due within a number of days (the spin box, 30 unless changed), soonest first:
// serial, device, bench, last passed, interval, due date and the days left ("overdue N days"
// on a marked row). Devices recorded without a serial number are listed apart, below.
//
// What it lists comes from a reader it is given (the main window's: the workshop server with
// this bench's records not yet sent, marked "not yet sent" in the Bench column, or this
// bench's records file alone), read when the window opens and on "Refresh". The server is
// read away from the window's thread ("Reading the workshop server..." meanwhile); a newer
// read supersedes an older one. records/due.h judges what is due; this window only shows it,
// over models: what is due is worked out once a read (for the longest "within"), and a step
// of the spin box only shows more or fewer of its rows, soonest first.
#include <QDialog>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/serverread.h"
#include "records/due.h"

class QLabel;
class QSpinBox;
class QTableView;
class TDueRowsModel;

// The devices as read for the window.
struct TDueFacts {
    std::vector<TDeviceFacts> devices;
    int defaultIntervalDays = 180;  // for a device with no interval of its own
    std::string source;       // where they come from: "this bench's records", "the workshop server"
    bool fromServer = false;  // devices holds the server's (this bench's own still to add)
    std::string note;         // why not from where they were asked (the server unreachable), or ""
    std::string error;        // they could not be read at all (nothing listed), or ""
};

// The days column: "overdue 3 days", "overdue 1 day", "today", "12".
QString DueDaysText(long daysLeft);

// One reading of the devices: `away` (none without a server) runs on a thread of the pool and
// touches nothing of the window's; `here` then completes its facts on the window's thread
// (this bench's file when the server was not read), or is given empty facts without `away`.
struct TDueRead {
    std::function<TDueFacts()> away;
    std::function<TDueFacts(TDueFacts)> here;
};

class TDueWindow : public QDialog {
    Q_OBJECT
public:
    using TRead = std::function<TDueRead()>;
    explicit TDueWindow(TRead read, QWidget* parent = nullptr);

    // Reads the devices again and lists them (once read, when the server is read).
    void Refresh();
    // A read of the server is under way.
    bool Reading() const { return reading_; }
    // The reads of the server that have come back, superseded ones included.
    int ReadsBack() const { return readsBack_; }
    // Shows the window to the right of `beside` (first time only) and brings it up.
    void ShowBeside(QWidget* beside);
    // The clock the days are counted from (tests set their own).
    void SetClock(std::function<std::time_t()> now);
    // What is listed now: the devices due within the spin box's days, and those without a
    // serial.
    TDueList Listed() const;

private:
    void list();
    void showRows();

    TRead read_;
    std::function<std::time_t()> now_;
    TDueFacts facts_;
    TDueList all_;           // due within the longest "within", soonest first
    std::size_t shown_ = 0;  // of all_.due, those within the spin box's days
    bool placed_ = false;
    bool reading_ = false;
    int readsBack_ = 0;
    TReadTurn turn_;

    QSpinBox* within_ = nullptr;       // "within"
    QLabel* source_ = nullptr;         // "dueSource": where the list comes from, and any note
    QTableView* due_ = nullptr;        // "due"
    QLabel* noSerialLabel_ = nullptr;  // "noSerialHeading": "no serial"
    QTableView* noSerial_ = nullptr;   // "noSerial"
    TDueRowsModel* dueRows_ = nullptr;
    TDueRowsModel* noSerialRows_ = nullptr;
};
