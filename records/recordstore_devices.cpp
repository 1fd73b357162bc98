// What is due: every device of the file summed up from its visits.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/storeinternal.h"

using namespace storedetail;

// Passes no serial, so the query's filter is off and every visit in the file is summed up.
TStoreResult<std::vector<TDeviceFacts>> TRecordStore::DeviceFacts() {
    return Reading([&] { return DeviceFactsNow(std::nullopt); });
}

TStoreResult<std::optional<TDeviceFacts>> TRecordStore::DeviceFactsOf(const std::string& serial) {
    TStoreResult<std::optional<TDeviceFacts>> r;
    const std::size_t from = serial.find_first_not_of(" \t");
    // A blank serial ends here with an Ok status and no value, before the database is touched.
    // Spaces and tabs are what the query's trim removes too; the two must agree, or a serial such
    // as " A12" would miss its own visits.
    if (from == std::string::npos) return r;
    const std::string trimmed = serial.substr(from, serial.find_last_not_of(" \t") - from + 1);
    auto all = Reading([&] { return DeviceFactsNow(trimmed); });
    r.status = all.status;
    // A non-empty serial makes one key whatever the identities, so the list holds at most one
    // device.
    if (all.Ok() && !all.value.empty()) r.value = std::move(all.value.front());
    return r;
}

TStoreResult<std::vector<TDeviceFacts>> TRecordStore::DeviceFactsNow(
    const std::optional<std::string>& only) {
    TStoreResult<std::vector<TDeviceFacts>> r;
    // One scan of the visits, summed up per device here: SQL's grouping would need a
    // pass of its own for each "latest" (visit, pass, interval) and join them, several
    // times slower on a year's file.
    struct TSum {
        TDeviceFacts facts;
        // An id of 0 means no such visit met yet.
        TVisitId latestId = 0, passId = 0, intervalId = 0;
        std::time_t intervalAt = 0;
    };
    std::map<std::pair<std::string, std::optional<std::string>>, TSum> devices;
    // Later: by start, then by the order the visits were made.
    auto later = [](std::time_t t, TVisitId id, std::time_t than, TVisitId thanId) {
        // Two visits started in the same second are told apart by id: with equal times, visit 8 is
        // later than visit 7.
        return t != than ? t > than : id > thanId;
    };
    TStmt s(db_,
            "SELECT id, label, identity, bench, started, verdict, certificate, interval_days "
            "FROM visits WHERE ?1 IS NULL OR trim(label, ' ' || char(9)) = ?1");
    if (only)
        s.Text(1, *only);
    else
        s.Null(1);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        const TVisitId id = s.ColInt(0);
        std::string serial = s.ColText(1);
        const std::size_t from = serial.find_first_not_of(" \t");
        serial = from == std::string::npos
                     ? std::string()
                     : serial.substr(from, serial.find_last_not_of(" \t") - from + 1);
        std::optional<std::string> identity = s.ColOptText(2);
        const std::time_t started = s.ColInt(4);
        // Visits without a serial: one device per identity.
        TSum& d = devices[{serial, serial.empty() ? identity : std::nullopt}];
        TDeviceFacts& f = d.facts;
        if (!d.latestId || later(started, id, f.lastVisit, d.latestId)) {
            // Set from the first row met, so that the min below never compares with a default
            // time.
            if (!d.latestId) f.firstVisit = started;
            f.serial = serial;
            f.identity = std::move(identity);
            f.bench = s.ColText(3);
            f.lastVisit = started;
            d.latestId = id;
        }
        f.firstVisit = std::min(f.firstVisit, started);
        // lastPass is read only once passId is set, as both are set together. The certificate
        // comes from the latest pass, so a later failed visit leaves it alone.
        if (s.ColInt(5) == static_cast<int>(TVisitVerdict::Pass) &&
            (!d.passId || later(started, id, *f.lastPass, d.passId))) {
            f.lastPass = started;
            f.certificate = s.ColText(6);
            d.passId = id;
        }
        const int interval = static_cast<int>(s.ColInt(7));
        // A visit without an interval doesn't clear an earlier one: 180 days followed by a visit
        // with 0 stays 180, dated from the visit that set it.
        if (interval > 0 && (!d.intervalId || later(started, id, d.intervalAt, d.intervalId))) {
            f.intervalDays = interval;
            f.intervalSet = started;
            d.intervalAt = started;
            d.intervalId = id;
        }
    }
    // A scan cut short gives no devices at all, since partial sums would show wrong latest dates.
    if (rc != SQLITE_DONE) {
        r.status = Judge(Fail("read", rc));
        return r;
    }
    r.value.reserve(devices.size());
    for (auto& [key, d] : devices) r.value.push_back(std::move(d.facts));
    // An Ok status clears the remembered failure, so the next one isn't marked as repeated.
    r.status = Judge({});
    return r;
}
