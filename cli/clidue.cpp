/*
 * Lists the devices due for calibration, as tab-separated lines or as one JSON object. The facts
 * about the devices come from the bench's records file or from the workshop server; either way
 * they go with the current time through DueList, and FormatDue turns the result into text. A
 * server run that fails may fall back to the records run, and one that succeeds merges in the
 * bench's own devices before the list is made. The list goes to out, notes go to err, and a
 * failure comes back as a status for the caller.
 */
#include "cli/clidue.h"

#include <sys/stat.h>

#include <cerrno>

#include "cli/clioutput.h"
#include "cli/clisession.h"
#include "device/readings.h"
#include "records/records.h"
#include "records/recordstore.h"
#include "workshop/readsource.h"
#include "workshop/workshopreader.h"

namespace {

// A field of a text line: control characters as spaces, so that tabs and line ends only
// ever separate.
std::string DueField(const std::string& s) {
    // The cast in the loop keeps the bytes from 0x80 up: where char is signed they are negative,
    // and a plain comparison with 0x20 would turn every UTF-8 letter beyond ASCII into spaces.
    std::string t = DeviceTextKeepingControls(s);
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return t;
}

std::string Days(long n) { return std::to_string(n) + (n == 1 ? " day" : " days"); }

// The sign picks the wording and is then dropped: -3 gives "overdue 3 days", 0 gives "due now", 1
// gives "due in 1 day".
std::string WhenDue(long daysLeft) {
    if (daysLeft < 0) return "overdue " + Days(-daysLeft);
    if (daysLeft == 0) return "due now";
    return "due in " + Days(daysLeft);
}

// Each field is cleaned before it is joined, so a line has exactly one tab fewer than it has
// fields. An empty field still keeps its column, as two tabs side by side.
std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + DueField(fields[i]);
    return line;
}

// The result is finished JSON, a quoted string or a bare null, so FormatDue adds it with Num
// rather than Str, which is for plain text.
std::string OptionalIso(const std::optional<std::time_t>& t) {
    return t ? JsonString(IsoLocalTime(*t)) : std::string("null");
}

std::string IdentityJson(const std::optional<std::string>& identity) {
    return identity ? JsonString(*identity) : std::string("null");
}

}  // namespace

std::string DueLine(const TDueEntry& e, TDueFrom from) {
    const TDeviceFacts& d = e.device;
    std::vector<std::string> fields = {
        LocalTimeText(e.due).substr(0, 10),
        WhenDue(e.daysLeft),
        d.serial,
        IdentityText(d.identity),
        d.bench,
        d.lastPass ? "passed " + LocalTimeText(*d.lastPass) : "never passed",
        d.certificate.empty() ? "-" : d.certificate,
        "every " + Days(e.intervalDays)};
    // The server column is appended last, so the columns before it keep their positions whichever
    // source the list came from.
    if (from == TDueFrom::Server) fields.push_back(d.unsent ? "not yet sent" : "on the server");
    return Line(fields);
}

// A shorter line than DueLine's, with no serial, due date or interval; a reader of the text must
// tell the two layouts apart by the "no serial" heading.
std::string NoSerialLine(const TDeviceFacts& d, TDueFrom from) {
    std::vector<std::string> fields = {IdentityText(d.identity), d.bench,
                                       "last visit " + LocalTimeText(d.lastVisit)};
    if (from == TDueFrom::Server) fields.push_back(d.unsent ? "not yet sent" : "on the server");
    return Line(fields);
}

std::string FormatDue(const TDueList& list, int withinDays, int defaultIntervalDays, bool json,
                      TDueFrom from) {
    if (json) {
        // Both strings begin with their bracket, so a size above 1 means an element is already
        // there and a comma is needed. An empty list closes as "[]".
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
                                                     .Num("unsent", d.unsent ? "true" : "false")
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
                                                    .Num("unsent", d.unsent ? "true" : "false")
                                                    .Text();
        // The arrays are already JSON text and go in through Num, like the nulls and booleans
        // above.
        return TJsonObject()
                   .Int("within_days", withinDays)
                   .Int("default_interval_days", defaultIntervalDays)
                   .Str("source", from == TDueFrom::Server ? "server" : "records")
                   .Num("due", due + "]")
                   .Num("no_serial", loose + "]")
                   .Text() +
               "\n";
    }
    std::string out;
    for (const TDueEntry& e : list.due) out += DueLine(e, from) + "\n";
    // The blank line separates two sections, so it is left out when no device is due. With both
    // lists empty the text is empty too.
    if (!list.noSerial.empty()) {
        if (!out.empty()) out += "\n";
        out += "no serial\n";
        for (const TDeviceFacts& d : list.noSerial) out += NoSerialLine(d, from) + "\n";
    }
    return out;
}

