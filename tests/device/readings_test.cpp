/*
 * Checks the path from a raw reply to a stored reading and on to a CSV row. ReadingFromReply
 * validates the count, applies the signs and stamps the time it is given; ReadingCsvRow then
 * formats the result in local time. Tests that compare full rows therefore fix the time zone
 * first, through the process environment. The rows are also compared with the on-screen labels, so
 * that both show the same digits.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "device/commands.h"
#include "device/readings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kExample = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};

// Takes the vector by value, so kExample stays untouched and calls can be nested to change several
// bytes. The index must lie inside the vector.
Bytes With(Bytes b, std::size_t i, std::uint8_t v) {
    b[i] = v;
    return b;
}

Bytes Twelve() {
    Bytes b = kExample;
    b.push_back(0x00);
    return b;
}

// Local time fixed for the duration of a test, restored afterwards.
class FixedZone {
public:
    explicit FixedZone(const char* tz) {
        // Copied into a string because the pointer from getenv may become invalid once the
        // variable is changed.
        if (const char* old = std::getenv("TZ")) old_ = old;
        SetTz(tz);
    }
    // A variable that was unset before is removed again, not left as an empty string.
    ~FixedZone() { SetTz(old_ ? old_->c_str() : nullptr); }

private:
    static void SetTz(const char* tz) {
#ifdef _WIN32
        // On Windows an empty value removes the variable, which matches unsetenv in the other
        // branch.
        _putenv_s("TZ", tz ? tz : "");
        _tzset();
#else
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        // Makes the C library reread TZ; changing the variable alone may not affect later local
        // time conversions.
        tzset();
#endif
    }
    // Empty means TZ was not set when the object was built.
    std::optional<std::string> old_;
};

// 2026-12-15 14:03:07 UTC
constexpr std::time_t kWhen = 1797343387;

TEST(Readings, OnlyAnElevenByteReplyIsAReading) {
    // Valid means exactly eleven. That is stricter than DecodeValues, which accepts nine bytes.
    // The ten, nine and negative cases pass the full buffer, so only the count can cause the
    // refusal.
    struct Case {
        const char* name;
        Bytes rx;
        int count;
        bool valid;
    } cases[] = {
        {"eleven bytes", kExample, 11, true},
        {"ten bytes", kExample, 10, false},
        {"twelve bytes", Twelve(), 12, false},
        {"nine bytes", kExample, 9, false},
        {"nothing", {}, 0, false},
        {"negative count", kExample, -1, false},
    };
    for (auto& c : cases) {
        TReading r;
        // A marker that no case decodes to, so a partly written reading would be noticed.
        r.battery = 99;
        bool ok = ReadingFromReply(c.rx.data(), c.count, kWhen, r);
        EXPECT_EQ(ok, c.valid) << c.name;
        if (!ok) {
            EXPECT_EQ(r.battery, 99) << c.name << ": a refused reply leaves the reading alone";
        }
    }
    TReading r;
    EXPECT_FALSE(ReadingFromReply(nullptr, 11, kWhen, r));
}

TEST(Readings, SignedValuesAndKind) {
    TReading r;
    ASSERT_TRUE(ReadingFromReply(kExample.data(), 11, kWhen, r));
    EXPECT_EQ(r.when, kWhen);
    EXPECT_DOUBLE_EQ(r.battery, 3.71);
    EXPECT_DOUBLE_EQ(r.gas, 1.25);
    EXPECT_FALSE(r.lpg);
    // The sign is already applied here, while TValues keeps it in a separate flag.
    EXPECT_DOUBLE_EQ(r.temperature, -17.5);

    // The temporary vector lives until the call has returned, so its data pointer is valid for the
    // whole decode.
    ASSERT_TRUE(ReadingFromReply(With(With(kExample, 7, 0x00), 8, 0x10).data(), 11, kWhen, r));
    EXPECT_DOUBLE_EQ(r.gas, -1.25);
    EXPECT_TRUE(r.lpg);
    EXPECT_DOUBLE_EQ(r.temperature, 17.5);
}

TEST(Readings, CsvHeaderAndRow) {
    FixedZone zone("UTC0");
    EXPECT_EQ(ReadingsCsvHeader(), "time,gas_percent,gas_kind,temperature_c,battery_v");
    struct Case {
        const char* name;
        Bytes rx;
        const char* row;
    } cases[] = {
        {"methane, negative temperature", kExample, "2026-12-15T14:03:07,1.25,CH4,-17.5,3.71"},
        {"lpg, negative gas", With(With(kExample, 7, 0x00), 8, 0x10),
         "2026-12-15T14:03:07,-1.25,LPG,17.5,3.71"},
        {"both negative", With(kExample, 8, 0x18), "2026-12-15T14:03:07,-1.25,CH4,-17.5,3.71"},
        {"fraction byte 0xFF", With(kExample, 1, 0xFF), "2026-12-15T14:03:07,1.25,CH4,-17.5,4.65"},
        {"tenths above 9", With(With(kExample, 5, 25), 8, 0x00),
         "2026-12-15T14:03:07,1.25,CH4,19.5,3.71"},
        {"zeros", Bytes(11, 0), "2026-12-15T14:03:07,0.00,LPG,0.0,0.00"},
    };
    for (auto& c : cases) {
        TReading r;
        ASSERT_TRUE(ReadingFromReply(c.rx.data(), 11, kWhen, r)) << c.name;
        EXPECT_EQ(ReadingCsvRow(r), c.row) << c.name;
    }
}

TEST(Readings, RowNumbersAreTheLabelNumbers) {
    // Every value the labels can show appears in the row with the same digits.
    for (int b1 : {0x00, 0x09, 0x55, 0x99, 0xAF, 0xFF})
        for (int b5 : {0, 5, 9, 10, 255})
            for (int b8 : {0x00, 0x08, 0x10, 0x18}) {
                // One fraction byte serves both battery and gas. With 0xAF the gas is 7 + 10/10 +
                // 15/100 = 8.15; with b5 = 255 the temperature is 33 + 25.5 = 58.5. Byte 7 stays
                // 0x08, so the kind is CH4 throughout.
                Bytes rx = {0xFF,
                            std::uint8_t(b1),
                            0x07,
                            std::uint8_t(b1),
                            0x21,
                            std::uint8_t(b5),
                            0,
                            0x08,
                            std::uint8_t(b8),
                            0x0D,
                            0x0A};
                TReading r;
                ASSERT_TRUE(ReadingFromReply(rx.data(), 11, kWhen, r));
                std::string row = ReadingCsvRow(r);
                TReadingTexts t = ReadingTexts(rx.data(), 11);
                // The units are cut off and a leading minus is kept, so the bare numbers can be
                // compared as text.
                std::string gas = t.gc.substr(0, t.gc.find('%'));
                std::string temp = t.temp.substr(0, t.temp.find("\u00B0"));
                std::string pwr = t.pwr.substr(0, t.pwr.size() - 1);
                // The time takes 19 characters and its comma one, so the values start at index 20.
                // The time is not compared, which is why no zone is fixed here.
                EXPECT_EQ(row.substr(20), gas + ",CH4," + temp + "," + pwr) << row;
            }
}

TEST(Readings, RowKeepsThePointUnderACommaLocale) {
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    const char* set = nullptr;
    for (const char* l : locales)
        if ((set = std::setlocale(LC_ALL, l))) break;
    if (!set) GTEST_SKIP() << "no locale with a decimal comma is installed";
    FixedZone zone("UTC0");
    TReading r;
    ASSERT_TRUE(ReadingFromReply(kExample.data(), 11, kWhen, r));
    // A decimal comma would split 1.25 into two CSV fields and shift the columns after it.
    std::string row = ReadingCsvRow(r);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(row, "2026-12-15T14:03:07,1.25,CH4,-17.5,3.71");
}

TEST(Readings, TimeIsLocal) {
    struct Case {
        const char* tz;
        const char* when;
    } cases[] = {
        {"UTC0", "2026-12-15T14:03:07"},
        {"CET-1", "2026-12-15T15:03:07"},
        {"EST5", "2026-12-15T09:03:07"},
        {"<+1030>-10:30", "2026-12-16T00:33:07"},
    };
    for (auto& c : cases) {
#ifdef _WIN32
        // Windows' C runtime reads TZ as NAME[+-]HH[:MM] only, without the quoted name.
        if (c.tz[0] == '<') continue;
#endif
        // Built anew in each pass, so the previous zone is restored before the next one is set.
        FixedZone zone(c.tz);
        EXPECT_EQ(IsoLocalTime(kWhen), c.when) << c.tz;
        // The person's form: the same time, a space for the "T".
        std::string text = c.when;
        // Index 10 is the "T", right after the ten characters of the date.
        text[10] = ' ';
        EXPECT_EQ(LocalTimeText(kWhen), text) << c.tz;
    }
}

}  // namespace
