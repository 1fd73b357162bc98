#include "shell/inifile.h"

#include "shell/asciitext.h"
#include "shell/numtext.h"

#include "shell/sysfile.h"

#include <cerrno>

TIniFile::TIniFile(const std::string& fileName) {
    // Only a regular file is read: a pipe in its place would hold the program up until
    // someone writes to it. O_NONBLOCK lets the open of such a pipe return at once.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    std::string text;
    char chunk[4096];
    while (text.size() < kIniMaxFileSize) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.size() > kIniMaxFileSize) text.resize(kIniMaxFileSize);
    Parse(text);
}

TIniFile TIniFile::FromText(std::string_view text) {
    TIniFile ini;
    ini.Parse(text);
    return ini;
}

void TIniFile::Parse(std::string_view text) {
    // A UTF-8 byte-order mark (some editors write one) would hide the first section header.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string section;
    bool inSection = false;  // keys before the first section header belong to none
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = TrimSpace(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            section = AsciiLower(TrimSpace(line.substr(1, close - 1)));
            inSection = true;
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || !inSection) continue;
        std::string key = AsciiLower(TrimSpace(line.substr(0, eq)));
        if (key.empty()) continue;
        std::string_view value = TrimSpace(line.substr(eq + 1));
        // A value in matching single or double quotes loses them, as the profile reader does.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        entries_.push_back({section, key, std::string(value)});
    }
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& def) const {
    const std::string s = AsciiLower(TrimSpace(section));
    const std::string k = AsciiLower(TrimSpace(key));
    // The first occurrence of a key in its section counts.
    for (const auto& e : entries_)
        if (e.section == s && e.key == k) return e.value;
    return def;
}

bool ParseIniInteger(std::string_view text, int& value) { return ParseInt32(TrimSpace(text), value); }

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    int v;
    return ParseIniInteger(ReadString(section, key, ""), v) ? v : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}
