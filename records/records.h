#pragma once
// The service records as values: a visit (one device on one port, from its first answered
// command until the port closes, the program ends or another device answers), what the
// technician adds to it, and everything recorded during it: valid readings, configuration
// reads and writes, control commands with whether they were answered, and errors. The store
// (records/recordstore.h) writes and reads these; the report model (records/reportmodel.h)
// turns a loaded visit into what a service report shows. Pure: no Qt, no SQLite.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "config/configblock.h"
#include "device/readings.h"

using TVisitId = std::int64_t;  // 0: no visit

// What the session knows when a device first answers.
struct TVisitStart {
    std::optional<std::string>
        identity;      // the device's Info text as it gave it; none: unidentified
    std::string port;  // "/dev/ttyUSB0", "COM5"
    int baud = 19200;
    // The bench's name: the settings' [workshop] bench when set, else the machine's host
    // name (ThisBench()).
    std::string bench;
    std::string programVersion;  // "1.0", "vorlane-cli 1.0"
    std::time_t started = 0;
    std::string label;     // the device's serial number when known at the start (--serial)
    int intervalDays = 0;  // the device's calibration interval given at the start; 0: none
};

enum class TTestGasKind { None = 0, Methane = 1, Lpg = 2 };
enum class TVisitVerdict { None = 0, Pass = 1, Fail = 2 };

inline constexpr double kDefaultTolerancePercent = 10.0;

// What the technician adds to a visit, as a calibration sheet holds it.
struct TVisitNotes {
    std::string label;  // a serial number or label typed by the technician
    std::string technician;
    TTestGasKind gasKind = TTestGasKind::None;
    double gasConcentration = 0;  // percent of the test gas in its bottle
    std::string gasLot;
    std::string gasExpiry;  // as typed ("2027-06")
    // A reading taken with the test gas applied is within tolerance when it differs from the
    // concentration by at most this percentage of the concentration.
    double tolerancePercent = kDefaultTolerancePercent;
    TVisitVerdict verdict = TVisitVerdict::None;
    std::string notes;
    // The device's calibration interval in days, set on this visit; 0: the default
    // ([workshop] interval_days).
    int intervalDays = 0;
};

struct TRecordedReading {
    TReading reading;
    bool testGas = false;  // marked as taken with the test gas applied
};

enum class TConfigVerdict {
    Ok = 0,
    CrcMismatch = 1,  // read: the block came, but byte 15 is not its CRC
    ShortReply = 2,   // a half's reply had the wrong length or none came
    Refused = 3,      // another command was under way
};
const char* ConfigVerdictText(TConfigVerdict v);  // "OK", "CRC mismatch", ...

struct TConfigReadRecord {
    std::time_t when = 0;
    TConfigBlock block{};  // as received (all 16 bytes, whatever the verdict)
    TConfigVerdict verdict = TConfigVerdict::Ok;
    // Where it stands among the visit's configuration reads and writes (1, 2, ...), as the
    // store loads it; 0: not known (recorded before the store kept it, or not from a store).
    std::int64_t seq = 0;
};

struct TConfigWriteRecord {
    std::time_t when = 0;
    std::optional<TConfigBlock> before;  // the block read before the edit, when there was one
    TConfigBlock after{};                // as written
    TConfigVerdict verdict = TConfigVerdict::Ok;
    std::int64_t seq = 0;  // as TConfigReadRecord's
};

// The commands a visit lists by kind (the log has every frame anyway).
enum class TCommandKind {
    ShowMethane = 0,
    ShowLpg = 1,
    ShowBattery = 2,
    ShowTemperature = 3,
    Calibration = 4,
    Restart = 5,
    Info = 6,
    PortsStatus = 7,
    AdcData = 8,
    Other = 9,
};
// "Show CH4", "Show LPG", "Show battery voltage", "Show temperature", "Calibration",
// "Restart", "Info", "Ports Status", "ADC data", "Other"
const char* CommandKindText(TCommandKind kind);

struct TCommandRecord {
    std::time_t when = 0;
    TCommandKind kind = TCommandKind::Other;
    std::string name;  // the menu's or vorlane-cli's name for it; may be empty
    bool answered = false;
    std::string reply;  // the reply's bytes as they came (may be empty)
};

enum class TErrorKind { Receive = 0, Port = 1 };

struct TErrorRecord {
    std::time_t when = 0;
    TErrorKind kind = TErrorKind::Receive;
    std::string text;  // "Receive error!" or the port's error text
};

