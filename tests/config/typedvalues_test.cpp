// What a value typed into one of the dialog's edits becomes in the block: the dialog's
// number reading, cut to the field, the other bytes kept and the CRC made afresh. The
// dialog's own test types one value into every edit end to end; the cases live here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/configblock.h"

namespace {

const TConfigBlock kExample = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                               0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};

// A value typed into one edit and the bytes it becomes.
struct Typed {
    long TConfigValues::*field;  // the edit's value
    const char* text;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    const char* name;
};

class ConfigTyped : public ::testing::TestWithParam<Typed> {};

TEST_P(ConfigTyped, TheValueIsCutToItsFieldAndTheCrcFollows) {
    const Typed p = GetParam();
    TConfigValues v = BlockToValues(kExample);
    v.*p.field = DialogNumber(p.text);
    const TConfigBlock got = ValuesToBlock(v);
    for (std::size_t i = 0; i < p.bytes.size(); ++i)
        EXPECT_EQ(got[p.at + i], p.bytes[i]) << "byte " << p.at + i;
    TConfigBlock want = kExample;
    for (std::size_t i = 0; i < p.bytes.size(); ++i) want[p.at + i] = p.bytes[i];
    want[15] = CalcCrc(want);
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConfigTyped,
    ::testing::Values(
        Typed{&TConfigValues::zgo, "70000", 0, {0x11, 0x70}, "ZgoLow16Bits"},
        Typed{&TConfigValues::zgo, " -1 ", 0, {0xFF, 0xFF}, "ZgoMinusOneSpaced"},
        Typed{&TConfigValues::zgo, "99999999999", 0, {0x00, 0x00}, "ZgoBeyond32BitsIsZero"},
        Typed{&TConfigValues::ht, "300", 2, {44}, "HtLow8Bits"},
        Typed{&TConfigValues::ht, "a", 2, {0}, "HtLetterIsZero"},
        Typed{&TConfigValues::ht, "", 2, {0}, "HtEmptyIsZero"},
        Typed{&TConfigValues::ht, "$1F", 2, {0x1F}, "HtHex"},
        Typed{&TConfigValues::lbo, " 600\t", 3, {0x02, 0x58}, "LboTrimmed"},
        Typed{&TConfigValues::lm19, "65536", 5, {0x00, 0x00}, "Lm19Wraps"},
        Typed{&TConfigValues::batdiv, "-1", 7, {0xFF}, "BatdivMinusOne"},
        Typed{&TConfigValues::tempdiv, "1e3", 8, {0}, "TempdivNotANumber"},
        Typed{&TConfigValues::tempdiv, "+12", 8, {12}, "TempdivPlusSign"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
