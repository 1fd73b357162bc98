// Any bytes rendered for the log: printable ASCII only, and the hex forms have exact sizes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device/render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::string hex = RenderHex(bytes.data(), bytes.size());
    const std::string text = RenderText(bytes.data(), bytes.size());
    const std::string dump = FrameDump(bytes.data(), bytes.size());
    if (hex.size() != 3 * size || dump.size() != 5 * size) std::abort();
    if (text.size() < size || text.size() > 4 * size) std::abort();
    for (const std::string* s : {&hex, &text, &dump})
        for (char c : *s)
            if (c < 32 || c > 126) std::abort();
    return 0;
}
