#pragma once
// What a service report shows of one loaded visit, worked out without Qt: the as-found and
// as-left values (the visit's first and last valid readings), the readings taken with the
// test gas against its concentration (the difference and whether it lies within the
// tolerance), the configuration before and after with its fields' names, and a summary line.
// The PDF writer (report/) only lays this out.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/due.h"
#include "records/records.h"

// One reading marked as taken with the test gas, against the gas's concentration.
struct TTestGasCheck {
    std::size_t index = 0;  // into the visit's readings
    TReading reading;
    double difference = 0;  // reading minus concentration, percent gas
    bool within = false;  // |difference| <= tolerance and the reading's gas kind is the test gas's
    bool kindMatches = true;
};

// One field of the configuration block, before and after the visit's writes.
struct TConfigFieldRow {
    TConfigField field;
    const char* label;  // ConfigFieldLabel: "Zero gas offset ADC"
    const char* key;    // "zgo"
    std::optional<long> before, after;
    bool changed = false;
};

struct TReportModel {
    std::optional<TReading> asFound, asLeft;

    bool hasTestGas = false;  // a test gas with a concentration above 0 was given
    double tolerance = 0;     // absolute, percent gas: concentration x tolerance % / 100
    std::vector<TTestGasCheck> checks;
    int within = 0;
    int outside = 0;

    // The block as first read in the visit (or, without a read, as the first write found it),
    // and as the device holds it at the end: the later of the last whole read (a read back)
    // and the last write the device took; never a failed or refused write's block. Verdicts
    // are those records'.
    std::optional<TConfigBlock> configBefore, configAfter;
    std::optional<TConfigVerdict> beforeVerdict, afterVerdict;
    bool beforeCrcOk = false, afterCrcOk = false;  // byte 15 is the CRC of bytes 0..14
    std::vector<TConfigFieldRow> configRows;       // empty without any configuration record

    // The visit's last gas test as label and text rows ("T50 / T90", "4 s / 11 s"); empty
    // when the program ran none.
    std::vector<std::pair<std::string, std::string>> gasTestRows;

    int commandsAnswered = 0;
    int commandsUnanswered = 0;

    // "As found 1.25 % CH4, as left 2.48 % CH4; 3 of 4 readings with the test gas (2.50 % CH4)
    // within ±0.25 %; configuration written (2 fields changed); verdict: pass"
    std::string summary;
};

TReportModel MakeReportModel(const TVisit& visit);

// A gas test's figures as rows: what ran, its proposed verdict and reason, how far it got,
// T50 and T90, the zero, as found and as left.
std::vector<std::pair<std::string, std::string>> GasTestRows(const TGasTestRecord& t);

// When the device is next due for calibration, as a report of the visit says it: its latest
// pass and its interval, as `due` reckons them. device: the device's facts from the records (by
// the visit's serial; TRecordStore::DeviceFactsOf), none without a serial or when they could
// not be read: then the visit alone says. The interval is the device's latest, else the
// visit's own, else defaultIntervalDays (at least a day).
struct TNextDue {
    std::optional<std::time_t> lastPass;  // none: never passed, as far as the records go
    int intervalDays = 0;
    std::optional<std::time_t> due;  // lastPass and the interval; none: never passed
};
TNextDue NextDue(const TVisit& visit, const std::optional<TDeviceFacts>& device,
                 int defaultIntervalDays);

// "1.25 % CH4", "-0.50 % LPG"; "-17.5 °C"; "3.71 V" (UTF-8, a point whatever the locale).
std::string GasText(double gas, bool lpg);
std::string TemperatureText(double t);
std::string BatteryText(double v);
const char* TestGasKindText(TTestGasKind kind);  // "", "CH4", "LPG"
const char* VerdictText(TVisitVerdict verdict);  // "not given", "pass", "fail"
