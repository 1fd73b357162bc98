#pragma once
// The sync's values as the text parameters the server's columns take (arrays included).
#include <charconv>
#include <string>

namespace syncparam {

inline std::string Num(long long v) { return std::to_string(v); }

// Shortest text that reads back as the same double.
inline std::string Dbl(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

inline const char* Bool(bool b) { return b ? "t" : "f"; }

}  // namespace syncparam
