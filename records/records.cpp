/*
 * Puts record values into words and device bytes into valid UTF-8 for display and export.
 * DeviceTextOf() does the conversion for both public variants, using Utf8Length() to tell real
 * sequences from stray bytes, and IdentityText() trims its result to one line. The functions share
 * no state and depend on their arguments alone.
 */
#include "records/records.h"

const char* ConfigVerdictText(TConfigVerdict v) {
    switch (v) {
        case TConfigVerdict::Ok: return "OK";
        case TConfigVerdict::CrcMismatch: return "CRC mismatch";
        case TConfigVerdict::ShortReply: return "no or short reply";
        case TConfigVerdict::Refused: return "refused (another command was under way)";
    }
    // Reached by a number that is none of the enumerators. With no default in the switch, a
    // compiler can warn when a new one lacks its text.
    return "unknown";
}

const char* CommandKindText(TCommandKind kind) {
    switch (kind) {
        case TCommandKind::ShowMethane: return "Show CH4";
        case TCommandKind::ShowLpg: return "Show LPG";
        case TCommandKind::ShowBattery: return "Show battery voltage";
        case TCommandKind::ShowTemperature: return "Show temperature";
        case TCommandKind::Calibration: return "Calibration";
        case TCommandKind::Restart: return "Restart";
        case TCommandKind::Info: return "Info";
        case TCommandKind::PortsStatus: return "Ports Status";
        case TCommandKind::AdcData: return "ADC data";
        case TCommandKind::Other: return "Other";
    }
    return "Other";
}

const char* GasTestRecordKindText(TGasTestRecordKind kind) {
    return kind == TGasTestRecordKind::Bump ? "bump test" : "calibration check";
}

// The first byte gives the length and, for E0, ED, F0 and F4, a narrower range for the second: E0
// 80 is refused as an overlong form, ED A0 as a surrogate, F4 90 as beyond U+10FFFF. The index
// must be inside the string, as its byte is read before any size check.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const auto b = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0)
        n = 3, lo = 0xA0;
    else if (c == 0xED)
        n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
        n = 3;
    else if (c == 0xF0)
        n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else if (c == 0xF4)
        n = 4, hi = 0x8F;
    else
        return 0;
    // The size is tested first, so a sequence cut off at the end, such as a lone C3, gives 0
    // without a read past it.
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

namespace {

std::string DeviceTextOf(const std::string& bytes, bool controlsAsSpaces) {
    std::string t;
    t.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            t += controlsAsSpaces && (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = Utf8Length(bytes, i); n > 0) {
            // U+0080..U+009F (C2 80..C2 9F) are control characters too.
            if (controlsAsSpaces && n == 2 && c == 0xC2 &&
                static_cast<unsigned char>(bytes[i + 1]) < 0xA0)
                t += ' ';
            else
                t.append(bytes, i, n);
            i += n;
        } else {
            // A byte outside any valid sequence is 80 or above here, so below A0 means a C1
            // control.
            if (controlsAsSpaces && c < 0xA0) {
                t += ' ';
            } else {
                // The two-byte form of the character with this number: E9 gives C0 | 3 = C3 and 80
                // | 29 = A9, which is U+00E9.
                t += static_cast<char>(0xC0 | (c >> 6));
                t += static_cast<char>(0x80 | (c & 0x3F));
            }
            ++i;
        }
    }
    return t;
}

}  // namespace

std::string DeviceTextUtf8(const std::string& bytes) { return DeviceTextOf(bytes, true); }

std::string DeviceTextKeepingControls(const std::string& bytes) {
    return DeviceTextOf(bytes, false);
}

std::string IdentityText(const std::optional<std::string>& identity) {
    if (!identity) return "unidentified";
    const std::string t = DeviceTextUtf8(*identity);
    const auto first = t.find_first_not_of(' ');
    // An identity that is empty or all blanks and controls gives an empty text, distinct from
    // "unidentified" for none at all.
    if (first == std::string::npos) return "";
    // Controls have become spaces by now, so a line end around the text is trimmed too: CR LF "AB"
    // CR LF has first 2 and last 3, which leaves 2 characters.
    return t.substr(first, t.find_last_not_of(' ') - first + 1);
}

// The parts come in the fixed order below, not in the order they were done; one reading and two
// errors give "1 reading, 2 errors".
std::string WhatWasDone(const TVisitSummary& s) {
    std::string out;
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += ", ";
        out += part;
    };
    auto counted = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (s.readings) add(counted(s.readings, "reading", "readings"));
    if (s.configReads) add("configuration read");
    if (s.configWrites) add("configuration written");
    // Tests the kind's bit, so the enum's numbers matter: commandKinds 0x50 has bits 4 and 6 set,
    // calibration and info.
    auto did = [&](TCommandKind k) { return (s.commandKinds >> static_cast<unsigned>(k)) & 1u; };
    if (did(TCommandKind::Info)) add("info");
    // Several kinds share one phrase, so showing both CH4 and LPG adds it once.
    if (did(TCommandKind::ShowMethane) || did(TCommandKind::ShowLpg) ||
        did(TCommandKind::ShowBattery) || did(TCommandKind::ShowTemperature))
        add("show selection");
    if (did(TCommandKind::Calibration)) add("calibration");
    if (did(TCommandKind::Restart)) add("restart");
    if (did(TCommandKind::PortsStatus) || did(TCommandKind::AdcData)) add("diagnostics");
    if (s.errors) add(counted(s.errors, "error", "errors"));
    return out.empty() ? "nothing recorded" : out;
}
