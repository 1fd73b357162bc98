/*
 * Prints recorded visits, either as a filtered list or one visit whole. RunHistory opens the
 * records for reading and gives the summaries to FormatHistory, which writes tab-separated lines
 * or a JSON array. With a visit number it hands over to ShowVisit, which loads that visit and
 * writes it through VisitJson or VisitSections. Those two build on the same report model and the
 * same small helpers, so a change to a helper such as GasTestCells shows in both outputs. A
 * records file that does not exist gives an empty list on the first path but a failure on the
 * second.
 */
#include "cli/clihistory.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string_view>

#include "cli/clioutput.h"
#include "cli/clisession.h"
#include "device/readings.h"
#include "device/render.h"
#include "records/recordstore.h"
#include "records/reportmodel.h"

namespace {

// A field of a text line: control characters as spaces, so that tabs and line ends only
// ever separate.
std::string Field(const std::string& s) {
    // The comparison below needs the unsigned cast: where char is signed, a UTF-8 byte such as
    // 0xC3 is negative and would be taken for a control character.
    std::string t = s;
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return t;
}

std::string Device(const TVisitSummary& v) {
    std::string d = IdentityText(v.identity);
    // The label's bytes read by the device-text rule, as the identity's are (its control
    // characters kept: the line's fields make them spaces, JSON quotes them).
    if (!v.label.empty()) d += " (" + DeviceTextKeepingControls(v.label) + ")";
    return d;
}

// Returns a null pointer for a visit without a verdict, which HistoryJson tests for and writes as
// null; do not build a std::string from it unchecked.
const char* VerdictName(TVisitVerdict v) {
    switch (v) {
        case TVisitVerdict::Pass: return "pass";
        case TVisitVerdict::Fail: return "fail";
        case TVisitVerdict::None: break;
    }
    return nullptr;
}

// ---- One visit whole ----

// A number as JSON and CSV write it: the shortest text that reads back the same, a point in
// every locale; null when it is none.
std::string NumberText(double v) {
    if (!std::isfinite(v)) return "null";
    // The longest shortest-form double, such as -1.7976931348623157e+308, has 24 characters, so 32
    // are enough and the error code is not needed. to_chars writes no terminating zero, so r.ptr
    // marks the end.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string BlockHex(const TConfigBlock& b) {
    return HexBytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

const char* ErrorKindName(TErrorKind k) { return k == TErrorKind::Port ? "port" : "receive"; }

// A missing time becomes an empty cell in the sections; GasTestJson turns that empty text into
// null.
std::string OptionalTime(const std::optional<std::time_t>& t) {
    return t ? IsoLocalTime(*t) : std::string();
}

// Gives the decoded members and then the raw bytes, so the block can still be checked against its
// decoded values.
std::string ConfigJson(const TConfigBlock& block) {
    TJsonObject o;
    AddConfigMembers(o, block);
    o.Str("bytes", BlockHex(block));
    return o.Text();
}

std::string ConfigJsonOrNull(const std::optional<TConfigBlock>& block) {
    return block ? ConfigJson(*block) : "null";
}

// The items must already be JSON text, as they are joined unchanged; no items give "[]".
std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

// The configuration section's columns after record, time and verdict: the block's values.
std::vector<std::string> ConfigCells(const TConfigBlock& block) {
    // The order here has to match the columns set up in VisitSections: the ConfigFields in turn,
    // then crc, crc_stored and bytes. Here v.crc goes under crc and block[15] under crc_stored.
    const TConfigValues v = BlockToValues(block);
    std::vector<std::string> cells;
    for (const auto& f : ConfigFields()) cells.push_back(std::to_string(FieldValue(v, f.field)));
    cells.push_back(std::to_string(v.crc));
    cells.push_back(std::to_string(block[15]));
    cells.push_back(BlockHex(block));
    return cells;
}

// Keeps empty cells: "a,,b" gives "a", "" and "b", and an empty line gives one empty cell. It
// knows no quoting, so it suits only rows whose cells never contain the separator.
std::vector<std::string> Split(const std::string& line, char at) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = line.find(at, start);
        // At the last cell found is npos and the count becomes very large; substr cuts it off at
        // the end of the line.
        cells.push_back(line.substr(start, found - start));
        if (found == std::string::npos) return cells;
        start = found + 1;
    }
}

