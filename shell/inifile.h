#pragma once
// Read-only settings file with the Windows private-profile rules: section and key names are
// compared without regard to case, spaces around names and values are trimmed, lines that
// start with ';' are comments, values are taken raw (no escapes), and a missing file, section
// or key gives the default. The file is read once at construction; nothing is ever written.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A settings file is a few hundred bytes; past this the reader reads no further and the
// writer will not replace the file.
constexpr std::size_t kIniMaxFileSize = 4 * 1024 * 1024;

class TIniFile {
public:
    explicit TIniFile(const std::string& fileName);  // unreadable file = empty settings
    static TIniFile FromText(std::string_view text);

    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& def) const;
    // Signed decimal, or hexadecimal after "0x", "0X" or "$"; anything else gives def.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // Read as an integer: 0 is false, any other number true, not a number gives def.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

private:
    TIniFile() = default;
    void Parse(std::string_view text);
    struct Entry {
        std::string section, key, value;  // section and key lower-cased
    };
    std::vector<Entry> entries_;
};

// The integer rule of ReadInteger on one value; false when it is not a 32-bit number.
bool ParseIniInteger(std::string_view text, int& value);
