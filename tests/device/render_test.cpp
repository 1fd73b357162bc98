/*
 * Pins, character for character, the strings the byte renderers return: spaced hex, text with
 * control bytes spelled out, frame dumps and binary digits. The tests share no state. HexBytes and
 * RenderHex run over the same inputs, so their one difference, the final space, stays fixed.
 */
#include <gtest/gtest.h>

#include "device/render.h"

namespace {

TEST(Render, HexAndText) {
    const std::uint8_t reply[] = {0x41, 0x0D, 0x0A};
    EXPECT_EQ(RenderHex(reply, 3), "41 0D 0A ");
    EXPECT_EQ(RenderText(reply, 3), "A<CR><LF>");
    EXPECT_EQ(RenderRx(TRxShowMode::Hex, reply, 3), "41 0D 0A ");
    EXPECT_EQ(RenderRx(TRxShowMode::Text, reply, 3), "A<CR><LF>");

    // Both edges of the printable range: 0x20 and 0x7E stay characters, while 0x1F and 0x7F, one
    // step outside, are spelled out.
    const std::uint8_t mixed[] = {0x48, 0x49, 0x0D, 0x0A, 0x00, 0xFF, 0x7E, 0x7F, 0x20, 0x1F};
    EXPECT_EQ(RenderText(mixed, sizeof mixed), "HI<CR><LF>0x000xFF~0x7F 0x1F");
    EXPECT_EQ(RenderHex(mixed, 0), "");
}

// The history's and the report's form of a reply: the log's digits, a space only between.
TEST(Render, HexBytes) {
    const struct {
        // A std::string, because a case holding a zero byte needs its length given; a bare literal
        // would end there.
        std::string bytes;
        const char* hex;
    } cases[] = {
        {"", ""},
        {"A", "41"},
        {"A\r\n", "41 0D 0A"},
        {std::string("\x00\xFF\x7F\x80", 4), "00 FF 7F 80"},
        {std::string("\x19\x00", 2), "19 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexBytes(c.bytes), c.hex) << c.hex;
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(RenderHex(p, c.bytes.size()), c.bytes.empty() ? "" : c.hex + std::string(" "));
    }
}

TEST(Render, TextIsAlwaysPrintableAscii) {
    std::uint8_t all[256];
    // The counter is an int: a uint8_t would wrap at 255 and never end the loop.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    for (const std::string& s : {RenderText(all, 256), RenderHex(all, 256)})
        for (char c : s) EXPECT_TRUE(c >= 32 && c <= 126) << int(c);
}

TEST(Render, FrameDumpOfGetValues) {
    const std::uint8_t frame[10] = {0x19};
    const std::string dump = FrameDump(frame, 10);
    EXPECT_EQ(dump, "0x19 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 ");
    // Ten bytes at five characters each, the trailing space included.
    EXPECT_EQ(dump.size(), 50u);
}

TEST(Render, ByteToBin) {
    const std::pair<std::uint8_t, const char*> cases[] = {{0x05, "00000101"},
                                                          {0x00, "00000000"},
                                                          {0xFF, "11111111"},
                                                          {0x80, "10000000"},
                                                          {0x18, "00011000"}};
    for (auto [b, s] : cases) EXPECT_EQ(ByteToBin(b), s) << int(b);
}

}  // namespace
