#include "records/due.h"

#include <algorithm>

namespace {

// Rounded towards minus infinity: a device due 1 s ago is one day overdue ("-1"), not "0".
long FloorDays(std::time_t seconds) {
    const long long s = seconds;
    return static_cast<long>(s >= 0 ? s / kSecondsPerDay
                                    : -((-s + kSecondsPerDay - 1) / kSecondsPerDay));
}

}  // namespace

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
        e.daysLeft = FloorDays(e.due - now);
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
