/*
 * Turns a COM port name into its number, using 0 for every name it rejects.
 */
#include "link/serialport.h"

#include <charconv>

unsigned ComPortNumber(const std::string& name) {
    std::size_t pos = name.rfind("\\\\.\\", 0) == 0 ? 4 : 0;
    if (name.size() < pos + 4) return 0;
    for (const char c : {'C', 'O', 'M'}) {
        char n = name[pos++];
        if (n >= 'a' && n <= 'z') n = static_cast<char>(n - 'a' + 'A');
        if (n != c) return 0;
    }
    unsigned n = 0;
    const char* first = name.data() + pos;
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    // "COM3x" fails because parsing stops before the end, and a number too big for unsigned fails
    // through ec.
    if (ec != std::errc() || end != last || n == 0) return 0;
    return n;
}