namespace {

// The devices of the records file, only read; a file that is not there has none (said on
// err). false with the store's message when it cannot be read.
bool BenchDevices(const std::string& fileName, std::vector<TDeviceFacts>& devices,
                  std::string& problem, std::ostream& err) {
    struct stat st {};
    // Only a missing file counts as having no devices. Any other stat failure goes on to Open,
    // whose message then tells the user what is wrong.
    if (::stat(fileName.c_str(), &st) != 0 && errno == ENOENT) {
        err << "vorlane-cli: no service records in " << fileName << std::endl;
        return true;
    }
    TStoreStatus status;
    auto store = TRecordStore::Open(fileName, status, {TStoreAccess::Read});
    if (!store) {
        problem = status.message;
        return false;
    }
    auto facts = store->DeviceFacts();
    if (!facts.Ok()) {
        problem = facts.status.message;
        return false;
    }
    // devices is filled only here, so after a failure or a missing file the caller's vector is as
    // it was passed in.
    devices = std::move(facts.value);
    return true;
}

}  // namespace

TCliStatus RunDue(const TCliOptions& o, const std::string& fileName, int defaultIntervalDays,
                  std::ostream& out, std::ostream& err) {
    std::vector<TDeviceFacts> devices;
    std::string problem;
    // A failed read ends the run before anything is written to out. A missing file does not: the
    // list is still printed, with no devices in it.
    if (!BenchDevices(fileName, devices, problem, err)) return {kExitPort, "due: " + problem};
    out << FormatDue(DueList(devices, std::time(nullptr), o.withinDays, defaultIntervalDays),
                     o.withinDays, defaultIntervalDays, o.json);
    return {};
}

TCliStatus RunWorkshopDue(const TCliOptions& o, const std::string& server,
                          const std::string& recordsFile, int defaultIntervalDays,
                          std::ostream& out, std::ostream& err) {
    const TReadPlan plan = PlanRead(server, TReader::CommandLine);
    TServerStatus status;
    std::vector<TDeviceFacts> devices;
    // Without a reader, status keeps what OpenReader left in it; with one, the outcome of the
    // query replaces it. The check below therefore covers both connecting and reading.
    if (auto reader = OpenReader(plan, status)) {
        auto facts = reader->DeviceFacts();
        status = facts.status;
        devices = std::move(facts.value);
    }
    if (!status.Ok()) {
        // FallBack decides from the plan and the status whether the records file may stand in. If
        // so, RunDue reads that file afresh and its status is the result, so a second failure is
        // still reported.
        if (!FallBack(plan, status)) return {kExitPort, "due: " + status.message};
        err << "vorlane-cli: " << FallbackNote(status.message) << std::endl;
        return RunDue(o, recordsFile, defaultIntervalDays, out, err);
    }
    // This bench's own too: a device recorded here and not yet sent is due all the same.
    std::vector<TDeviceFacts> bench;
    std::string problem;
    // Unlike in RunDue, a failed read is only a warning here, since the server's devices are
    // already in hand. bench is then still empty and adds nothing to the merge.
    if (!BenchDevices(recordsFile, bench, problem, err))
        err << "vorlane-cli: this bench's records could not be read (" << problem
            << "): the workshop server's devices only" << std::endl;
    // The merge comes before DueList so that the bench's devices are measured against the same
    // time, withinDays and default interval as the server's.
    devices = MergeUnsent(std::move(devices), bench);
    out << FormatDue(DueList(devices, std::time(nullptr), o.withinDays, defaultIntervalDays),
                     o.withinDays, defaultIntervalDays, o.json, TDueFrom::Server);
    return {};
}
