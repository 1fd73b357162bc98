#pragma once
// Which devices are due for calibration: a device is known by its serial number (a visit's
// label), due its interval after its latest passing visit, or since its first visit when it
// never passed. Pure: the facts come from the store (TRecordStore::DeviceFacts) or from the
// workshop's server, the time and the default interval from the caller.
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
    std::time_t firstVisit = 0;           // 0: not known (lastVisit stands for it)
};

struct TDueEntry {
    TDeviceFacts device;
    int intervalDays = 0;  // the device's own, else the default
    std::time_t due = 0;
    // Whole days from now to due, towards zero: negative when overdue by a day or more, 0
    // within a day of it either way.
    long daysLeft = 0;
};

// Devices overdue or due within withinDays of now, soonest first (then by serial); a device
// never passed is due since its first visit. Devices without a serial are listed apart,
// latest visit first. A default interval below 1 day counts as 1.
struct TDueList {
    std::vector<TDueEntry> due;
    std::vector<TDeviceFacts> noSerial;
};
TDueList DueList(const std::vector<TDeviceFacts>& devices, std::time_t now, int withinDays,
                 int defaultIntervalDays);
