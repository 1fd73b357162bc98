/*
 * Turns one loaded visit into the values and phrases a report lays out, through free functions
 * that keep no state of their own. MakeReportModel works in stages: readings, test gas checks, the
 * two configuration blocks, the rows comparing them, command counts, and last the summary, which
 * reads what the earlier stages set and so has to follow them. GasText and VerdictText serve both
 * the summary and GasTestRows, so a change of their wording shows in both. NextDue stands apart
 * and works from the visit's notes and start time, not from the model.
 */
#include "records/reportmodel.h"

#include <algorithm>

#include <cmath>

#include "device/render.h"

std::string GasText(double gas, bool lpg) { return Fixed(gas, 2) + (lpg ? " % LPG" : " % CH4"); }
std::string TemperatureText(double t) { return Fixed(t, 1) + " \u00B0C"; }
std::string BatteryText(double v) { return Fixed(v, 2) + " V"; }

// Without a default case, a compiler that warns about unhandled enumerators can point out a newly
// added kind. The return after the switch serves a value that is none of the enumerators.
const char* TestGasKindText(TTestGasKind kind) {
    switch (kind) {
        case TTestGasKind::None: return "";
        case TTestGasKind::Methane: return "CH4";
        case TTestGasKind::Lpg: return "LPG";
    }
    return "";
}

const char* VerdictText(TVisitVerdict verdict) {
    switch (verdict) {
        case TVisitVerdict::None: return "not given";
        case TVisitVerdict::Pass: return "pass";
        case TVisitVerdict::Fail: return "fail";
    }
    return "not given";
}

namespace {

// Worked out from the bytes, not from a recorded verdict: a block taken from a write's before
// comes with no verdict here.
bool CrcOk(const TConfigBlock& b) { return CalcCrc(b) == b[15]; }

}  // namespace

