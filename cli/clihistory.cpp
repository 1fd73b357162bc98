#include "cli/clihistory.h"

#include <sys/stat.h>

#include <cerrno>

#include "cli/clioutput.h"
#include "cli/clisession.h"
#include "device/readings.h"
#include "records/recordstore.h"

namespace {

// A field of a text line: control characters as spaces, so that tabs and line ends only
// ever separate.
std::string Field(const std::string& s) {
    std::string t = s;
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return t;
}

std::string Device(const TVisitSummary& v) {
    std::string d = IdentityText(v.identity);
    if (!v.label.empty()) d += " (" + v.label + ")";
    return d;
}

const char* VerdictName(TVisitVerdict v) {
    switch (v) {
        case TVisitVerdict::Pass: return "pass";
        case TVisitVerdict::Fail: return "fail";
        case TVisitVerdict::None: break;
    }
    return nullptr;
}

}  // namespace

std::string HistoryLine(const TVisitSummary& v) {
    std::string line = std::to_string(v.id);
    for (const std::string& f :
         {LocalTimeText(v.started), v.ended ? LocalTimeText(*v.ended) : std::string("-"), Device(v), v.port,
          v.bench, WhatWasDone(v)})
        line += '\t' + Field(f);
    return line;
}

std::string HistoryJson(const TVisitSummary& v) {
    TJsonObject o;
    auto text = [&o](const char* key, const std::string& value) { o.Num(key, JsonString(value)); };
    o.Int("id", static_cast<long>(v.id));
    text("start", IsoLocalTime(v.started));
    if (v.ended)
        text("end", IsoLocalTime(*v.ended));
    else
        o.Num("end", "null");
    text("device", Device(v));
    if (v.identity)
        text("identity", *v.identity);
    else
        o.Num("identity", "null");
    text("label", v.label);
    text("port", v.port);
    text("bench", v.bench);
    o.Int("readings", v.readings);
    o.Int("config_reads", v.configReads);
    o.Int("config_writes", v.configWrites);
    o.Int("commands", v.commands);
    o.Int("errors", v.errors);
    text("done", WhatWasDone(v));
    if (const char* verdict = VerdictName(v.verdict))
        text("verdict", verdict);
    else
        o.Num("verdict", "null");
    return o.Text();
}

std::string FormatHistory(const std::vector<TVisitSummary>& visits, bool json) {
    std::string out;
    if (!json) {
        for (const auto& v : visits) out += HistoryLine(v) + "\n";
        return out;
    }
    if (visits.empty()) return "[]\n";
    out = "[\n";
    for (std::size_t i = 0; i < visits.size(); ++i)
        out += HistoryJson(visits[i]) + (i + 1 < visits.size() ? ",\n" : "\n");
    return out + "]\n";
}

TCliStatus RunHistory(const TCliOptions& o, const std::string& fileName, std::ostream& out,
                      std::ostream& err) {
    // No file: nothing recorded yet (a fresh installation), not a failure.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 && errno == ENOENT) {
        err << "vorlane-cli: no service records in " << fileName << std::endl;
        out << FormatHistory({}, o.json);
        return {};
    }
    TStoreStatus status;
    auto store = TRecordStore::Open(fileName, status, {TStoreAccess::Read});
    if (!store) return {kExitPort, "history: " + status.message};
    TVisitFilter filter;
    filter.deviceText = o.deviceText;
    filter.since = o.since;
    const auto visits = store->ListVisits(filter);
    if (!visits.Ok()) return {kExitPort, "history: " + visits.status.message};
    out << FormatHistory(visits.value, o.json);
    return {};
}
