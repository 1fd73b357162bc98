#pragma once
// The device's 16-byte configuration block (big-endian numbers) and its CRC-8/MAXIM check
// byte, with the conversion to and from the seven values the operator edits. Pure.
//
//  0,1 zero gas offset   2 preheat time   3,4 low battery   5,6 zero temperature
//  7 battery divider     8 temperature divider              9 calibration at power-on
//  10..14 fixed 100,110,120,130,140                         15 CRC-8 of bytes 0..14
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TConfigBlock = std::array<std::uint8_t, 16>;

extern const std::uint8_t Crc8Table[256];  // Dallas/Maxim 1-Wire, reflected 0x8C

// CRC of any byte run with the table rule (start 0, v = table[v ^ byte]).
std::uint8_t Crc8(const std::uint8_t* bytes, std::size_t n);
// CRC of bytes 0 to 14 of a block.
std::uint8_t CalcCrc(const TConfigBlock& block);

struct TConfigValues {
    long zgo = 0;      // zero gas offset (16-bit)
    long ht = 0;       // preheat time (8-bit)
    long lbo = 0;      // low battery (16-bit)
    long lm19 = 0;     // zero temperature (16-bit)
    long batdiv = 0;   // 8-bit
    long tempdiv = 0;  // 8-bit
    bool autoCal = false;
    int crc = 0;  // CalcCrc of the block (not byte 15 as received)
};

// The seven values, by the dialog's control names.
enum class TConfigField { Zgo, Lbo, Ht, Lm19, Batdiv, Tempdiv, Auto };

struct TConfigFieldInfo {
    TConfigField field;
    const char* key;    // "zgo": the dialog's control, the name vorlane-cli prints and takes
    const char* alias;  // "zero_gas_offset": a longer name vorlane-cli takes as well
    long max;           // largest value the field holds (the smallest is 0)
    std::size_t first;  // the block bytes it is kept in: first, and count of them
    std::size_t bytes;
    const char* label;  // "PreHeat time  0-255s": the dialog's text beside it, to the letter
};
// The seven fields in the dialog's order.
const std::vector<TConfigFieldInfo>& ConfigFields();
const TConfigFieldInfo* FindConfigField(std::string_view keyOrAlias);  // case-insensitive
// The dialog's text of a field, wherever the field is named for a person (the dialog itself,
// the report): "Zero gas offset ADC", "Low battery ADC", "PreHeat time  0-255s", ...,
// "OnPower CALibration".
const char* ConfigFieldLabel(TConfigField field);
// The field a block byte belongs to ("fixed" for 10..14, "crc" for 15).
std::string BlockByteName(std::size_t index);

long FieldValue(const TConfigValues& values, TConfigField field);
void SetFieldValue(TConfigValues& values, TConfigField field, long value);

TConfigValues BlockToValues(const TConfigBlock& block);
// Cuts each value to its field (low 16 or 8 bits), writes the fixed bytes and the CRC.
TConfigBlock ValuesToBlock(const TConfigValues& values);

// The dialog's number reading: leading and trailing spaces and control characters removed,
// a signed 32-bit decimal or "$" (or "0x") hexadecimal integer; anything else counts as 0.
long DialogNumber(const std::string& text);
