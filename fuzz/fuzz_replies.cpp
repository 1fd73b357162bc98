// Any received bytes with any count: the decoders and the command texts never read past
// the buffer and accept only the exact reply lengths.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device/commands.h"
#include "device/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the given size, so AddressSanitizer sees any overread.
    std::vector<std::uint8_t> rx(data, data + size);
    const int count = static_cast<int>(size);
    TReadingTexts t = ReadingTexts(rx.data(), count);
    if (count != 11 && t.pwr != "??? V") std::abort();
    if (count == 11 && t.pwr.back() != 'V') std::abort();
    auto lines = PortsStatusLines(rx.data(), count);
    if (!lines.empty() && (count != 8 || lines.size() != 6)) std::abort();
    std::string adc = AdcMessage(rx.data(), count);
    if (!adc.empty() && count != 10) std::abort();
    TValues v;
    TAdcData a;
    TPortsStatus p;
    std::array<std::uint8_t, 8> half;
    (void)DecodeValues(rx.data(), rx.size(), v);
    (void)DecodeAdcData(rx.data(), rx.size(), a);
    (void)DecodePortsStatus(rx.data(), rx.size(), p);
    (void)DecodeConfigHalf(rx.data(), rx.size(), half);
    return 0;
}
