#pragma once
// What the menu commands make of a reply: the label texts of Get Values, the six register
// lines of Ports Status, the three-line converter message of Get ADC Data, the verdict on a
// restart. Each takes the receive buffer (or its count) as the exchange left it and judges
// the count first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Label texts, UTF-8 (the degree sign is U+00B0).
struct TReadingTexts {
    std::string pwr, gc, temp;
};
// "3.71V", "1.25% CH4" / "-1.25% LPG", "-17.5°C"; the "???" texts unless count is exactly 11.
// Numbers always use a point, whatever the locale.
TReadingTexts ReadingTexts(const std::uint8_t* rx, int count);
TReadingTexts UnknownReadingTexts();  // "??? V", "??? %", "??? °C"

// "Flags0: 00011000", ... "Port C: 10000001" in that order; empty unless count is exactly 8.
std::vector<std::string> PortsStatusLines(const std::uint8_t* rx, int count);

// "Batt: 0x012C-300\r\nGas : 0x0FA0-4000 Zero offset 0x0010-16\r\nTemp: 0x0258-600";
// empty unless count is exactly 10.
std::string AdcMessage(const std::uint8_t* rx, int count);

// "Restart error!" when fewer than 2 bytes came (the restart's bytes themselves are not
// looked at); empty otherwise.
std::string RestartError(int count);
