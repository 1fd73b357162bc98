// Section [gastest] of the settings file, and its text for the visit. One table of keys
// serves both, so that what is read and what is recorded never part.
#include <charconv>
#include <cmath>

#include "device/render.h"
#include "gastest/gastest.h"
#include "shell/asciitext.h"
#include "shell/inifile.h"

namespace {

constexpr const char* kGasTestSection = "gastest";

// One time setting: its key, the field it fills and the range accepted for it. The bounds are in
// seconds, as the file has them, while the field holds milliseconds, so the range is checked
// before the conversion.
struct TimeKey {
    const char* key;
    TTestMs TGasTestSettings::*member;
    double lo, hi;  // seconds
};
struct NumberKey {
    const char* key;
    double TGasTestSettings::*member;
    double lo, hi;
};
struct CountKey {
    const char* key;
    int TGasTestSettings::*member;
    int lo, hi;
};

// Row order is also the order of the keys in GasTestSettingsText. Both bounds are accepted values;
// only settle_seconds may be 0.
constexpr TimeKey kTimeKeys[] = {
    {"zero_seconds", &TGasTestSettings::zeroTime, 1, 600},
    {"interval_seconds", &TGasTestSettings::interval, 0.2, 60},
    {"gas_wait", &TGasTestSettings::gasWait, 1, 3600},
    {"response_limit", &TGasTestSettings::responseLimit, 1, 3600},
    {"stable_limit", &TGasTestSettings::stableLimit, 1, 3600},
    {"settle_seconds", &TGasTestSettings::settleTime, 0, 3600},
    {"recovery_limit", &TGasTestSettings::recoveryLimit, 1, 3600},
};
constexpr NumberKey kNumberKeys[] = {
    {"zero_band", &TGasTestSettings::zeroBand, 0.001, 100},
    {"rise", &TGasTestSettings::risePercent, 1, 100},
    {"bump_level", &TGasTestSettings::bumpPercent, 1, 100},
    {"stable_band", &TGasTestSettings::stableBandPercent, 0.1, 100},
    {"stable_trend", &TGasTestSettings::stableTrendPercent, 0.01, 100},
};
constexpr CountKey kCountKeys[] = {
    {"stable_readings", &TGasTestSettings::stableReadings, 2, 600},
    {"missed_readings", &TGasTestSettings::missedReadings, 1, 100},
};
constexpr const char* kCalibrateKey = "calibrate";

// A plain decimal with a point ("0.1", "45", "-2"), whatever the locale; false otherwise.
bool ParseSettingNumber(std::string_view text, double& out) {
    text = TrimSpace(text);
    // from_chars takes a leading minus but no plus, so "+5" needs its sign dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v,
                                         std::chars_format::fixed);
    // The whole text must be used up: "10s" stops at the 's', and "1e3" at the 'e' because of the
    // fixed format. from_chars does accept "inf" and "nan", hence the isfinite check.
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

std::string SettingNumberText(double v) {
    std::string s = Fixed(v, 3);
    while (s.back() == '0') s.pop_back();
    // The point stops the loop above, so a whole number keeps its own zeros: "10.000" becomes
    // "10." and then "10".
    if (s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

// Starts from the defaults and overwrites only what parses and is in range. Nothing is clamped:
// gas_wait=4000 leaves the default 60 s, not 3600. A missing key reads as "", which does not
// parse.
TGasTestSettings GasTestSettingsFrom(const TIniFile& ini) {
    TGasTestSettings s;
    double v = 0;
    for (const TimeKey& k : kTimeKeys)
        if (ParseSettingNumber(ini.ReadString(kGasTestSection, k.key, ""), v) && v >= k.lo &&
            v <= k.hi)
            s.*k.member = TTestMs(std::llround(v * 1000));
    for (const NumberKey& k : kNumberKeys)
        if (ParseSettingNumber(ini.ReadString(kGasTestSection, k.key, ""), v) && v >= k.lo &&
            v <= k.hi)
            s.*k.member = v;
    for (const CountKey& k : kCountKeys) {
        // The default is the fallback here, so a missing key writes the same value back.
        const int n = ini.ReadInteger(kGasTestSection, k.key, s.*k.member);
        if (n >= k.lo && n <= k.hi) s.*k.member = n;
    }
    // Has no value until ParseCalibratePolicy succeeds, so it is read only inside the if.
    TCalibratePolicy policy;
    if (ParseCalibratePolicy(TrimSpace(ini.ReadString(kGasTestSection, kCalibrateKey, "")), policy))
        s.calibrate = policy;
    return s;
}

TGasTestSettings ReadGasTestSettings(const std::string& iniFileName) {
    return GasTestSettingsFrom(TIniFile(iniFileName));
}

std::string GasTestSettingsText(const TGasTestSettings& s) {
    std::string text;
    auto add = [&](const char* key, const std::string& value) {
        text += (text.empty() ? "" : " ") + std::string(key) + "=" + value;
    };
    // The division must be in floating point: 200 ms gives 0.2, where whole numbers would give 0.
    for (const TimeKey& k : kTimeKeys) add(k.key, SettingNumberText((s.*k.member).count() / 1000.0));
    for (const NumberKey& k : kNumberKeys) add(k.key, SettingNumberText(s.*k.member));
    for (const CountKey& k : kCountKeys) add(k.key, std::to_string(s.*k.member));
    add(kCalibrateKey, CalibratePolicyText(s.calibrate));
    return text;
}
