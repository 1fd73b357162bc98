#pragma once
// The device's protocol as the simulator knows it: the command codes, what each does, and
// the length of each reply, written down here from the device's documentation.
//
// This table is the simulator's own and on purpose does not use device/ (the program's
// frame builders and expected reply lengths). Tests run the program against the simulator:
// a wrong code or length in device/ must meet this separate copy and fail, not be mirrored
// here and pass unnoticed. Do not replace these numbers by device/'s.
#include <cstddef>
#include <cstdint>

namespace sim::proto {

constexpr std::size_t kFrameLength = 10;  // every command frame, padded with zeros
// Every reply ends with CR LF.
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::size_t kClosingLength = 2;

// The configuration block: 16 bytes, read (07) and written (06) in halves of 8 at the
// offsets 00 and 08, given in the frame's second byte.
constexpr std::size_t kConfigLength = 16;
constexpr std::size_t kConfigHalf = 8;

enum class Cmd : std::uint8_t {
    Info = 0x01,  // the device's name text
    Restart = 0x02,
    WriteConfig = 0x06,  // 06 offset, then the half's 8 bytes
    ReadConfig = 0x07,   // 07 offset
    PortsStatus = 0x0A,
    AdcData = 0x0B,
    Show = 0x0C,  // 0C selection: what the display shows, or calibration
    GetValues = 0x19,
};

struct Command {
    Cmd code;
    const char* what;         // for people: the --help text
    std::size_t replyLength;  // with the closing CR LF
};

inline constexpr Command kCommands[] = {
    {Cmd::Info, "Info", 16},
    {Cmd::Restart, "Restart", kClosingLength},
    {Cmd::WriteConfig, "write half of the configuration block", kClosingLength},
    {Cmd::ReadConfig, "read half", kConfigHalf + kClosingLength},
    {Cmd::PortsStatus, "Ports Status", 8},
    {Cmd::AdcData, "Get ADC Data", 10},
    {Cmd::Show, "Show selection or calibration", kClosingLength},
    {Cmd::GetValues, "Get Values", 11},
};

// The reply length of a command in the table above; 0 for a code the device does not know.
constexpr std::size_t ReplyLength(std::uint8_t code) {
    for (const Command& c : kCommands)
        if (static_cast<std::uint8_t>(c.code) == code) return c.replyLength;
    return 0;
}
constexpr std::size_t ReplyLength(Cmd code) { return ReplyLength(static_cast<std::uint8_t>(code)); }

// The Info text before its CR LF.
constexpr std::size_t kInfoTextLength = ReplyLength(Cmd::Info) - kClosingLength;

}  // namespace sim::proto
