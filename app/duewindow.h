#pragma once
// "Due...": a window beside the main window listing the devices whose calibration is overdue
// or falls due within a number of days (the spin box, 30 unless changed), soonest first:
// serial, device, bench, last passed, interval, due date and the days left ("overdue N days"
// on a marked row). Devices recorded without a serial number are listed apart, below.
//
// What it lists comes from a reader it is given (the main window's: the workshop server, or
// this bench's records file), read when the window opens and on "Refresh"; the days are
// counted again from what was read when the spin box changes. The server is read away from
// the window's thread ("Reading the workshop server..." meanwhile); a newer read supersedes an
// older one. records/due.h judges what is
// due; this window only shows it.
#include <QDialog>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/serverread.h"
#include "records/due.h"

class QLabel;
class QSpinBox;
class QTableWidget;

// The devices as read for the window.
struct TDueFacts {
    std::vector<TDeviceFacts> devices;
    int defaultIntervalDays = 180;  // for a device with no interval of its own
    std::string source;  // where they come from: "this bench's records", "the workshop server"
    std::string note;    // why not from where they were asked (the server unreachable), or ""
    std::string error;   // they could not be read at all (nothing listed), or ""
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
    const TDueList& Listed() const { return list_; }

private:
    void list();

    TRead read_;
    std::function<std::time_t()> now_;
    TDueFacts facts_;
    TDueList list_;
    bool placed_ = false;
    bool reading_ = false;
    int readsBack_ = 0;
    TReadTurn turn_;

    QSpinBox* within_ = nullptr;        // "within"
    QLabel* source_ = nullptr;          // "dueSource": where the list comes from, and any note
    QTableWidget* due_ = nullptr;       // "due"
    QLabel* noSerialLabel_ = nullptr;   // "noSerialHeading": "no serial"
    QTableWidget* noSerial_ = nullptr;  // "noSerial"
};