// One titled table of the text output. Each row must have its cells in the order of columns, since
// nothing compares the two.
struct TSection {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

std::string Cell(const std::string& text, char separator) {
    const std::string t = DeviceTextKeepingControls(text);
    // Tab-separated text has no quoting, so tabs and line ends inside a cell become spaces here,
    // whereas CSV keeps them.
    if (separator != ',') return Field(t);
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string quoted = "\"";
    // Inner quotes are doubled: the cell 5" hose, red is written as "5"" hose, red" with quotes
    // around the whole.
    for (char c : t) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A figure of a gas test, or empty (CSV) / null (JSON) without one.
std::string OptionalNumber(const std::optional<double>& v) { return v ? NumberText(*v) : ""; }

// A gas test's fields as the visit's sections and JSON name them, in this order.
std::vector<std::pair<const char*, std::string>> GasTestCells(const TGasTestRecord& t) {
    // The order is that of the columns as well as of the JSON members. A test that has not ended
    // has an empty result, while one that ended without a verdict has "none", so the two can be
    // told apart.
    return {{"start", IsoLocalTime(t.started)},
            {"end", OptionalTime(t.ended)},
            {"kind", t.kind == TGasTestRecordKind::Bump ? "bump" : "check"},
            {"settings", t.settings},
            {"gas_kind", TestGasKindText(t.gasKind)},
            {"gas_percent", NumberText(t.gasConcentration)},
            {"gas_lot", t.gasLot},
            {"gas_expiry", t.gasExpiry},
            {"tolerance_percent", NumberText(t.tolerancePercent)},
            {"result", t.ended ? (t.verdict == TVisitVerdict::None ? "none" : VerdictText(t.verdict))
                               : ""},
            {"reason", t.reason},
            {"reached", t.reached},
            {"cancelled", t.cancelled ? "1" : "0"},
            {"line_gone", t.lineGone ? "1" : "0"},
            {"calibrated", t.calibrated ? "1" : "0"},
            {"t50_s", OptionalNumber(t.t50)},
            {"t90_s", OptionalNumber(t.t90)},
            {"zero_percent", OptionalNumber(t.zeroMean)},
            {"as_found_percent", OptionalNumber(t.asFound)},
            {"as_left_percent", OptionalNumber(t.asLeft)}};
}

// Chooses the JSON type from the key, because GasTestCells holds only text. A new key ending in
// "_s" or "_percent" becomes a number or null by itself, a new flag has to be added to the first
// condition, and any other key is written as a string.
std::string GasTestJson(const TGasTestRecord& t) {
    TJsonObject o;
    for (const auto& [key, value] : GasTestCells(t)) {
        const std::string k = key;
        if (k == "cancelled" || k == "line_gone" || k == "calibrated")
            o.Bool(key, value == "1");
        else if (k == "end" || k == "result")
            o.Num(key, value.empty() ? std::string("null") : JsonString(value));
        else if (k == "gas_percent" || k == "tolerance_percent")
            o.Num(key, value);
        else if (k.ends_with("_s") || k.ends_with("_percent"))
            o.Num(key, value.empty() ? std::string("null") : value);
        else
            o.Str(key, value);
    }
    std::vector<std::string> steps;
    for (const TGasTestStepRecord& s : t.steps)
        steps.push_back(TJsonObject()
                            .Num("at_s", NumberText(s.at))
                            .Str("step", s.step)
                            .Str("outcome", s.outcome)
                            .Str("text", s.text)
                            .Text());
    // The step log is no part of GasTestCells, so it is added here; VisitSections gives it a
    // section of its own.
    o.Num("steps", JsonArray(steps));
    return o.Text();
}

}  // namespace

// Num is given ready JSON text throughout, which is how null, quoted strings and whole arrays pass
// through it.
std::string VisitJson(const TVisit& v) {
    const TReportModel model = MakeReportModel(v);
    const TVisitNotes& n = v.notes;
    TJsonObject o;
    auto text = [&o](const char* key, const std::string& value) { o.Num(key, JsonString(value)); };
    // A null pointer and an empty text both become null, so a reader has one way to see that
    // nothing was noted.
    auto textOrNull = [&o](const char* key, const char* value) {
        o.Num(key, value && *value ? JsonString(value) : std::string("null"));
    };
    o.Int("id", static_cast<long>(v.id));
    text("start", IsoLocalTime(v.start.started));
    o.Num("end", v.ended ? JsonString(IsoLocalTime(*v.ended)) : std::string("null"));
    text("device", IdentityText(v.start.identity));
    o.Num("identity", v.start.identity ? JsonString(*v.start.identity) : std::string("null"));
    text("port", v.start.port);
    o.Int("baud", v.start.baud);
    text("bench", v.start.bench);
    text("program", v.start.programVersion);
    text("label", n.label);
    text("technician", n.technician);
    textOrNull("test_gas_kind", TestGasKindText(n.gasKind));
    o.Num("test_gas_percent", NumberText(n.gasConcentration));
    text("test_gas_lot", n.gasLot);
    text("test_gas_expiry", n.gasExpiry);
    o.Num("tolerance_percent", NumberText(n.tolerancePercent));
    textOrNull("verdict", n.verdict == TVisitVerdict::None ? nullptr : VerdictText(n.verdict));
    text("notes", n.notes);
    text("uuid", v.uuid);
    text("certificate", v.certificate);
    o.Int("interval_days", n.intervalDays);

    std::vector<std::string> items;
    for (const TRecordedReading& r : v.readings) {
        std::string reading = ReadingJson(r.reading);
        // ReadingJson must end with its brace and nothing after it: {"a":1} loses the brace and
        // becomes {"a":1,"test_gas":true}. A line feed at its end would be removed in place of the
        // brace.
        reading.pop_back();  // its closing brace
        items.push_back(reading + ",\"test_gas\":" + (r.testGas ? "true" : "false") + "}");
    }
    o.Num("readings", JsonArray(items));
    o.Num("config_before", ConfigJsonOrNull(model.configBefore));
    o.Num("config_after", ConfigJsonOrNull(model.configAfter));
    // items serves each list in turn and has to be cleared every time, or the entries of the
    // previous list would be repeated in the next.
    items.clear();
    for (const TConfigReadRecord& r : v.configReads)
        items.push_back(TJsonObject()
                            .Str("time", IsoLocalTime(r.when))
                            .Str("verdict", ConfigVerdictText(r.verdict))
                            .Num("block", ConfigJson(r.block))
                            .Text());
    o.Num("config_reads", JsonArray(items));
    items.clear();
    for (const TConfigWriteRecord& w : v.configWrites)
        items.push_back(TJsonObject()
                            .Str("time", IsoLocalTime(w.when))
                            .Str("verdict", ConfigVerdictText(w.verdict))
                            .Num("before", ConfigJsonOrNull(w.before))
                            .Num("after", ConfigJson(w.after))
                            .Text());
    o.Num("config_writes", JsonArray(items));
    items.clear();
    for (const TCommandRecord& c : v.commands)
        items.push_back(TJsonObject()
                            .Str("time", IsoLocalTime(c.when))
                            .Str("kind", CommandKindText(c.kind))
                            .Str("name", c.name)
                            .Bool("answered", c.answered)
                            .Str("reply", HexBytes(c.reply))
                            .Text());
    o.Num("commands", JsonArray(items));
    items.clear();
    for (const TErrorRecord& e : v.errors)
        items.push_back(TJsonObject()
                            .Str("time", IsoLocalTime(e.when))
                            .Str("kind", ErrorKindName(e.kind))
                            .Str("text", e.text)
                            .Text());
    o.Num("errors", JsonArray(items));
    items.clear();
    for (const TGasTestRecord& t : v.gasTests) items.push_back(GasTestJson(t));
    o.Num("gas_tests", JsonArray(items));
    return o.Text() + "\n";
}

// Builds all sections first and writes them at the end through one function, so the separator
// matters only to Cell. A section without rows still prints its name and columns, which keeps the
// layout the same for every visit.
std::string VisitSections(const TVisit& v, char separator) {
    const TReportModel model = MakeReportModel(v);
    const TVisitNotes& n = v.notes;
    std::vector<TSection> sections;

    sections.push_back(
        {"visit",
         {"id", "start", "end", "device", "label", "port", "baud", "bench", "program", "technician",
          "test_gas_kind", "test_gas_percent", "test_gas_lot", "test_gas_expiry",
          "tolerance_percent", "verdict", "notes"},
         {{std::to_string(v.id), IsoLocalTime(v.start.started), OptionalTime(v.ended),
           IdentityText(v.start.identity), n.label, v.start.port, std::to_string(v.start.baud),
           v.start.bench, v.start.programVersion, n.technician, TestGasKindText(n.gasKind),
           NumberText(n.gasConcentration), n.gasLot, n.gasExpiry, NumberText(n.tolerancePercent),
           n.verdict == TVisitVerdict::None ? "" : VerdictText(n.verdict), n.notes}}});

    // Heading and rows both come from the readings' CSV functions, split at the comma whatever the
    // output separator is; test_gas is then added last to both.
    TSection readings{"readings", Split(ReadingsCsvHeader(), ','), {}};
    readings.columns.push_back("test_gas");
    for (const TRecordedReading& r : v.readings) {
        auto row = Split(ReadingCsvRow(r.reading), ',');
        row.push_back(r.testGas ? "1" : "0");
        readings.rows.push_back(std::move(row));
    }
    sections.push_back(std::move(readings));

    TSection config{"configuration", {"record", "time", "verdict"}, {}};
    for (const auto& f : ConfigFields()) config.columns.push_back(f.key);
    for (const char* c : {"crc", "crc_stored", "bytes"}) config.columns.push_back(c);
    // Puts the three leading cells before the block's own, so each row fits the columns whatever
    // the kind of record.
    auto addBlock = [&config](const char* record, const std::string& time, const char* verdict,
                              const TConfigBlock& block) {
        std::vector<std::string> row = {record, time, verdict};
        for (std::string& cell : ConfigCells(block)) row.push_back(std::move(cell));
        config.rows.push_back(std::move(row));
    };
    for (const TConfigReadRecord& r : v.configReads)
        addBlock("read", IsoLocalTime(r.when), ConfigVerdictText(r.verdict), r.block);
    for (const TConfigWriteRecord& w : v.configWrites) {
        // A write whose earlier block is known gives two rows with the same time, "write_before"
        // without a verdict and then "write"; otherwise there is just the second.
        if (w.before) addBlock("write_before", IsoLocalTime(w.when), "", *w.before);
        addBlock("write", IsoLocalTime(w.when), ConfigVerdictText(w.verdict), w.after);
    }
    // The before and after rows come from the report model, not from a single recorded exchange,
    // so their time is left empty.
    if (model.configBefore)
        addBlock("before", "", model.beforeVerdict ? ConfigVerdictText(*model.beforeVerdict) : "",
                 *model.configBefore);
    if (model.configAfter)
        addBlock("after", "", model.afterVerdict ? ConfigVerdictText(*model.afterVerdict) : "",
                 *model.configAfter);
    sections.push_back(std::move(config));

    TSection commands{"commands", {"time", "kind", "name", "answered", "reply"}, {}};
    for (const TCommandRecord& c : v.commands)
        commands.rows.push_back({IsoLocalTime(c.when), CommandKindText(c.kind), c.name,
                                 c.answered ? "1" : "0", HexBytes(c.reply)});
    sections.push_back(std::move(commands));

    TSection errors{"errors", {"time", "kind", "text"}, {}};
    for (const TErrorRecord& e : v.errors)
        errors.rows.push_back({IsoLocalTime(e.when), ErrorKindName(e.kind), e.text});
    sections.push_back(std::move(errors));

    // The gas tests the program ran, numbered in the visit, and their step logs.
    TSection tests{"gas tests", {"test"}, {}};
    // An empty record is passed only for its keys; its values are dropped. Taking the headings
    // from GasTestCells keeps them in step with the rows below.
    for (const auto& [key, value] : GasTestCells(TGasTestRecord{})) tests.columns.push_back(key);
    TSection steps{"gas test steps", {"test", "at_s", "step", "outcome", "text"}, {}};
    for (std::size_t i = 0; i < v.gasTests.size(); ++i) {
        // Tests are numbered from 1, and their steps carry the same number: the steps of the
        // second test all begin with 2, which ties the two sections together.
        std::vector<std::string> row = {std::to_string(i + 1)};
        for (auto& [key, value] : GasTestCells(v.gasTests[i])) row.push_back(std::move(value));
        tests.rows.push_back(std::move(row));
        for (const TGasTestStepRecord& st : v.gasTests[i].steps)
            steps.rows.push_back(
                {std::to_string(i + 1), NumberText(st.at), st.step, st.outcome, st.text});
    }
    sections.push_back(std::move(tests));
    sections.push_back(std::move(steps));

    std::string out;
    auto line = [&out, separator](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i)
            out += (i ? std::string(1, separator) : std::string()) + Cell(cells[i], separator);
        out += '\n';
    };
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // A blank line goes between sections but not before the first, so a reader can split the
        // output at blank lines as long as no quoted CSV cell contains one.
        if (i > 0) out += '\n';
        out += std::string(sections[i].name) + '\n';
        line(sections[i].columns);
        for (const auto& row : sections[i].rows) line(row);
    }
    return out;
}

