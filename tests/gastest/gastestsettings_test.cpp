// Section [gastest] of the settings file: the defaults, every key read, and values out of
// range or not numbers leaving the default.
#include <gtest/gtest.h>

#include "gastest/gastest.h"
#include "shell/inifile.h"

namespace {

// The file has another section but no [gastest], and that is no error. The expected text also pins
// the units: times in seconds, the zero band in % of gas.
TEST(GasTestSettings, NoSectionGivesTheDefaults) {
    const TGasTestSettings s = GasTestSettingsFrom(TIniFile::FromText("[init]\nport=COM2\n"));
    EXPECT_EQ(GasTestSettingsText(s),
              "zero_seconds=10 interval_seconds=1 gas_wait=60 response_limit=45 stable_limit=120 "
              "settle_seconds=30 recovery_limit=60 zero_band=0.1 rise=10 bump_level=50 "
              "stable_band=3 stable_trend=0.5 stable_readings=10 missed_readings=3 calibrate=ask");
}

// Each value differs from its default, so a key that was not read would show. The section name and
// the policy are written in mixed case and still match.
TEST(GasTestSettings, EveryKeyIsRead) {
    const TGasTestSettings s = GasTestSettingsFrom(TIniFile::FromText(
        "[GasTest]\nzero_seconds=20\ninterval_seconds=0.5\ngas_wait=90\nresponse_limit=30\n"
        "stable_limit=180\nsettle_seconds=45.5\nrecovery_limit=120\nzero_band=0.05\nrise=20\n"
        "bump_level=60\nstable_band=2.5\nstable_trend=0.25\nstable_readings=8\nmissed_readings=5\n"
        "calibrate=Always\n"));
    // The file holds seconds and the settings hold milliseconds, with fractions kept: 45.5 becomes
    // 45500 and 0.5 becomes 500.
    EXPECT_EQ(s.zeroTime, TTestMs(20000));
    EXPECT_EQ(s.interval, TTestMs(500));
    EXPECT_EQ(s.settleTime, TTestMs(45500));
    EXPECT_DOUBLE_EQ(s.zeroBand, 0.05);
    EXPECT_EQ(s.calibrate, TCalibratePolicy::Always);
    // Read back through its text: every key took its value.
    EXPECT_EQ(GasTestSettingsText(s),
              "zero_seconds=20 interval_seconds=0.5 gas_wait=90 response_limit=30 "
              "stable_limit=180 settle_seconds=45.5 recovery_limit=120 zero_band=0.05 rise=20 "
              "bump_level=60 stable_band=2.5 stable_trend=0.25 stable_readings=8 missed_readings=5 "
              "calibrate=always");
}

// A bad value is dropped without an error, and the test goes on with the default for that key.
TEST(GasTestSettings, BadValuesLeaveTheDefault) {
    const struct {
        const char* line;
    } rows[] = {
        {"zero_seconds=0"},         // below its range
        {"zero_seconds=ten"},       // not a number
        {"zero_seconds=10,5"},      // a decimal comma
        {"zero_seconds=1e3"},       // no exponents
        {"zero_seconds=nan"},
        {"zero_band=-0.1"},
        {"stable_readings=1"},
        {"missed_readings=0x7FFFFFFF"},
        {"calibrate=sometimes"},
        {"response_limit="},
    };
    // Taken from a default object rather than spelled out, so the table holds if a default
    // changes.
    const std::string defaults = GasTestSettingsText(TGasTestSettings{});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const TGasTestSettings s =
            GasTestSettingsFrom(TIniFile::FromText(std::string("[gastest]\n") + row.line + "\n"));
        // Compares the whole text, so a bad value must not disturb the other settings either.
        EXPECT_EQ(GasTestSettingsText(s), defaults);
    }
}

TEST(GasTestSettings, MonthsAndPolicies) {
    // Filled in by a successful parse. After a failed one only the returned false is checked, not
    // what m holds.
    TYearMonth m;
    EXPECT_TRUE(ParseYearMonth("2027-06", m));
    EXPECT_EQ(m, (TYearMonth{2027, 6}));
    // The form is strict: four digits, a dash, two digits and nothing after them, with a month
    // from 01 to 12. An empty text is no month.
    for (const char* bad : {"2027-6", "2027-13", "2027-00", "27-06", "2027/06", "2027-06-01", ""})
        EXPECT_FALSE(ParseYearMonth(bad, m)) << bad;
    TCalibratePolicy p;
    // Case does not matter, but the word must be one of the policies; "yes" is not taken to mean
    // Always.
    EXPECT_TRUE(ParseCalibratePolicy("NEVER", p));
    EXPECT_EQ(p, TCalibratePolicy::Never);
    EXPECT_FALSE(ParseCalibratePolicy("yes", p));
}

}  // namespace
