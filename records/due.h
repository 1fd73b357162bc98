#pragma once
// Which devices are due for calibration: a device is known by its serial number (a visit's
// label), due its interval after its latest passing visit, or since its first visit when it
// never passed. Pure: the facts come from the store (TRecordStore::DeviceFacts) or from the
// workshop's server, the time and the default interval from the caller.
//
// Days are the bench's calendar days (its time zone, as the C library has it): a device due
// yesterday at 15:00 is a day overdue at 09:00 today, and an interval of N days after a pass
// ends on the date N days after the pass's date, whatever summer time did in between.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

constexpr long kSecondsPerDay = 86400;

// One device (serial), as the store or the server sums it up.
struct TDeviceFacts {
    std::string serial;                   // empty: visits without one
    std::optional<std::string> identity;  // the latest visit's Info text
    std::string bench;                    // of the latest visit
    std::time_t lastVisit = 0;
    std::optional<std::time_t> lastPass;  // the latest visit with a Pass verdict
    std::string certificate;              // of that passing visit
    int intervalDays = 0;                 // the latest one set for the device; 0: default
    std::time_t intervalSet = 0;          // the start of the visit that set it (0: not known)
    std::time_t firstVisit = 0;           // 0: not known (lastVisit stands for it)
    // Summed up with visits of this bench's records file that the workshop server does not
    // have yet (MergeUnsent); false for a list from one place only.
    bool unsent = false;
};

struct TDueEntry {
    TDeviceFacts device;
    int intervalDays = 0;  // the device's own, else the default
    std::time_t due = 0;
    // Calendar days from today to the due date: negative when overdue (-1: due yesterday,
    // at whatever hour), 0 due today.
    long daysLeft = 0;
};

// The local date of t as a day number (days since 1970-01-01).
long LocalDayNumber(std::time_t t);
// t moved by `days` calendar days, at the same local time of day (a day across a change of
// summer time is 23 or 25 hours long).
std::time_t AddLocalDays(std::time_t t, int days);
// When a device passed at lastPass is due again: intervalDays calendar days later.
std::time_t DueAfterPass(std::time_t lastPass, int intervalDays);

// Devices overdue or due within withinDays of today, soonest first (then by serial); a device
// never passed is due since its first visit. Devices without a serial are listed apart,
// latest visit first. A default interval below 1 day counts as 1.
struct TDueList {
    std::vector<TDueEntry> due;
    std::vector<TDeviceFacts> noSerial;
};
TDueList DueList(const std::vector<TDeviceFacts>& devices, std::time_t now, int withinDays,
                 int defaultIntervalDays);

// The server's devices with this bench's own (its records file, where a visit recorded and not
// yet sent is): one device per serial (per identity without one), its latest visit, latest
// pass and latest interval of both, its first visit the earlier. A device the file adds
// something to (the device itself, a later visit, pass or interval, an earlier first visit) is
// marked unsent; visits both have count once.
std::vector<TDeviceFacts> MergeUnsent(std::vector<TDeviceFacts> server,
                                      const std::vector<TDeviceFacts>& bench);
