#include "records/due.h"

#include <algorithm>

TDueList DueList(const std::vector<TDeviceFacts>& devices, std::time_t now, int withinDays,
                 int defaultIntervalDays) {
    TDueList out;
    const std::time_t until =
        now + static_cast<std::time_t>(std::max(0, withinDays)) * kSecondsPerDay;
    for (const TDeviceFacts& d : devices) {
        if (d.serial.empty()) {
            out.noSerial.push_back(d);
            continue;
        }
        TDueEntry e;
        e.device = d;
        e.intervalDays = d.intervalDays > 0 ? d.intervalDays : std::max(1, defaultIntervalDays);
        if (d.lastPass)
            e.due = *d.lastPass + static_cast<std::time_t>(e.intervalDays) * kSecondsPerDay;
        else
            e.due = d.firstVisit ? d.firstVisit : d.lastVisit;
        if (e.due > until) continue;
        // Whole days, towards zero: a device first seen a minute ago is due now, not a day
        // overdue.
        e.daysLeft = static_cast<long>((e.due - now) / kSecondsPerDay);
        out.due.push_back(std::move(e));
    }
    std::sort(out.due.begin(), out.due.end(), [](const TDueEntry& a, const TDueEntry& b) {
        return a.due != b.due ? a.due < b.due : a.device.serial < b.device.serial;
    });
    std::stable_sort(
        out.noSerial.begin(), out.noSerial.end(),
        [](const TDeviceFacts& a, const TDeviceFacts& b) { return a.lastVisit > b.lastVisit; });
    return out;
}
