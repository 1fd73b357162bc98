/*
 * Pins down how the 16-byte configuration block and its values turn into each other, together with
 * the CRC, the field labels and the reading of typed numbers. The CRC tests compare with fixed
 * numbers, which lets later tests use CalcCrc itself for the expected check byte. The block tests
 * then go from bytes to values, from values to bytes, and round again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "config/configblock.h"

namespace {

TEST(Crc8, TableAndCheckValue) {
    const std::uint8_t first[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83};
    EXPECT_EQ(0, std::memcmp(Crc8Table, first, sizeof first));
    EXPECT_EQ(Crc8Table[255], 0x35);
    const char* check = "123456789";
    // The customary check input for CRCs; the length 9 leaves out the terminating zero.
    EXPECT_EQ(Crc8(reinterpret_cast<const std::uint8_t*>(check), 9), 0xA1);
}

TEST(Crc8, CalcCrcCoversBytesZeroToFourteenOnly) {
    TConfigBlock zero{};
    EXPECT_EQ(CalcCrc(zero), 0x00);
    zero[15] = 0x77;  // the check byte itself is not included
    EXPECT_EQ(CalcCrc(zero), 0x00);
    const TConfigBlock example = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                                  0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};
    // 107 is 0x6B, the block's own byte 15, so this example is a consistent one.
    EXPECT_EQ(CalcCrc(example), 107);
}

TEST(Block, ToValuesShowsTheComputedCrc) {
    TConfigBlock b = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                      0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x00};  // wrong check byte
    // The 16-bit fields have their high byte first: 0x01, 0x2C is 256 + 44 = 300. Byte 15 holds 0
    // here, so a crc of 107 can only have been computed.
    TConfigValues v = BlockToValues(b);
    EXPECT_EQ(v.zgo, 300);
    EXPECT_EQ(v.lbo, 600);
    EXPECT_EQ(v.ht, 30);
    EXPECT_EQ(v.lm19, 400);
    EXPECT_EQ(v.batdiv, 10);
    EXPECT_EQ(v.tempdiv, 20);
    EXPECT_TRUE(v.autoCal);
    EXPECT_EQ(v.crc, 107);
    b[9] = 0x80;  // any non-zero value reads as on
    EXPECT_TRUE(BlockToValues(b).autoCal);
    b[9] = 0;
    EXPECT_FALSE(BlockToValues(b).autoCal);
}

struct CutCase {
    long zgo;
    std::uint8_t hi, lo;
};

TEST(Block, SixteenBitFieldsTakeTheLowSixteenBits) {
    // 70000 is 0x11170, whose low sixteen bits are 0x1170; 65536 is 0x10000, which leaves 0.
    const CutCase cases[] = {{300, 0x01, 0x2C},   {70000, 0x11, 0x70}, {-1, 0xFF, 0xFF},
                             {65535, 0xFF, 0xFF}, {65536, 0x00, 0x00}, {0, 0, 0}};
    for (const auto& c : cases) {
        TConfigValues v;
        v.zgo = c.zgo;
        v.lbo = c.zgo;
        v.lm19 = c.zgo;
        TConfigBlock b = ValuesToBlock(v);
        // Where the high bytes of zgo, lbo and lm19 lie; all three were given the same value.
        for (std::size_t at : {0u, 3u, 5u}) {
            EXPECT_EQ(b[at], c.hi) << c.zgo << " at " << at;
            EXPECT_EQ(b[at + 1], c.lo) << c.zgo << " at " << at;
        }
    }
}

TEST(Block, EightBitFieldsFixedBytesAndCrc) {
    TConfigValues v;
    // Eight-bit fields keep the low byte: 300 - 256 = 44, -1 becomes 0xFF and 256 becomes 0.
    v.ht = 300;  // stored as 44
    v.batdiv = -1;
    v.tempdiv = 256;
    v.autoCal = true;
    TConfigBlock b = ValuesToBlock(v);
    EXPECT_EQ(b[2], 44);
    EXPECT_EQ(b[7], 0xFF);
    EXPECT_EQ(b[8], 0x00);
    EXPECT_EQ(b[9], 1);
    // Bytes 10 to 14 are constants that no field of the values sets.
    EXPECT_EQ(b[10], 100);
    EXPECT_EQ(b[11], 110);
    EXPECT_EQ(b[12], 120);
    EXPECT_EQ(b[13], 130);
    EXPECT_EQ(b[14], 140);
    // CalcCrc does not read byte 15, so it can be run on the finished block.
    EXPECT_EQ(b[15], CalcCrc(b));
}

TEST(Block, RoundTripReplacesForeignFixedBytes) {
    // Byte 9 is 5, which reads as on and goes back as 1. Bytes 10 to 14 and the check byte are not
    // carried through the values, so the result is the example block again.
    TConfigBlock fromDevice = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                               0x14, 0x05, 1,    2,    3,    4,    5,    0xEE};
    TConfigBlock back = ValuesToBlock(BlockToValues(fromDevice));
    const TConfigBlock want = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                               0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};
    EXPECT_EQ(back, want);
}

// The dialog's texts, to the letter (two spaces before "0-255s"), in the dialog's order; the
// report names the fields by the same function.
TEST(ConfigFields, LabelsAreTheDialogsTexts) {
    const std::pair<TConfigField, const char*> cases[] = {
        {TConfigField::Zgo, "Zero gas offset ADC"},
        {TConfigField::Lbo, "Low battery ADC"},
        {TConfigField::Ht, "PreHeat time  0-255s"},
        {TConfigField::Lm19, "Zero temperature ADC"},
        {TConfigField::Batdiv, "Battery div values"},
        {TConfigField::Tempdiv, "Temperature div value"},
        {TConfigField::Auto, "OnPower CALibration"},
    };
    // Must stop the test on a mismatch, because the loop indexes ConfigFields() by the table's
    // length.
    ASSERT_EQ(ConfigFields().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_STREQ(ConfigFieldLabel(cases[i].first), cases[i].second);
        EXPECT_EQ(ConfigFields()[i].field, cases[i].first) << cases[i].second;
        EXPECT_STREQ(ConfigFields()[i].label, cases[i].second);
    }
}

TEST(DialogNumber, Table) {
    // Text that is not wholly a number gives 0, just as a typed 0 would. Decimals must fit a
    // signed 32-bit number, while hex is taken as a 32-bit pattern, so $FFFFFFFF is -1 and one
    // digit more gives 0.
    const std::pair<const char*, long> cases[] = {
        {"300", 300},
        {" 42 ", 42},
        {"\t7\r\n", 7},
        {"-1", -1},
        {"+5", 5},
        {"$1F", 31},
        {"$ff", 255},
        {"0x10", 16},
        {"a", 0},
        {"", 0},
        {"   ", 0},
        {"12a", 0},
        {"1 2", 0},
        {"-", 0},
        {"$", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"99999999999", 0},
        {"-2147483648", -2147483648L},
        {"$FFFFFFFF", -1},
        {"$100000000", 0},
        {"3.5", 0},
    };
    for (auto [text, want] : cases) EXPECT_EQ(DialogNumber(text), want) << '"' << text << '"';
}

}  // namespace