// One line of the history: a visit and what was done in it.
struct TVisitSummary {
    TVisitId id = 0;
    std::optional<std::string> identity;
    std::string label;
    std::string port;
    std::string bench;
    std::time_t started = 0;
    std::optional<std::time_t> ended;  // none: the visit was never closed (a crash, a kill)
    // Left open by a crash or a kill and ended at a later opening of the file, at its last
    // record (or its start).
    bool closedLater = false;
    int readings = 0;
    int configReads = 0;
    int configWrites = 0;
    int commands = 0;
    int errors = 0;
    unsigned commandKinds = 0;  // bit 1 << TCommandKind of each kind done
    TVisitVerdict verdict = TVisitVerdict::None;
    std::string uuid;         // the visit's name in the workshop ("3f2b...-...", lowercase)
    std::string certificate;  // its certificate number; empty until it has a verdict
};

// Device text (the Info identity, a reply) as it is shown and searched everywhere: valid
// UTF-8 as it is, each other byte as the character of the same number (U+0080..U+00FF, so
// B5 E9 FF reads "µéÿ", as the JSON output gives it), and control characters (C0, DEL, C1)
// as spaces. The stored bytes stay as they came; this is only how they read.
std::string DeviceTextUtf8(const std::string& bytes);
// The same rule with the control characters kept (for JSON and CSV, which quote them).
std::string DeviceTextKeepingControls(const std::string& bytes);
// The length of the valid UTF-8 sequence at bytes[i] (its shortest form, no surrogate, at
// most U+10FFFF), 0 when the byte there starts none.
std::size_t Utf8Length(const std::string& bytes, std::size_t i);

// "unidentified" without an identity; otherwise its DeviceTextUtf8 with the ends trimmed
// (for one line of a list or a report).
std::string IdentityText(const std::optional<std::string>& identity);

// "120 readings, configuration read, configuration written, calibration, restart, 2 errors";
// "nothing recorded" for an empty visit.
std::string WhatWasDone(const TVisitSummary& s);

// A gas test the program ran on the visit's device (a bump test or a calibration check): the
// test gas and settings it ran with, its figures, how it ended, and its step log. Begun with
// its first step and completed when it ends: a test with no end is one the program never
// finished (a crash, a kill).
struct TGasTestStepRecord {
    double at = 0;        // seconds from the test's start
    std::string step;     // "before", "gas", "response", "calibration", "recovery", "result"
    std::string outcome;  // "began", "passed", "failed", "note"
    std::string text;     // "gas detected: 0.40 %, 3 s after it was asked for"
};

enum class TGasTestRecordKind { Bump = 0, Check = 1 };

struct TGasTestRecord {
    std::time_t started = 0;
    std::optional<std::time_t> ended;  // none: never finished
    TGasTestRecordKind kind = TGasTestRecordKind::Check;
    std::string settings;  // every setting it ran with, "zero_seconds=10 zero_band=0.1 ..."
    TTestGasKind gasKind = TTestGasKind::None;
    double gasConcentration = 0;
    std::string gasLot, gasExpiry;
    double tolerancePercent = kDefaultTolerancePercent;
    // Set when it ends.
    TVisitVerdict verdict = TVisitVerdict::None;  // proposed; None: not judged
    std::string reason;  // "reads 2.31 % CH4 against 2.50 %: -7.6 %, within 10 %"
    std::string reached;  // the step it ended in ("recovery"); empty until it ends
    bool cancelled = false, lineGone = false, calibrated = false;
    std::optional<double> t50, t90;              // seconds from the rise
    std::optional<double> zeroMean;              // % gas
    std::optional<double> asFound, asLeft;       // % gas
    std::vector<TGasTestStepRecord> steps;       // as loaded (recorded one by one)
};
const char* GasTestRecordKindText(TGasTestRecordKind kind);  // "bump test", "calibration check"

// One visit as loaded, its records each in the order they were made.
struct TVisit {
    TVisitId id = 0;
    // A random (version 4) UUID made when the visit began: with a record's row id in this
    // file, it names the record in the whole workshop.
    std::string uuid;
    // Given with the visit's first verdict (Pass or Fail) and never changed: a number the
    // server reserved for this bench, or "<bench>-000042" from the bench's own sequence.
    std::string certificate;
    TVisitStart start;
    std::optional<std::time_t> ended;
    bool closedLater = false;  // as TVisitSummary's
    TVisitNotes notes;
    std::vector<TRecordedReading> readings;
    std::vector<TConfigReadRecord> configReads;
    std::vector<TConfigWriteRecord> configWrites;
    std::vector<TCommandRecord> commands;
    std::vector<TErrorRecord> errors;
    std::vector<TGasTestRecord> gasTests;
};

// Which visits the history lists: newest first, those whose identity as shown
// (DeviceTextUtf8, "unidentified" without one) or label holds the text (ASCII letters of either
// case alike) and which started at or after since.
struct TVisitFilter {
    std::string deviceText;            // empty: every visit
    std::optional<std::time_t> since;  // none: from the first
    int limit = 0;                     // 0: all
};
