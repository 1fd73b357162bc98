/*
 * Checks the texts produced from raw reply bytes: reading labels, port bits, ADC words and the
 * restart result. The tests pass literal buffers with an explicit count, and that count decides
 * how a reply is treated. A wrong count yields placeholders, an empty result or an error text,
 * depending on the function.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "device/commands.h"

namespace {

struct ReadingCase {
    const char* name;
    // Kept apart from count so that a full buffer can be passed off as a shorter reply.
    std::vector<std::uint8_t> rx;
    int count;
    TReadingTexts want;
};

TEST(Commands, ReadingTexts) {
    // Bytes 0 and 1 give 3.71: 3 whole, then nibbles 7 and 1 as tenths and hundredths. Bit 0x08 of
    // byte 8 makes the temperature negative.
    const std::vector<std::uint8_t> example = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05,
                                               0x00, 0x08, 0x08, 0x0D, 0x0A};
    auto lpg = example;
    // Clearing bit 0x08 here turns CH4 into LPG; 0x10 in byte 8 then moves the minus sign from
    // temperature to gas.
    lpg[7] = 0x00;
    lpg[8] = 0x10;
    auto twelve = example;
    twelve.push_back(0x00);
    const ReadingCase cases[] = {
        {"methane, negative temperature", example, 11, {"3.71V", "1.25% CH4", "-17.5\u00B0C"}},
        {"lpg, negative gas", lpg, 11, {"3.71V", "-1.25% LPG", "17.5\u00B0C"}},
        {"twelve bytes", twelve, 12, {"??? V", "??? %", "??? \u00B0C"}},
        {"ten bytes", example, 10, {"??? V", "??? %", "??? \u00B0C"}},
        {"nothing", {}, 0, {"??? V", "??? %", "??? \u00B0C"}},
    };
    for (const auto& c : cases) {
        TReadingTexts t = ReadingTexts(c.rx.data(), c.count);
        EXPECT_EQ(t.pwr, c.want.pwr) << c.name;
        EXPECT_EQ(t.gc, c.want.gc) << c.name;
        EXPECT_EQ(t.temp, c.want.temp) << c.name;
    }
}

TEST(Commands, ReadingsKeepThePointUnderACommaLocale) {
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    const char* set = nullptr;
    for (const char* l : locales)
        if ((set = std::setlocale(LC_ALL, l))) break;
    if (!set) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::uint8_t rx[] = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};
    TReadingTexts t = ReadingTexts(rx, 11);
    // The locale is process-wide, so it is reset before the checks, which keeps it from leaking
    // into later tests.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(t.pwr, "3.71V");
    EXPECT_EQ(t.gc, "1.25% CH4");
}

TEST(Commands, PortsStatusLinesInOrder) {
    // The reply carries ports C, B, A and then the flags, while the lines list the flags first and
    // then A, B, C.
    const std::uint8_t rx[] = {0x81, 0x42, 0x24, 0x18, 0x00, 0xFF, 0x0D, 0x0A};
    const std::vector<std::string> want = {"Flags0: 00011000", "Flags1: 00000000",
                                           "Flags2: 11111111", "Port A: 00100100",
                                           "Port B: 01000010", "Port C: 10000001"};
    EXPECT_EQ(PortsStatusLines(rx, 8), want);
    EXPECT_TRUE(PortsStatusLines(rx, 7).empty());
    EXPECT_TRUE(PortsStatusLines(rx, 9).empty());
}

TEST(Commands, AdcMessage) {
    // Words are high byte first: 0x01, 0x2C is 1 * 256 + 44 = 300. The zero offset arrives before
    // gas but is printed after it.
    const std::uint8_t rx[] = {0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A};
    EXPECT_EQ(AdcMessage(rx, 10),
              "Batt: 0x012C-300\r\nGas : 0x0FA0-4000 Zero offset 0x0010-16\r\nTemp: 0x0258-600");
    // Words with the top bit set must print as unsigned, 65535 and not -1.
    const std::uint8_t max[] = {0xFF, 0xFF, 0, 0, 0xAB, 0xCD, 0, 1, 0, 0};
    EXPECT_EQ(AdcMessage(max, 10),
              "Batt: 0xFFFF-65535\r\nGas : 0xABCD-43981 Zero offset 0x0000-0\r\nTemp: 0x0001-1");
    EXPECT_EQ(AdcMessage(rx, 11), "");
    EXPECT_EQ(AdcMessage(rx, 0), "");
}

TEST(Commands, RestartIsJudgedByTheCountAlone) {
    const struct {
        int count;
        const char* want;
    } cases[] = {{0, "Restart error!"}, {1, "Restart error!"}, {2, ""}, {3, ""}, {10000, ""}};
    for (const auto& c : cases) EXPECT_EQ(RestartError(c.count), c.want) << c.count;
}

}  // namespace
