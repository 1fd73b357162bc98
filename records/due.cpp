/*
 * Works out which devices are due, counting in local calendar days rather than in spans of 24
 * hours. DueList gives each device with a serial a due time, from its last pass or else from its
 * visits, and keeps those up to the end of the window. MergeUnsent folds a bench's facts into the
 * server's list and marks what the server lacks; the result has the type DueList takes.
 */
#include "records/due.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the year.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 584388 +
    // 135080 - 719468 is 0.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool Local(std::time_t t, std::tm& tm) {
#ifdef _WIN32
    return localtime_s(&tm, &t) == 0;
#else
    return localtime_r(&t, &tm) != nullptr;
#endif
}

}  // namespace

// Differences between these numbers count midnights passed: 23:00 to 01:00 is two hours but one
// day. If local time cannot be had, UTC days are used.
long LocalDayNumber(std::time_t t) {
    std::tm tm{};
    if (!Local(t, tm)) return static_cast<long>(t / kSecondsPerDay);
    return DaysFromCivil(tm.tm_year + 1900L, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday));
}

std::time_t AddLocalDays(std::time_t t, int days) {
    std::tm tm{};
    if (!Local(t, tm)) return t + static_cast<std::time_t>(days) * kSecondsPerDay;
    // mktime brings an out-of-range day back into the calendar, so 31 January plus one day, the
    // 32nd, becomes 1 February at the same clock time.
    tm.tm_mday += days;
    tm.tm_isdst = -1;  // whatever summer time says on that date
    const std::time_t moved = std::mktime(&tm);
    return moved == static_cast<std::time_t>(-1)
               ? t + static_cast<std::time_t>(days) * kSecondsPerDay
               : moved;
}

std::time_t DueAfterPass(std::time_t lastPass, int intervalDays) {
    return AddLocalDays(lastPass, intervalDays);
}

TDueList DueList(const std::vector<TDeviceFacts>& devices, std::time_t now, int withinDays,
                 int defaultIntervalDays) {
    TDueList out;
    const long today = LocalDayNumber(now);
    // A negative window counts as 0, which still lists what is due today or overdue.
    const long lastDay = today + std::max(0, withinDays);
    for (const TDeviceFacts& d : devices) {
        if (d.serial.empty()) {
            // Devices without a serial are listed whatever the window, with no due time worked
            // out.
            out.noSerial.push_back(d);
            continue;
        }
        TDueEntry e;
        e.device = d;
        // A device's own interval counts only when positive, and the default is raised to at least
        // one day.
        e.intervalDays = d.intervalDays > 0 ? d.intervalDays : std::max(1, defaultIntervalDays);
        if (d.lastPass)
            e.due = DueAfterPass(*d.lastPass, e.intervalDays);
        else
            e.due = d.firstVisit ? d.firstVisit : d.lastVisit;
        const long dueDay = LocalDayNumber(e.due);
        // Only the far end is cut off. With today 100 and a window of 7, day 107 stays with 7 days
        // left, 108 is dropped, and an overdue 97 stays with -3.
        if (dueDay > lastDay) continue;
        e.daysLeft = dueDay - today;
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

// Visit, last pass and interval are each compared by their own time, so a bench can supply a newer
// pass even where the server has the later visit.
std::vector<TDeviceFacts> MergeUnsent(std::vector<TDeviceFacts> server,
                                      const std::vector<TDeviceFacts>& bench) {
    using TKey = std::pair<std::string, std::optional<std::string>>;
    auto key = [](const TDeviceFacts& d) {
        // The identity tells devices apart only when there is no serial; with one, a changed
        // identity still finds the same device.
        return TKey{d.serial, d.serial.empty() ? d.identity : std::nullopt};
    };
    // Holds indexes, not pointers, because push_back below may move the elements.
    std::map<TKey, std::size_t> at;
    for (std::size_t i = 0; i < server.size(); ++i) at.emplace(key(server[i]), i);
    for (const TDeviceFacts& b : bench) {
        const auto found = at.find(key(b));
        if (found == at.end()) {
            server.push_back(b);
            server.back().unsent = true;
            // Indexed at once, so a later bench entry for the same device merges into this one
            // instead of being added again.
            at.emplace(key(b), server.size() - 1);
            continue;
        }
        TDeviceFacts& s = server[found->second];
        // On equal times the server's stands: the same visit, or one it already has.
        if (b.lastVisit > s.lastVisit) {
            s.identity = b.identity;
            s.bench = b.bench;
            s.lastVisit = b.lastVisit;
            s.unsent = true;
        }
        if (b.lastPass && (!s.lastPass || *b.lastPass > *s.lastPass)) {
            // The certificate belongs to the pass, so the two are replaced together.
            s.lastPass = b.lastPass;
            s.certificate = b.certificate;
            s.unsent = true;
        }
        if (b.intervalDays > 0 && b.intervalSet > s.intervalSet) {
            s.intervalDays = b.intervalDays;
            s.intervalSet = b.intervalSet;
            s.unsent = true;
        }
        const std::time_t bFirst = b.firstVisit ? b.firstVisit : b.lastVisit;
        const std::time_t sFirst = s.firstVisit ? s.firstVisit : s.lastVisit;
        if (bFirst < sFirst) {
            s.firstVisit = bFirst;
            s.unsent = true;
        }
    }
    return server;
}
