#pragma once
// One valid Get Values reply as a reading with signed values and the local time it arrived,
// and its row in the readings CSV file. Shared by the window's readings history and the
// command-line watcher, so both write the same rows. Pure: no Qt, no files.
#include <cstdint>
#include <ctime>
#include <string>

struct TReading {
    std::time_t when = 0;    // wall-clock time the reply arrived
    double gas = 0;          // percent, signed
    bool lpg = false;        // false: methane (CH4)
    double temperature = 0;  // degrees Celsius, signed
    double battery = 0;      // volts
};

// false unless count is exactly 11 (the Get Values reply) and it decodes; out is then untouched.
bool ReadingFromReply(const std::uint8_t* rx, int count, std::time_t when, TReading& out);

// "time,gas_percent,gas_kind,temperature_c,battery_v"
std::string ReadingsCsvHeader();

// "2026-12-15T14:03:07,1.25,CH4,-17.5,3.71", no line end: ISO 8601 local time to the second,
// "." as the decimal separator in every locale, the label's decimals (gas and battery two,
// temperature one).
std::string ReadingCsvRow(const TReading& r);

// "2026-12-15T14:03:07": local time, to the second.
std::string IsoLocalTime(std::time_t when);
// "2026-12-15 14:03:07": the same with a space, as a person reads it (the history, the report).
std::string LocalTimeText(std::time_t when);
