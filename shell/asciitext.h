#pragma once
// The plain-ASCII text rules the settings file's reader and writer share (and vorlane-cli's
// key names follow): they must find exactly the same names, so there is one copy of each.
#include <string>
#include <string_view>

// Without spaces, tabs, CRs and LFs at either end.
std::string_view TrimSpace(std::string_view s);
// A-Z lowered; every other byte (UTF-8 too) as it is.
std::string AsciiLower(std::string_view s);
