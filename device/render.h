#pragma once
// Text renderings of bytes for the log and the status bar. ASCII only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class TRxShowMode : std::uint8_t { Hex, Text };

// Hex: "41 0D 0A " (two upper-case digits and a space per byte).
std::string RenderHex(const std::uint8_t* bytes, std::size_t n);
// The same digits with a space only between bytes, as the history and the report show a
// reply: "41 0D 0A"; nothing for no bytes.
std::string HexBytes(std::string_view bytes);
// Text: printable 32..126 as themselves, 13 as "<CR>", 10 as "<LF>", others "0xHH"; no
// separators: 48 49 0D 0A 00 FF -> "HI<CR><LF>0x000xFF".
std::string RenderText(const std::uint8_t* bytes, std::size_t n);
std::string RenderRx(TRxShowMode mode, const std::uint8_t* bytes, std::size_t n);
// Status-bar dump of a sent frame: "0x19 0x00 ... " ("0x", two digits, a space per byte).
std::string FrameDump(const std::uint8_t* bytes, std::size_t n);

// Fixed point with a point as separator, whatever the process locale says: 12.5, 2 -> "12.50".
std::string Fixed(double v, int decimals);
// "0x" and four upper-case hex digits of the low 16 bits: 0x1A -> "0x001A".
std::string Hex4(unsigned v);

// Eight binary digits, most significant bit first: 0x05 -> "00000101".
std::string ByteToBin(std::uint8_t b);
