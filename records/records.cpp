#include "records/records.h"

const char* ConfigVerdictText(TConfigVerdict v) {
    switch (v) {
        case TConfigVerdict::Ok: return "OK";
        case TConfigVerdict::CrcMismatch: return "CRC mismatch";
        case TConfigVerdict::ShortReply: return "no or short reply";
        case TConfigVerdict::Refused: return "refused (another command was under way)";
    }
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

std::string IdentityText(const std::optional<std::string>& identity) {
    if (!identity) return "unidentified";
    std::string t;
    for (char c : *identity) t += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    const auto first = t.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return t.substr(first, t.find_last_not_of(' ') - first + 1);
}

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
    auto did = [&](TCommandKind k) { return (s.commandKinds >> static_cast<unsigned>(k)) & 1u; };
    if (did(TCommandKind::Info)) add("info");
    if (did(TCommandKind::ShowMethane) || did(TCommandKind::ShowLpg) ||
        did(TCommandKind::ShowBattery) || did(TCommandKind::ShowTemperature))
        add("show selection");
    if (did(TCommandKind::Calibration)) add("calibration");
    if (did(TCommandKind::Restart)) add("restart");
    if (did(TCommandKind::PortsStatus) || did(TCommandKind::AdcData)) add("diagnostics");
    if (s.errors) add(counted(s.errors, "error", "errors"));
    return out.empty() ? "nothing recorded" : out;
}