TReportModel MakeReportModel(const TVisit& visit) {
    TReportModel m;
    // Both are set or neither is; the summary relies on this, testing asFound alone before it
    // reads asLeft. With a single reading both show that one.
    if (!visit.readings.empty()) {
        m.asFound = visit.readings.front().reading;
        m.asLeft = visit.readings.back().reading;
    }

    const TVisitNotes& n = visit.notes;
    m.hasTestGas = n.gasKind != TTestGasKind::None && n.gasConcentration > 0;
    if (m.hasTestGas) {
        // The percentage is relative to the concentration and its sign is ignored: 2.50 with 10
        // (or -10) gives 0.25 percent gas.
        m.tolerance = n.gasConcentration * std::fabs(n.tolerancePercent) / 100.0;
        const bool lpg = n.gasKind == TTestGasKind::Lpg;
        for (std::size_t i = 0; i < visit.readings.size(); ++i) {
            const TRecordedReading& r = visit.readings[i];
            if (!r.testGas) continue;
            TTestGasCheck c;
            // The position among all the visit's readings, unmarked ones included, so it can
            // differ from the position in checks.
            c.index = i;
            c.reading = r.reading;
            c.difference = r.reading.gas - n.gasConcentration;
            // A reading of the other gas kind counts as outside even when its figure equals the
            // concentration.
            c.kindMatches = r.reading.lpg == lpg;
            // Compared in hundredths, the readings' own resolution: 2.75 against 2.50 with a
            // tolerance of 0.25 is within, whatever the doubles' last bits say.
            c.within = c.kindMatches && std::llround(std::fabs(c.difference) * 100) <=
                                            std::llround(m.tolerance * 100);
            (c.within ? m.within : m.outside)++;
            m.checks.push_back(c);
        }
    }

    // Configuration before: the first read that brought a whole block; else the block the
    // first write replaced.
    for (const auto& r : visit.configReads)
        if (r.verdict == TConfigVerdict::Ok || r.verdict == TConfigVerdict::CrcMismatch) {
            m.configBefore = r.block;
            m.beforeVerdict = r.verdict;
            break;
        }
    // Writes that carry no before block are passed over. beforeVerdict stays empty on this path,
    // so a block can be there without a verdict.
    if (!m.configBefore)
        for (const auto& w : visit.configWrites)
            if (w.before) {
                m.configBefore = w.before;
                break;
            }
    // After: what the device holds, the later of the last whole read and the last write the
    // device took. A failed or refused write changed nothing that is known.
    const TConfigReadRecord* lastRead = nullptr;
    // No break here, unlike the search above: the last match has to win.
    for (const auto& r : visit.configReads)
        if (r.verdict == TConfigVerdict::Ok || r.verdict == TConfigVerdict::CrcMismatch)
            lastRead = &r;
    const TConfigWriteRecord* lastWrite = nullptr;
    for (const auto& w : visit.configWrites)
        if (w.verdict == TConfigVerdict::Ok) lastWrite = &w;
    // First guess by time alone, true only if there is a read. Equal times give false here and are
    // settled below, by seq when both records have one, else by comparing blocks. For example, a
    // write replaced A with B: a read of A in the same second counts as earlier, so B is the block
    // after, while a read of B counts as the read back.
    bool readIsLater = lastRead && (!lastWrite || lastRead->when > lastWrite->when);
    if (lastRead && lastWrite && lastRead->seq > 0 && lastWrite->seq > 0) {
        // The order the store kept: a read back that shows the old block came after the write.
        readIsLater = lastRead->seq > lastWrite->seq;
    } else if (lastRead && lastWrite && lastRead->when == lastWrite->when) {
        // The same second, recorded before the store kept the order: a read of the block the
        // write replaced is taken to have come before the write; any other read is the read
        // back after it.
        readIsLater = !(lastWrite->before && lastRead->block == *lastWrite->before &&
                        lastRead->block != lastWrite->after);
    }
    // readIsLater implies a lastRead, so the pointer can be followed. With neither a whole read
    // nor an accepted write, configAfter and its verdict stay empty.
    if (readIsLater) {
        m.configAfter = lastRead->block;
        m.afterVerdict = lastRead->verdict;
    } else if (lastWrite) {
        m.configAfter = lastWrite->after;
        m.afterVerdict = lastWrite->verdict;
    }
    // The flags stay false when there is no block, so false means a wrong CRC only where the block
    // itself is present.
    if (m.configBefore) m.beforeCrcOk = CrcOk(*m.configBefore);
    if (m.configAfter) m.afterCrcOk = CrcOk(*m.configAfter);
    int changed = 0;
    if (m.configBefore || m.configAfter) {
        std::optional<TConfigValues> before, after;
        if (m.configBefore) before = BlockToValues(*m.configBefore);
        if (m.configAfter) after = BlockToValues(*m.configAfter);
        // One row for each known field, even if just one of the two blocks exists; the other
        // side's values are then left empty.
        for (const TConfigFieldInfo& f : ConfigFields()) {
            TConfigFieldRow row{f.field, ConfigFieldLabel(f.field), f.key, {}, {}, false};
            if (before) row.before = FieldValue(*before, f.field);
            if (after) row.after = FieldValue(*after, f.field);
            // Needs a value on both sides: 100 to 105 is a change, 100 against nothing is not.
            row.changed = row.before && row.after && *row.before != *row.after;
            changed += row.changed ? 1 : 0;
            m.configRows.push_back(row);
        }
    }

    for (const auto& c : visit.commands) (c.answered ? m.commandsAnswered : m.commandsUnanswered)++;

    std::string s;
    // Joins the parts with "; " in the order of the calls, so that order is the order of the
    // summary.
    auto add = [&](const std::string& part) {
        if (!s.empty()) s += "; ";
        s += part;
    };
    if (m.asFound)
        add("As found " + GasText(m.asFound->gas, m.asFound->lpg) + ", as left " +
            GasText(m.asLeft->gas, m.asLeft->lpg));
    else
        add("No valid reading");
    if (m.hasTestGas) {
        const std::string gas = Fixed(n.gasConcentration, 2) + " % " + TestGasKindText(n.gasKind);
        // A test gas with no marked reading is said in words, not as "0 of 0".
        if (m.checks.empty())
            add("no reading marked as taken with the test gas (" + gas + ")");
        else
            add(std::to_string(m.within) + " of " + std::to_string(m.checks.size()) +
                (m.checks.size() == 1 ? " reading" : " readings") + " with the test gas (" + gas +
                ") within \u00B1" + Fixed(m.tolerance, 2) + " %");
    }
    if (!visit.configWrites.empty()) {
        // The last write's own verdict: a failed one is said, whatever the device holds.
        const TConfigVerdict written = visit.configWrites.back().verdict;
        // The count compares the block before with the block after, not write by write: if a
        // second write puts back what the first changed, it says "0 fields changed". A sole write
        // that failed after a read also gives 0, followed by its verdict's text.
        add(std::string("configuration written (") + std::to_string(changed) +
            (changed == 1 ? " field" : " fields") + " changed" +
            (written == TConfigVerdict::Ok ? ")"
                                           : ", " + std::string(ConfigVerdictText(written)) + ")"));
    } else if (m.configBefore)
        add("configuration read");
    if (m.commandsUnanswered)
        add(std::to_string(m.commandsUnanswered) +
            (m.commandsUnanswered == 1 ? " command" : " commands") + " not answered");
    add(std::string("verdict: ") + VerdictText(n.verdict));
    m.summary = s;
    if (!visit.gasTests.empty()) m.gasTestRows = GasTestRows(visit.gasTests.back());
    return m;
}

