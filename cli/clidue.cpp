#include "cli/clidue.h"

#include <sys/stat.h>

#include <cerrno>

#include "cli/clioutput.h"
#include "cli/clisession.h"
#include "device/readings.h"
#include "records/records.h"
#include "records/recordstore.h"

namespace {

// A field of a text line: control characters as spaces, so that tabs and line ends only
// ever separate.
std::string DueField(const std::string& s) {
    std::string t = DeviceTextKeepingControls(s);
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return t;
}

std::string Days(long n) { return std::to_string(n) + (n == 1 ? " day" : " days"); }

std::string WhenDue(long daysLeft) {
    if (daysLeft < 0) return "overdue " + Days(-daysLeft);
    if (daysLeft == 0) return "due now";
    return "due in " + Days(daysLeft);
}

std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + DueField(fields[i]);
    return line;
}

std::string OptionalIso(const std::optional<std::time_t>& t) {
    return t ? JsonString(IsoLocalTime(*t)) : std::string("null");
}

std::string IdentityJson(const std::optional<std::string>& identity) {
    return identity ? JsonString(*identity) : std::string("null");
}

}  // namespace

std::string DueLine(const TDueEntry& e) {
    const TDeviceFacts& d = e.device;
    return Line({LocalTimeText(e.due).substr(0, 10), WhenDue(e.daysLeft), d.serial,
                 IdentityText(d.identity), d.bench,
                 d.lastPass ? "passed " + LocalTimeText(*d.lastPass) : "never passed",
                 d.certificate.empty() ? "-" : d.certificate, "every " + Days(e.intervalDays)});
}

std::string NoSerialLine(const TDeviceFacts& d) {
    return Line({IdentityText(d.identity), d.bench, "last visit " + LocalTimeText(d.lastVisit)});
}

std::string FormatDue(const TDueList& list, int withinDays, int defaultIntervalDays, bool json) {
    if (json) {
        std::string due = "[", loose = "[";
        for (const TDueEntry& e : list.due) {
            const TDeviceFacts& d = e.device;
            due += (due.size() > 1 ? "," : "") + TJsonObject()
                                                     .Str("serial", d.serial)
                                                     .Str("device", IdentityText(d.identity))
                                                     .Num("identity", IdentityJson(d.identity))
                                                     .Str("bench", d.bench)
                                                     .Str("due", IsoLocalTime(e.due))
                                                     .Int("days_left", e.daysLeft)
                                                     .Int("interval_days", e.intervalDays)
                                                     .Num("last_pass", OptionalIso(d.lastPass))
                                                     .Str("certificate", d.certificate)
                                                     .Str("last_visit", IsoLocalTime(d.lastVisit))
                                                     .Text();
        }
        for (const TDeviceFacts& d : list.noSerial)
            loose +=
                (loose.size() > 1 ? "," : "") + TJsonObject()
                                                    .Str("device", IdentityText(d.identity))
                                                    .Num("identity", IdentityJson(d.identity))
                                                    .Str("bench", d.bench)
                                                    .Str("last_visit", IsoLocalTime(d.lastVisit))
                                                    .Num("last_pass", OptionalIso(d.lastPass))
                                                    .Text();
        return TJsonObject()
                   .Int("within_days", withinDays)
                   .Int("default_interval_days", defaultIntervalDays)
                   .Num("due", due + "]")
                   .Num("no_serial", loose + "]")
                   .Text() +
               "\n";
    }
    std::string out;
    for (const TDueEntry& e : list.due) out += DueLine(e) + "\n";
    if (!list.noSerial.empty()) {
        if (!out.empty()) out += "\n";
        out += "no serial\n";
        for (const TDeviceFacts& d : list.noSerial) out += NoSerialLine(d) + "\n";
    }
    return out;
}

TCliStatus RunDue(const TCliOptions& o, const std::string& fileName, int defaultIntervalDays,
                  std::ostream& out, std::ostream& err) {
    // No file: nothing recorded yet, so nothing is due.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 && errno == ENOENT) {
        err << "vorlane-cli: no service records in " << fileName << std::endl;
        out << FormatDue({}, o.withinDays, defaultIntervalDays, o.json);
        return {};
    }
    TStoreStatus status;
    auto store = TRecordStore::Open(fileName, status, {TStoreAccess::Read});
    if (!store) return {kExitPort, "due: " + status.message};
    const auto facts = store->DeviceFacts();
    if (!facts.Ok()) return {kExitPort, "due: " + facts.status.message};
    out << FormatDue(DueList(facts.value, std::time(nullptr), o.withinDays, defaultIntervalDays),
                     o.withinDays, defaultIntervalDays, o.json);
    return {};
}
