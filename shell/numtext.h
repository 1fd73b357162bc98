#pragma once
// Reading an integer the way the settings file and the configuration dialog both do.
#include <string_view>

// A signed 32-bit integer: decimal, or hexadecimal after "0x", "0X" or "$" (hexadecimal
// fills all 32 bits, so $FFFFFFFF is -1). No spaces; false for anything else.
bool ParseInt32(std::string_view text, int& value);
