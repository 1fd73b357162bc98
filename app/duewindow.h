#pragma once
// "Due...": a window beside the main window listing the devices whose calibration is overdue
// or falls due within a number of days (the spin box, 30 unless changed), soonest first:
// serial, device, bench, last passed, interval, due date and the days left ("overdue N days"
// on a marked row). Devices recorded without a serial number are listed apart, below.
//
// What it lists comes from a reader it is given (the main window's: the workshop server, or
// this bench's records file), read when the window opens and on "Refresh"; the days are
// counted again from what was read when the spin box changes. records/due.h judges what is
// due; this window only shows it.
#include <QDialog>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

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

class TDueWindow : public QDialog {
    Q_OBJECT
public:
    using TRead = std::function<TDueFacts()>;
    explicit TDueWindow(TRead read, QWidget* parent = nullptr);

    // Reads the devices again and lists them.
    void Refresh();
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

    QSpinBox* within_ = nullptr;        // "within"
    QLabel* source_ = nullptr;          // "dueSource": where the list comes from, and any note
    QTableWidget* due_ = nullptr;       // "due"
    QLabel* noSerialLabel_ = nullptr;   // "noSerialHeading": "no serial"
    QTableWidget* noSerial_ = nullptr;  // "noSerial"
};
