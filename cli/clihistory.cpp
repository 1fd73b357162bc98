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

std::string TextTime(std::time_t t) {
    std::string s = IsoLocalTime(t);
    if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
    return s;
}

const char* VerdictName(TVisitVerdict v) {
    switch (v) {
        case TVisitVerdict::Pass: return "pass";
        case TVisitVerdict::Fail: return "fail";
        case TVisitVerdict::None: break;
    }
    return nullptr;
}

// The length of the valid UTF-8 sequence starting at s[i], or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const auto b = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string JsonText(const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (const std::size_t n = Utf8Length(s, i); n > 0) {
                out.append(s, i, n);
                i += n;
                continue;
            }
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string HistoryLine(const TVisitSummary& v) {
    std::string line = std::to_string(v.id);
    for (const std::string& f :
         {TextTime(v.started), v.ended ? TextTime(*v.ended) : std::string("-"), Device(v), v.port,
          v.bench, WhatWasDone(v)})
        line += '\t' + Field(f);
    return line;
}

std::string HistoryJson(const TVisitSummary& v) {
    TJsonObject o;
    auto text = [&o](const char* key, const std::string& value) { o.Num(key, JsonText(value)); };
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
