/*
 * Turns settings text into a flat list of section, key and value entries and answers lookups by
 * searching it from the front. The constructor fetches the text through ReadIniText while FromText
 * is handed it, and both pass it to Parse, which has ReadIniLine classify each line. ReadBool
 * rests on ReadInteger and that on ReadString, so all three share one matching rule.
 */
#include "shell/inifile.h"

#include "shell/asciitext.h"
#include "shell/numtext.h"

#include "shell/sysfile.h"

#include <cerrno>

TIniFileRead ReadIniText(const std::string& fileName, std::string& text, struct stat& st,
                         int& err) {
    text.clear();
    err = 0;
    // The open of a pipe returns at once; it is then refused as no regular file.
    const int fd = OpenToRead(fileName);
    if (fd < 0) {
        // Saved first, because the stat call below may overwrite errno.
        err = errno;
        // Windows refuses to open a folder at all.
        if (err == EACCES && ::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return TIniFileRead::NotRegular;
        return err == ENOENT || err == ENOTDIR ? TIniFileRead::Missing : TIniFileRead::Failed;
    }
    // A failed fstat is reported as NotRegular too, with err still 0.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return TIniFileRead::NotRegular;
    }
    char chunk[4096];
    // At exactly the limit one more read still runs, which tells a file that just fits from one
    // too large.
    while (text.size() <= kIniMaxFileSize) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            ::close(fd);
            return TIniFileRead::Failed;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.size() > kIniMaxFileSize + 1) text.resize(kIniMaxFileSize + 1);
    return TIniFileRead::Read;
}

TIniFile::TIniFile(const std::string& fileName) {
    // An unreadable file is empty settings; a file too large is read up to the limit.
    std::string text;
    struct stat st {};
    int err = 0;
    if (ReadIniText(fileName, text, st, err) != TIniFileRead::Read) return;
    if (text.size() > kIniMaxFileSize) text.resize(kIniMaxFileSize);
    Parse(text);
}

TIniFile TIniFile::FromText(std::string_view text) {
    TIniFile ini;
    ini.Parse(text);
    return ini;
}

std::string_view UnquoteIniValue(std::string_view value) {
    // The size check keeps a lone quote from matching itself: " stays as it is, while "" becomes
    // empty.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

TIniLine ReadIniLine(std::string_view line) {
    TIniLine out;
    line = TrimSpace(line);
    if (line.empty() || line.front() == ';') return out;
    if (line.front() == '[') {
        const std::size_t close = line.find(']');
        // An unclosed header counts as Other, so the keys after it still go to the section before.
        if (close == std::string_view::npos) return out;
        out.kind = TIniLine::Kind::Section;
        out.name = AsciiLower(TrimSpace(line.substr(1, close - 1)));
        return out;
    }
    // Only the first '=' splits: a=b=c gives key a with value b=c.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return out;
    out.name = AsciiLower(TrimSpace(line.substr(0, eq)));
    if (out.name.empty()) return out;
    out.kind = TIniLine::Kind::Key;
    // This is a view into the caller's text, valid only as long as that text, whereas name is a
    // copy.
    out.value = TrimSpace(line.substr(eq + 1));
    return out;
}

void TIniFile::Parse(std::string_view text) {
    if (text.starts_with(kIniByteOrderMark)) text.remove_prefix(kIniByteOrderMark.size());
    std::string section;
    bool inSection = false;  // keys before the first section header belong to none
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        TIniLine line = ReadIniLine(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.kind == TIniLine::Kind::Section) {
            section = std::move(line.name);
            inSection = true;
        } else if (line.kind == TIniLine::Kind::Key && inSection) {
            // The value is copied because the constructor's text is gone once it returns. Repeated
            // keys are all stored, in file order.
            entries_.push_back(
                {section, std::move(line.name), std::string(UnquoteIniValue(line.value))});
        }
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

bool ParseIniInteger(std::string_view text, int& value) {
    return ParseInt32(TrimSpace(text), value);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    int v;
    // A missing key yields "", which fails to parse just as an empty value does, so both give def.
    return ParseIniInteger(ReadString(section, key, ""), v) ? v : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}
