/*
 * Turns a Get Values reply into a signed reading and writes it as a CSV row. The reply is decoded
 * into a local first, so out changes only on success. Both time texts come from IsoLocalTime.
 */
#include "device/readings.h"

#include "device/protocol.h"
#include "device/render.h"

bool ReadingFromReply(const std::uint8_t* rx, int count, std::time_t when, TReading& out) {
    TValues v;
    if (count != ReplyGetValues || !DecodeValues(rx, static_cast<std::size_t>(count), v))
        return false;
    out.when = when;
    // Magnitude and sign flag become one number: 1.25 with the flag set is stored as -1.25.
    out.gas = v.gasNegative ? -v.gas : v.gas;
    out.lpg = !v.methane;
    out.temperature = v.tempNegative ? -v.temperature : v.temperature;
    out.battery = v.voltage;
    return true;
}

std::string ReadingsCsvHeader() { return "time,gas_percent,gas_kind,temperature_c,battery_v"; }

std::string IsoLocalTime(std::time_t when) {
    std::tm tm{};
    // The fallback has the usual layout, so LocalTimeText can still replace its "T".
    if (!localtime_r(&when, &tm)) return "1970-01-01T00:00:00";
    char buf[64];
    // Digits only: strftime's %Y and friends do not depend on the locale.
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf, n);
}

std::string LocalTimeText(std::time_t when) {
    std::string s = IsoLocalTime(when);
    // Index 10 is the "T" after the ten characters of a date with a four-digit year.
    s[10] = ' ';
    return s;
}

std::string ReadingCsvRow(const TReading& r) {
    std::string row = IsoLocalTime(r.when);
    row += ',';
    row += Fixed(r.gas, 2);
    row += r.lpg ? ",LPG," : ",CH4,";
    row += Fixed(r.temperature, 1);
    row += ',';
    row += Fixed(r.battery, 2);
    return row;
}