// Gives the same six rows in the same order for any test; a figure that was not obtained shows as
// "-", which keeps it apart from a measured 0.
std::vector<std::pair<std::string, std::string>> GasTestRows(const TGasTestRecord& t) {
    auto seconds = [](const std::optional<double>& v) {
        return v ? Fixed(*v, 1) + " s" : std::string("-");
    };
    const bool lpg = t.gasKind == TTestGasKind::Lpg;
    auto gas = [lpg](const std::optional<double>& v) {
        return v ? GasText(*v, lpg) : std::string("-");
    };
    std::string what = std::string(GasTestRecordKindText(t.kind)) + " with " +
                       GasText(t.gasConcentration, lpg);
    if (!t.gasLot.empty()) what += ", lot " + t.gasLot;
    if (!t.gasExpiry.empty()) what += ", expires " + t.gasExpiry;
    what += ", tolerance \u00B1" + Fixed(t.tolerancePercent, 1) + " %";
    std::string ended;
    // The first condition that holds decides: a test that was cancelled and also lost its line is
    // shown as cancelled, and an unfinished one shows neither.
    if (!t.ended)
        ended = "not finished";
    else if (t.cancelled)
        ended = "cancelled (" + t.reached + ")";
    else if (t.lineGone)
        ended = "the line went down (" + t.reached + ")";
    else
        ended = "completed";
    std::string verdict = VerdictText(t.verdict);
    // Replaces the "not given" that VerdictText returns for None. A reason is still appended, as
    // in "none: " and the reason.
    if (t.verdict == TVisitVerdict::None) verdict = "none";
    if (!t.reason.empty()) verdict += ": " + t.reason;
    return {
        {"Test", what},
        {"Proposed verdict", verdict},
        {"Ended", ended},
        {"T50 / T90", seconds(t.t50) + " / " + seconds(t.t90)},
        {"Zero", gas(t.zeroMean)},
        {"As found / as left",
         gas(t.asFound) + " / " + gas(t.asLeft) + (t.calibrated ? " (calibrated)" : "")},
    };
}

// An interval of 0 or less counts as not set and passes the choice on: device 0 and visit 180 give
// 180; with both 0 and a default of 0, the result is 1 day.
TNextDue NextDue(const TVisit& visit, const std::optional<TDeviceFacts>& device,
                 int defaultIntervalDays) {
    TNextDue d;
    if (device && device->intervalDays > 0)
        d.intervalDays = device->intervalDays;
    else if (visit.notes.intervalDays > 0)
        d.intervalDays = visit.notes.intervalDays;
    else
        d.intervalDays = std::max(1, defaultIntervalDays);
    if (device) d.lastPass = device->lastPass;
    // This visit's own pass counts when the device's facts have none or an older one, so a later
    // pass from the records is never moved back. The visit's start is the time used, not its end.
    if (visit.notes.verdict == TVisitVerdict::Pass &&
        (!d.lastPass || *d.lastPass < visit.start.started))
        d.lastPass = visit.start.started;
    // Without a pass, due stays empty although intervalDays is filled in.
    if (d.lastPass) d.due = DueAfterPass(*d.lastPass, d.intervalDays);
    return d;
}
