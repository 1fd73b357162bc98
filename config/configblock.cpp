/*
 * Converts between the device's configuration bytes and the values an operator edits, and computes
 * the check byte. One field table drives the names, labels, limits and byte positions, while the
 * two block conversions spell out the same positions themselves, so a change of layout has to be
 * made in both. Reading a block neither checks the fixed bytes nor rejects a wrong check byte;
 * writing one always sets them anew.
 */
#include "config/configblock.h"

#include "shell/asciitext.h"
#include "shell/numtext.h"

namespace {

// Built at compile time from the rule: shift right eight times, XOR 0x8C when a 1 falls out.
constexpr std::array<std::uint8_t, 256> MakeTable() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t v = static_cast<std::uint8_t>(i);
        // For i = 1 the eight steps give 8C, 46, 23, 9D, C2, 61, BC and 5E, the entry asserted
        // below.
        for (int bit = 0; bit < 8; ++bit)
            v = static_cast<std::uint8_t>((v & 1) ? (v >> 1) ^ 0x8C : v >> 1);
        t[static_cast<std::size_t>(i)] = v;
    }
    return t;
}

constexpr std::array<std::uint8_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x5E && kTable[2] == 0xBC && kTable[7] == 0x83);

constexpr std::uint8_t kFixed[5] = {100, 110, 120, 130, 140};

// High byte first, keeping the low 16 bits: 300 is stored as 1, 44, and 70000 as 4464.
void Put16(TConfigBlock& b, std::size_t at, long v) {
    b[at] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

long Get16(const TConfigBlock& b, std::size_t at) { return b[at] * 256L + b[at + 1]; }

}  // namespace

// Thirty-two rows of eight entries copy the computed table into the plain array that the header
// declares.
const std::uint8_t Crc8Table[256] = {
#define ROW(i)                                                                            \
    kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], \
        kTable[i + 6], kTable[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

// No bytes give 0. Running it over data followed by its own check byte also gives 0, since the
// last lookup is entry 0.
std::uint8_t Crc8(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = Crc8Table[v ^ bytes[i]];
    return v;
}

std::uint8_t CalcCrc(const TConfigBlock& block) { return Crc8(block.data(), 15); }

TConfigValues BlockToValues(const TConfigBlock& b) {
    TConfigValues v;
    v.zgo = Get16(b, 0);
    v.ht = b[2];
    v.lbo = Get16(b, 3);
    v.lm19 = Get16(b, 5);
    v.batdiv = b[7];
    v.tempdiv = b[8];
    // Any nonzero byte counts as on but is written back as 1, so a block holding 2 here does not
    // come back byte for byte.
    v.autoCal = b[9] != 0;
    // Computed from the bytes received, so comparing it with b[15] shows whether the block arrived
    // intact.
    v.crc = CalcCrc(b);
    return v;
}

TConfigBlock ValuesToBlock(const TConfigValues& v) {
    TConfigBlock b{};
    Put16(b, 0, v.zgo);
    b[2] = static_cast<std::uint8_t>(v.ht & 0xFF);
    Put16(b, 3, v.lbo);
    Put16(b, 5, v.lm19);
    b[7] = static_cast<std::uint8_t>(v.batdiv & 0xFF);
    b[8] = static_cast<std::uint8_t>(v.tempdiv & 0xFF);
    b[9] = v.autoCal ? 1 : 0;
    for (std::size_t i = 0; i < 5; ++i) b[10 + i] = kFixed[i];
    // Has to come last, as it covers the fifteen bytes set above; v.crc is not used.
    b[15] = CalcCrc(b);
    return b;
}

long DialogNumber(const std::string& text) {
    // The casts matter where char is signed: bytes from 0x80 up would be negative and get trimmed
    // as if they were spaces.
    std::size_t start = 0, end = text.size();
    while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
    while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    int v = 0;
    // A typed 0 and unreadable text look the same to the caller. Field limits are not applied
    // here: 70000 is returned whole.
    return ParseInt32(std::string_view(text).substr(start, end - start), v) ? v : 0;
}

namespace {

// Listed in dialog order, not block order. Keys and aliases must be lower case, because
// FindConfigField lowers only the text it is given.
const std::vector<TConfigFieldInfo> kFields = {
    {TConfigField::Zgo, "zgo", "zero_gas_offset", 0xFFFF, 0, 2, "Zero gas offset ADC"},
    {TConfigField::Lbo, "lbo", "low_battery", 0xFFFF, 3, 2, "Low battery ADC"},
    {TConfigField::Ht, "ht", "preheat_time", 0xFF, 2, 1, "PreHeat time  0-255s"},
    {TConfigField::Lm19, "lm19", "zero_temperature", 0xFFFF, 5, 2, "Zero temperature ADC"},
    {TConfigField::Batdiv, "batdiv", "battery_div", 0xFF, 7, 1, "Battery div values"},
    {TConfigField::Tempdiv, "tempdiv", "temperature_div", 0xFF, 8, 1, "Temperature div value"},
    {TConfigField::Auto, "auto", "power_on_calibration", 1, 9, 1, "OnPower CALibration"},
};

}  // namespace

const std::vector<TConfigFieldInfo>& ConfigFields() { return kFields; }

const char* ConfigFieldLabel(TConfigField field) {
    for (const auto& f : kFields)
        if (f.field == field) return f.label;
    return "";
}

// The pointer leads into the constant table, so the caller must not free it; an unknown name gives
// nullptr.
const TConfigFieldInfo* FindConfigField(std::string_view keyOrAlias) {
    const std::string k = AsciiLower(keyOrAlias);
    for (const auto& f : kFields)
        if (k == f.key || k == f.alias) return &f;
    return nullptr;
}

// Index 4 lies in lbo's range (first 3, two bytes) and gives "lbo". An index no field covers is
// "fixed" unless it is 15.
std::string BlockByteName(std::size_t index) {
    for (const auto& f : kFields)
        if (index >= f.first && index < f.first + f.bytes) return f.key;
    return index == 15 ? "crc" : "fixed";
}

long FieldValue(const TConfigValues& v, TConfigField field) {
    switch (field) {
        case TConfigField::Zgo: return v.zgo;
        case TConfigField::Lbo: return v.lbo;
        case TConfigField::Ht: return v.ht;
        case TConfigField::Lm19: return v.lm19;
        case TConfigField::Batdiv: return v.batdiv;
        case TConfigField::Tempdiv: return v.tempdiv;
        case TConfigField::Auto: return v.autoCal ? 1 : 0;
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // about a field left out above.
    return 0;
}

// Stores the number without a range check and leaves v.crc as it was, so that no longer matches
// after an edit; ValuesToBlock cuts the value and works out a new check byte.
void SetFieldValue(TConfigValues& v, TConfigField field, long value) {
    switch (field) {
        case TConfigField::Zgo: v.zgo = value; break;
        case TConfigField::Lbo: v.lbo = value; break;
        case TConfigField::Ht: v.ht = value; break;
        case TConfigField::Lm19: v.lm19 = value; break;
        case TConfigField::Batdiv: v.batdiv = value; break;
        case TConfigField::Tempdiv: v.tempdiv = value; break;
        case TConfigField::Auto: v.autoCal = value != 0; break;
    }
}
