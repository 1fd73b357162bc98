#pragma once
// Read-only settings file with the Windows private-profile rules: section and key names are
// compared without regard to case, spaces around names and values are trimmed, lines that
// start with ';' are comments, values are taken raw (no escapes), and a missing file, section
// or key gives the default. The file is read once at construction; nothing is ever written.
#include <sys/stat.h>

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

// The reader's rules, which the writer (shell/iniwriter.h) follows to find the same lines.

// A UTF-8 byte-order mark (some editors write one) before the first line; it would hide the
// first section header.
constexpr std::string_view kIniByteOrderMark = "\xEF\xBB\xBF";

// One line as the reader takes it: a section header, a key with its value, or neither (a
// blank line, a comment, a header without its ']', a line without '=' or with no key).
struct TIniLine {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    std::string name;        // the section's or the key's name, trimmed and lower-cased
    std::string_view value;  // a key's value, trimmed; quotes still on
};
TIniLine ReadIniLine(std::string_view line);
// A value in matching single or double quotes without them, as the profile reader takes it.
std::string_view UnquoteIniValue(std::string_view value);

// A settings file's text, read as the reader and the writer read it: only a regular file (a
// pipe in its place would hold the program up until someone writes to it), up to one byte
// more than kIniMaxFileSize so that a caller can tell a file too large. Missing: the file
// (or a folder on its path) is not there. The file's status goes to st when read.
enum class TIniFileRead { Read, Missing, NotRegular, Failed };
TIniFileRead ReadIniText(const std::string& fileName, std::string& text, struct stat& st, int& err);