// Gives no line end; FormatHistory adds it. Each field goes through Field, so a tab in a label
// cannot shift the columns after it.
std::string HistoryLine(const TVisitSummary& v) {
    std::string line = std::to_string(v.id);
    for (const std::string& f :
         {LocalTimeText(v.started), v.ended ? LocalTimeText(*v.ended) : std::string("-"), Device(v),
          v.port, v.bench, WhatWasDone(v)})
        line += '\t' + Field(f);
    return line;
}

// Gives one object without a line end. A missing end, identity or verdict is written as null, so
// the same keys are there for every visit.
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
    // Handled apart so that an empty list is "[]" on one line; the loop below puts one visit on
    // each line, with a comma after all but the last.
    if (visits.empty()) return "[]\n";
    out = "[\n";
    for (std::size_t i = 0; i < visits.size(); ++i)
        out += HistoryJson(visits[i]) + (i + 1 < visits.size() ? ",\n" : "\n");
    return out + "]\n";
}

namespace {

TCliStatus ShowVisit(const TCliOptions& o, const std::string& fileName, std::ostream& out) {
    const std::string number = std::to_string(o.visit);
    struct stat st {};
    // Only a missing file is answered here. When stat fails for another reason, such as a folder
    // that may not be entered, Open is left to report it.
    if (::stat(fileName.c_str(), &st) != 0 && errno == ENOENT)
        return {kExitDevice,
                "history: there is no visit " + number + ": no service records in " + fileName};
    TStoreStatus status;
    auto store = TRecordStore::Open(fileName, status, {TStoreAccess::Read});
    if (!store) return {kExitPort, "history: " + status.message};
    const auto visit = store->LoadVisit(o.visit);
    if (!visit.Ok())
        return {visit.status.error == TStoreError::NoSuchVisit ? kExitDevice : kExitPort,
                "history: " + visit.status.message};
    out << (o.json ? VisitJson(visit.value) : VisitSections(visit.value, o.csv ? ',' : '\t'));
    return {};
}

}  // namespace

// A visit number of 0 means that none was asked for, and the list is given.
TCliStatus RunHistory(const TCliOptions& o, const std::string& fileName, std::ostream& out,
                      std::ostream& err) {
    if (o.visit != 0) return ShowVisit(o, fileName, out);
    // No file: nothing recorded yet (a fresh installation), not a failure.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 && errno == ENOENT) {
        err << "vorlane-cli: no service records in " << fileName << std::endl;
        // Even without a file the empty list is written, so that with --json a reader still gets
        // "[]" while the note goes to err.
        out << FormatHistory({}, o.json);
        return {};
    }
    TStoreStatus status;
    auto store = TRecordStore::Open(fileName, status, {TStoreAccess::Read});
    if (!store) return {kExitPort, "history: " + status.message};
    TVisitFilter filter;
    // The filter is applied by the store; the visits are printed in the order ListVisits returns
    // them.
    filter.deviceText = o.deviceText;
    filter.since = o.since;
    const auto visits = store->ListVisits(filter);
    if (!visits.Ok()) return {kExitPort, "history: " + visits.status.message};
    out << FormatHistory(visits.value, o.json);
    return {};
}
