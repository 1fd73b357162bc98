/*
 * Checks both directions of the device protocol at byte level: building command frames, and
 * decoding replies into structs. Frames are compared unpadded first and then after padding to ten
 * bytes. The decoders take a buffer and a length, return false if the reply is too short, and
 * accept replies with trailing bytes after the data. Magnitudes and signs are decoded into
 * separate fields, so callers have to combine them.
 */
#include <gtest/gtest.h>

#include "device/protocol.h"

namespace {

struct FrameCase {
    const char* name;
    TBytes frame;
    TBytes expected;  // unpadded
};

TEST(Frames, EveryCommandOfTheTable) {
    const std::uint8_t half[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Reading the first half sends no offset byte, unlike the second half; padding puts a zero in
    // that place anyway. The write frames already hold ten bytes, so padding adds nothing to them.
    const FrameCase cases[] = {
        {"info", FrameInfo(), {0x01}},
        {"restart", FrameRestart(), {0x02}},
        {"write first half", FrameWriteConfig(0x00, half), {0x06, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"write second half", FrameWriteConfig(0x08, half), {0x06, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"read first half", FrameReadConfig(0x00), {0x07}},
        {"read second half", FrameReadConfig(0x08), {0x07, 0x08}},
        {"ports", FramePortsStatus(), {0x0A}},
        {"adc", FrameAdcData(), {0x0B}},
        {"methane", FrameShow(ShowMethane), {0x0C, 0x08}},
        {"lpg", FrameShow(ShowLpg), {0x0C, 0x10}},
        {"battery", FrameShow(ShowBattery), {0x0C, 0x20}},
        {"temperature", FrameShow(ShowTemperature), {0x0C, 0x02}},
        {"calibration", FrameShow(ShowCalibrate), {0x0C, 0x40}},
        {"values", FrameGetValues(), {0x19}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame, c.expected) << c.name;
        TBytes padded = PadFrame(c.frame);
        // Must be fatal on failure, because the checks below index up to padded[9].
        ASSERT_EQ(padded.size(), 10u) << c.name;
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), padded.begin())) << c.name;
        for (std::size_t i = c.expected.size(); i < 10; ++i) EXPECT_EQ(padded[i], 0) << c.name;
    }
}

TEST(Frames, PaddingLeavesLongFramesAlone) {
    // Padding only lengthens: eleven bytes come back unchanged, not cut to ten, and an empty frame
    // becomes ten zeros.
    TBytes eleven(11, 0xAA);
    EXPECT_EQ(PadFrame(eleven), eleven);
    EXPECT_EQ(PadFrame({}), TBytes(10, 0));
}

TEST(Decode, GetValuesWorkedExample) {
    const std::uint8_t rx[] = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};
    TValues v;
    ASSERT_TRUE(DecodeValues(rx, sizeof rx, v));
    EXPECT_DOUBLE_EQ(v.voltage, 3.71);
    EXPECT_DOUBLE_EQ(v.gas, 1.25);
    // The magnitude stays positive here although the reading is below zero; the sign is reported
    // only through tempNegative.
    EXPECT_DOUBLE_EQ(v.temperature, 17.5);
    EXPECT_TRUE(v.methane);
    EXPECT_TRUE(v.tempNegative);
    EXPECT_FALSE(v.gasNegative);
}

TEST(Decode, GetValuesNibblesAreNotChecked) {
    // 0xFF adds 15/10 + 15/100; a tenths byte above 9 adds whole degrees.
    const std::uint8_t rx[] = {0x02, 0xFF, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x10};
    TValues v;
    ASSERT_TRUE(DecodeValues(rx, sizeof rx, v));
    // A tolerance is used because summing tenths and hundredths in binary floating point may be
    // off in the last bits.
    EXPECT_NEAR(v.voltage, 3.65, 1e-12);
    EXPECT_NEAR(v.temperature, 2.5, 1e-12);
    EXPECT_FALSE(v.methane);
    EXPECT_TRUE(v.gasNegative);
    EXPECT_FALSE(v.tempNegative);
}

TEST(Decode, TooShortIsRefused) {
    // The buffer is larger than any length passed with it, so the refusals come from the length
    // argument alone. Each length is one less than the data needs, for example 8 where the values
    // reach index 8.
    const std::uint8_t rx[16] = {};
    TValues v;
    TAdcData a;
    TPortsStatus p;
    std::array<std::uint8_t, 8> half;
    EXPECT_FALSE(DecodeValues(rx, 8, v));
    EXPECT_FALSE(DecodeAdcData(rx, 7, a));
    EXPECT_FALSE(DecodePortsStatus(rx, 5, p));
    EXPECT_FALSE(DecodeConfigHalf(rx, 7, half));
    // A null buffer is refused even when the length would be sufficient.
    EXPECT_FALSE(DecodeValues(nullptr, 11, v));
}

TEST(Decode, AdcPortsAndConfigHalf) {
    const std::uint8_t adc[] = {0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A};
    TAdcData a;
    ASSERT_TRUE(DecodeAdcData(adc, sizeof adc, a));
    EXPECT_EQ(a.battery, 300);
    EXPECT_EQ(a.zeroOffset, 16);
    EXPECT_EQ(a.gas, 4000);
    EXPECT_EQ(a.temperature, 600);

    const std::uint8_t ports[] = {0x81, 0x42, 0x24, 0x18, 0x00, 0xFF, 0x0D, 0x0A};
    TPortsStatus p;
    ASSERT_TRUE(DecodePortsStatus(ports, sizeof ports, p));
    EXPECT_EQ(p.portC, 0x81);
    EXPECT_EQ(p.portB, 0x42);
    EXPECT_EQ(p.portA, 0x24);
    EXPECT_EQ(p.flags0, 0x18);
    EXPECT_EQ(p.flags1, 0x00);
    EXPECT_EQ(p.flags2, 0xFF);

    const std::uint8_t cfg[] = {1, 2, 3, 4, 5, 6, 7, 8, 0x0D, 0x0A};
    std::array<std::uint8_t, 8> half;
    ASSERT_TRUE(DecodeConfigHalf(cfg, sizeof cfg, half));
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(half, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
