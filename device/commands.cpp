#include "device/commands.h"

#include <cmath>

#include "device/protocol.h"
#include "device/render.h"

TReadingTexts UnknownReadingTexts() { return {"??? V", "??? %", "??? \u00B0C"}; }

TReadingTexts ReadingTexts(const std::uint8_t* rx, int count) {
    TValues v;
    // The length test has to stay first: a negative count would become a huge size in the cast.
    if (count != ReplyGetValues || !DecodeValues(rx, static_cast<std::size_t>(count), v))
        return UnknownReadingTexts();
    TReadingTexts t;
    t.pwr = Fixed(v.voltage, 2) + "V";
    // The sign is a separate flag, so a magnitude of 0 with the flag set shows as "-0.00".
    t.gc = (v.gasNegative ? "-" : "") + Fixed(v.gas, 2) + (v.methane ? "% CH4" : "% LPG");
    t.temp = (v.tempNegative ? "-" : "") + Fixed(v.temperature, 1) + "\u00B0C";
    return t;
}

std::vector<std::string> PortsStatusLines(const std::uint8_t* rx, int count) {
    TPortsStatus p;
    if (count != ReplyPortsStatus || !DecodePortsStatus(rx, static_cast<std::size_t>(count), p))
        return {};
    auto bin = ByteToBin;
    return {"Flags0: " + bin(p.flags0), "Flags1: " + bin(p.flags1), "Flags2: " + bin(p.flags2),
            "Port A: " + bin(p.portA),  "Port B: " + bin(p.portB),  "Port C: " + bin(p.portC)};
}

std::string AdcMessage(const std::uint8_t* rx, int count) {
    TAdcData a;
    if (count != ReplyAdcData || !DecodeAdcData(rx, static_cast<std::size_t>(count), a)) return {};
    auto field = [](unsigned v) { return Hex4(v) + "-" + std::to_string(v); };
    return "Batt: " + field(a.battery) + "\r\nGas : " + field(a.gas) + " Zero offset " +
           field(a.zeroOffset) + "\r\nTemp: " + field(a.temperature);
}

std::string RestartError(int count) {
    return count < ReplyRestart ? "Restart error!" : std::string();
}
