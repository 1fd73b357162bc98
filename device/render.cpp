/*
 * Renders bytes and numbers as text without using the locale. The hex forms share AppendHex and
 * differ in prefix and spacing, and RenderRx picks hex or text by mode. Fixed gives numbers the
 * same form on every system setting.
 */
#include "device/render.h"

#include <charconv>

namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& s, std::uint8_t b) {
    s += kHex[b >> 4];
    s += kHex[b & 0x0F];
}

}  // namespace

std::string RenderHex(const std::uint8_t* bytes, std::size_t n) {
    std::string s;
    s.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        AppendHex(s, bytes[i]);
        s += ' ';
    }
    return s;
}

std::string HexBytes(std::string_view bytes) {
    std::string s = RenderHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // RenderHex ends with a space; the test is needed because pop_back on an empty string is
    // undefined.
    if (!s.empty()) s.pop_back();
    return s;
}

std::string RenderText(const std::uint8_t* bytes, std::size_t n) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 13) {
            s += "<CR>";
        } else if (b == 10) {
            s += "<LF>";
        } else if (b >= 32 && b <= 126) {
            s += static_cast<char>(b);
        } else {
            s += "0x";
            AppendHex(s, b);
        }
    }
    return s;
}

std::string RenderRx(TRxShowMode mode, const std::uint8_t* bytes, std::size_t n) {
    return mode == TRxShowMode::Text ? RenderText(bytes, n) : RenderHex(bytes, n);
}

std::string FrameDump(const std::uint8_t* bytes, std::size_t n) {
    std::string s;
    s.reserve(n * 5);
    for (std::size_t i = 0; i < n; ++i) {
        s += "0x";
        AppendHex(s, bytes[i]);
        s += ' ';
    }
    return s;
}

std::string ByteToBin(std::uint8_t b) {
    std::string s(8, '0');
    // Position 0 tests the top bit, so 0x05 sets positions 5 and 7.
    for (int i = 0; i < 8; ++i)
        if (b & (0x80 >> i)) s[static_cast<std::size_t>(i)] = '1';
    return s;
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    // to_chars writes no terminating zero, so the text's end must come from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string Hex4(unsigned v) {
    std::string s = "0x";
    // Going from the top nibble down keeps leading zeros and drops higher bits: 0x12345 gives
    // "0x2345".
    for (int shift = 12; shift >= 0; shift -= 4) s += kHex[(v >> shift) & 0x0F];
    return s;
}
