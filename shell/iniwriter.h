#pragma once
// Writes keys into a settings file the way a person would edit it: the first line the
// reader takes for a key gets the new value, a missing key goes at the end of its section's
// keys, a missing section at the end of the file; every other line (comments, unknown keys,
// other sections, lines the reader skips, the byte-order mark, the line ends) stays exactly
// as it was. The reader's rules are those of shell/inifile.h.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TIniValues = std::vector<std::pair<std::string, std::string>>;  // key, value

// The text with the values set in section. Values must not hold line breaks or NUL
// (ValidIniValue); a value the reader would trim or unquote is written in double quotes.
std::string SetIniValues(std::string_view text, std::string_view section, const TIniValues& values);
bool ValidIniValue(std::string_view value);

// Sets the values in the file, creating the file and its folders when missing. The new
// text replaces the old one in one step (a temporary file renamed over it; a symlink keeps
// pointing at the file it names). A file that cannot be read, is no regular file, holds
// binary data or is larger than the reader reads, or a folder that cannot be written,
// leaves everything as it was: false, with a message for the operator in error.
bool WriteIniValues(const std::string& fileName, std::string_view section, const TIniValues& values,
                    std::string& error);
