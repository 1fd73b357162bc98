/*
 * Parses in one pass: a sign, a base prefix, then digits gathered in a wider integer, with the
 * final range rule depending on the base.
 */
#include "shell/numtext.h"

#include <climits>

bool ParseInt32(std::string_view text, int& value) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("$")) {
        base = 16;
        text.remove_prefix(1);
    }
    // A sign or prefix alone, such as "-" or "0x", is no number.
    if (text.empty()) return false;
    long long v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        // Checking after each digit keeps v from overflowing, however long the text.
        if (v > 0xFFFFFFFFLL) return false;
    }
    if (negative) v = -v;
    if (base == 16) {
        value = static_cast<int>(static_cast<unsigned int>(v));
        return true;
    }
    // The sign is already applied, so -2147483648 passes and 2147483648 fails.
    if (v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}
