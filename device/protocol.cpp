/*
 * Builds the command frames and takes the replies apart. The frame functions give just the bytes
 * that matter, and PadFrame brings them to the length sent. The decoders test the pointer and the
 * least count before they write, so after false the caller's structure is unchanged; more bytes
 * than needed are accepted, which leaves the exact length to the caller.
 */
#include "device/protocol.h"

TBytes FrameInfo() { return {CmdInfo}; }
TBytes FrameRestart() { return {CmdRestart}; }

TBytes FrameWriteConfig(std::uint8_t offset, const std::uint8_t* eightBytes) {
    // Code, offset and eight data bytes fill the whole frame, so padding adds nothing; eightBytes
    // must point to eight readable bytes.
    TBytes f(10);
    f[0] = CmdWriteConfig;
    f[1] = offset;
    for (std::size_t i = 0; i < 8; ++i) f[2 + i] = eightBytes[i];
    return f;
}

TBytes FrameReadConfig(std::uint8_t offset) {
    // The first half's offset 00 comes from the padding.
    if (offset == 0) return {CmdReadConfig};
    return {CmdReadConfig, offset};
}

TBytes FramePortsStatus() { return {CmdPortsStatus}; }
TBytes FrameAdcData() { return {CmdAdcData}; }
TBytes FrameShow(std::uint8_t selector) { return {CmdShow, selector}; }
TBytes FrameGetValues() { return {CmdGetValues}; }

TBytes PadFrame(TBytes frame) {
    if (frame.size() < kFrameSize) frame.resize(kFrameSize, 0);
    return frame;
}

namespace {

// Whole units plus a fraction byte: high nibble tenths, low nibble hundredths, unchecked.
double Bcdish(std::uint8_t whole, std::uint8_t fraction) {
    // 3 and 0x71 give 3 + 0.7 + 0.01 = 3.71; a nibble above 9 carries over, so 0x0F adds 0.15.
    return whole + (fraction >> 4) / 10.0 + (fraction & 0x0F) / 100.0;
}

// High byte first: 0x01 0x2C is 256 + 44 = 300.
std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

bool DecodeValues(const std::uint8_t* rx, std::size_t count, TValues& out) {
    if (!rx || count < 9) return false;
    out.voltage = Bcdish(rx[0], rx[1]);
    out.gas = Bcdish(rx[2], rx[3]);
    // Here the second byte counts plain tenths, not nibbles: 17 and 5 give 17.5.
    out.temperature = rx[4] + rx[5] / 10.0;
    out.methane = (rx[7] & 0x08) != 0;
    out.tempNegative = (rx[8] & 0x08) != 0;
    out.gasNegative = (rx[8] & 0x10) != 0;
    return true;
}

bool DecodeAdcData(const std::uint8_t* rx, std::size_t count, TAdcData& out) {
    if (!rx || count < 8) return false;
    out.battery = Word(rx);
    out.zeroOffset = Word(rx + 2);
    out.gas = Word(rx + 4);
    out.temperature = Word(rx + 6);
    return true;
}

bool DecodePortsStatus(const std::uint8_t* rx, std::size_t count, TPortsStatus& out) {
    if (!rx || count < 6) return false;
    out.portC = rx[0];
    out.portB = rx[1];
    out.portA = rx[2];
    out.flags0 = rx[3];
    out.flags1 = rx[4];
    out.flags2 = rx[5];
    return true;
}

bool DecodeConfigHalf(const std::uint8_t* rx, std::size_t count, std::array<std::uint8_t, 8>& out) {
    if (!rx || count < 8) return false;
    for (std::size_t i = 0; i < 8; ++i) out[i] = rx[i];
    return true;
}
