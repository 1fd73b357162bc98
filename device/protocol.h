#pragma once
// The byte protocol between the program and the device. The host sends 10-byte frames
// (command code, parameters, zero padding added by the exchange); the device answers with a
// plain run of bytes, recognised only by counting. Every reply ends with two closing bytes
// that the host does not interpret. Numbers are big-endian. Pure functions, no port here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrameSize = 10;

// Command codes.
enum : std::uint8_t {
    CmdInfo = 0x01,
    CmdRestart = 0x02,
    CmdWriteConfig = 0x06,
    CmdReadConfig = 0x07,
    CmdPortsStatus = 0x0A,
    CmdAdcData = 0x0B,
    CmdShow = 0x0C,
    CmdGetValues = 0x19,
};

// Selector bits of command 0x0C.
enum : std::uint8_t {
    ShowTemperature = 0x02,
    ShowMethane = 0x08,
    ShowLpg = 0x10,
    ShowBattery = 0x20,
    ShowCalibrate = 0x40,
};

// Reply lengths, closing bytes included.
enum : std::uint8_t {
    ReplyInfo = 16,
    ReplyRestart = 2,
    ReplyWriteConfig = 2,
    ReplyReadConfig = 10,
    ReplyPortsStatus = 8,
    ReplyAdcData = 10,
    ReplyShow = 2,
    ReplyGetValues = 11,
};

// Unpadded frames.
TBytes FrameInfo();                           // 01
TBytes FrameRestart();                        // 02
TBytes FrameWriteConfig(std::uint8_t offset,  // 06 offset b0..b7
                        const std::uint8_t* eightBytes);
TBytes FrameReadConfig(std::uint8_t offset);  // 07 (offset 0 left to padding) / 07 08
TBytes FramePortsStatus();                    // 0A
TBytes FrameAdcData();                        // 0B
TBytes FrameShow(std::uint8_t selector);      // 0C sel
TBytes FrameGetValues();                      // 19

// Pads to 10 bytes with zeros; a frame of 10 bytes or more is left as it is.
TBytes PadFrame(TBytes frame);

// Get Values reply (bytes 0 to 8 are read).
struct TValues {
    double voltage = 0;         // b0 + hi(b1)/10 + lo(b1)/100
    double gas = 0;             // b2 + hi(b3)/10 + lo(b3)/100
    double temperature = 0;     // b4 + b5/10 (magnitude)
    bool methane = false;       // b7 & 0x08, else LPG
    bool tempNegative = false;  // b8 & 0x08
    bool gasNegative = false;   // b8 & 0x10
};
// false when fewer than 9 bytes are given.
bool DecodeValues(const std::uint8_t* rx, std::size_t count, TValues& out);

struct TAdcData {
    std::uint16_t battery = 0, zeroOffset = 0, gas = 0, temperature = 0;
};
bool DecodeAdcData(const std::uint8_t* rx, std::size_t count, TAdcData& out);  // needs 8

struct TPortsStatus {
    std::uint8_t portC = 0, portB = 0, portA = 0, flags0 = 0, flags1 = 0, flags2 = 0;
};
bool DecodePortsStatus(const std::uint8_t* rx, std::size_t count, TPortsStatus& out);  // needs 6

// Read configuration reply: the eight block bytes at the requested offset.
bool DecodeConfigHalf(const std::uint8_t* rx, std::size_t count,
                      std::array<std::uint8_t, 8>& out);  // needs 8
