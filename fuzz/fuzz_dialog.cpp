// Any text typed into the dialog: read as a number or 0, and the block built from it always
// carries the fixed bytes and a matching CRC.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/configblock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TConfigValues v;
    v.zgo = DialogNumber(text);
    v.ht = DialogNumber(text);
    v.lbo = v.lm19 = v.batdiv = v.tempdiv = v.zgo;
    v.autoCal = size % 2;
    const TConfigBlock b = ValuesToBlock(v);
    const std::uint8_t fixed[] = {100, 110, 120, 130, 140};
    for (int i = 0; i < 5; ++i)
        if (b[10 + i] != fixed[i]) std::abort();
    if (b[15] != CalcCrc(b)) std::abort();
    const TConfigValues back = BlockToValues(b);
    if (back.zgo != (v.zgo & 0xFFFF) || back.ht != (v.ht & 0xFF)) std::abort();
    return 0;
}
