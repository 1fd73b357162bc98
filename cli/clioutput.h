#pragma once
// What vorlane-cli prints for each result: plain text, or one JSON object on one line with
// --json. Pure: replies in, text out; every judgement of a reply is made by the caller
// (device/commands and the counts) before these are called.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cliargs.h"
#include "config/configblock.h"
#include "device/readings.h"

// One JSON object, its members in the order added; strings escaped, numbers as given.
class TJsonObject {
public:
    TJsonObject& Str(const std::string& key, const std::string& value);
    TJsonObject& Num(const std::string& key, const std::string& numberText);
    TJsonObject& Int(const std::string& key, long value);
    TJsonObject& Bool(const std::string& key, bool value);
    std::string Text() const;  // {"a":1,"b":"x"} without a line end

private:
    void Key(const std::string& key);
    std::string body_;
};
// Quoted and escaped, always valid JSON: valid UTF-8 kept as it is, any other byte (a device
// may send anything) and the control characters as \u00XX.
std::string JsonString(const std::string& s);

// Each Format* gives the whole output of one result, ending with a line feed.

// values: the window's label texts, or the decoded numbers with --json. rx holds exactly
// the 11 bytes of a good reply.
std::string FormatValues(const std::uint8_t* rx, bool json);
// info: the reply's text (closing CR LF and trailing spaces dropped, other unprintable
// bytes as "0xHH"), as the log's text rendering shows it.
std::string FormatInfo(const std::uint8_t* rx, int count, bool json);
// ports: the six register lines the window logs ("Flags0: 00011000" ...).
std::string FormatPorts(const std::uint8_t* rx, bool json);
// adc: the three lines the window logs ("Batt: 0x012C-300" ...).
std::string FormatAdc(const std::uint8_t* rx, bool json);
// config get / config set: KEY=VALUE lines (what config set takes), then crc=N, the CRC
// the block ought to have; with --json also the stored byte and whether the two agree.
std::string FormatConfig(const std::string& command, const TConfigBlock& block, bool json);
// The block's members as config get's JSON has them: the seven values, crc, crc_stored, crc_ok.
void AddConfigMembers(TJsonObject& o, const TConfigBlock& block);
// show, calibrate, restart: nothing as text; {"command":...,"ok":true} with --json.
std::string FormatDone(const TCliOptions& o, bool json);

// watch --json: one reading as an object with the names and texts of its CSV row
// ({"time":"2026-12-15T14:03:07","gas_percent":1.25,"gas_kind":"CH4",...}).
std::string ReadingJson(const TReading& r);

// A stderr line's text for a count that is not the reply's length:
// "no reply (0 of 11 bytes)", "short reply (5 of 11 bytes)", "long reply (12 bytes, 11 expected)".
std::string CountProblem(int count, int expected);
// A message box's text on one line: line breaks become ": ", a line repeating the one
// before it (the system's text shown twice) goes.
std::string OneLine(const std::string& text);
