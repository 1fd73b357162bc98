#include "shell/iniwriter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shell/asciitext.h"
#include "shell/helpers.h"
#include "shell/inifile.h"
#include "shell/placement.h"
#include "shell/sysfile.h"

namespace {

struct Line {
    std::string_view body;  // without its line end
    std::string_view end;   // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back({text.substr(pos), {}});
            break;
        }
        std::size_t bodyEnd = nl;
        if (bodyEnd > pos && text[bodyEnd - 1] == '\r') --bodyEnd;
        lines.push_back({text.substr(pos, bodyEnd - pos), text.substr(bodyEnd, nl + 1 - bodyEnd)});
        pos = nl + 1;
    }
    return lines;
}

std::string Encode(const std::string& value) {
    if (value.empty()) return value;
    const bool spaces = TrimSpace(value).size() != value.size();
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    // The reader trims spaces and takes one pair of quotes off: put them back on.
    return spaces || quoted ? "\"" + value + "\"" : value;
}

std::string SysText(int err) { return std::strerror(err); }

}  // namespace

bool ValidIniValue(std::string_view value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

std::string SetIniValues(std::string_view text, std::string_view section,
                         const TIniValues& values) {
    std::string bom;
    if (text.starts_with("\xEF\xBB\xBF")) {
        bom = text.substr(0, 3);
        text.remove_prefix(3);
    }
    const std::vector<Line> lines = SplitLines(text);
    const std::string target = AsciiLower(TrimSpace(section));
    // The line end the file uses, for the lines we add.
    std::string eol = "\n";
    for (const auto& l : lines)
        if (!l.end.empty()) {
            eol = std::string(l.end);
            break;
        }

    // Walk the lines as the reader does.
    std::vector<long> firstLineOf(values.size(), -1);  // the line the reader takes per key
    long sectionHeader = -1;  // the first header of the section
    long lastInFirst = -1;    // its last key line
    bool inTarget = false, inFirst = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view t = TrimSpace(lines[i].body);
        if (t.empty() || t.front() == ';') continue;
        if (t.front() == '[') {
            const std::size_t close = t.find(']');
            if (close == std::string_view::npos) continue;
            inTarget = AsciiLower(TrimSpace(t.substr(1, close - 1))) == target;
            inFirst = inTarget && sectionHeader < 0;
            if (inFirst) sectionHeader = static_cast<long>(i);
            continue;
        }
        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos || !inTarget) continue;
        const std::string key = AsciiLower(TrimSpace(t.substr(0, eq)));
        if (key.empty()) continue;
        if (inFirst) lastInFirst = static_cast<long>(i);
        for (std::size_t v = 0; v < values.size(); ++v)
            if (firstLineOf[v] < 0 && AsciiLower(values[v].first) == key)
                firstLineOf[v] = static_cast<long>(i);
    }

    std::string added;  // lines for the keys not there yet
    for (std::size_t v = 0; v < values.size(); ++v)
        if (firstLineOf[v] < 0) added += values[v].first + "=" + Encode(values[v].second) + eol;
    const long insertAfter = lastInFirst >= 0 ? lastInFirst : sectionHeader;

    std::string out = bom;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        long which = -1;
        for (std::size_t v = 0; v < values.size(); ++v)
            if (firstLineOf[v] == static_cast<long>(i)) which = static_cast<long>(v);
        if (which >= 0) {
            // Keep the key as written and the spacing after '='; only the value changes.
            const std::size_t eq = l.body.find('=');
            std::size_t valueStart = eq + 1;
            while (valueStart < l.body.size() && (l.body[valueStart] == ' ' || l.body[valueStart] == '\t'))
                ++valueStart;
            out += l.body.substr(0, valueStart);
            out += Encode(values[static_cast<std::size_t>(which)].second);
        } else {
            out += l.body;
        }
        const bool insertHere = static_cast<long>(i) == insertAfter && !added.empty();
        out += l.end.empty() && insertHere ? std::string_view(eol) : l.end;
        if (insertHere) out += added;
    }
    if (sectionHeader < 0 && !added.empty()) {
        if (!out.empty() && !out.ends_with('\n')) out += eol;
        if (out.size() > bom.size()) out += eol;  // a blank line before the new section
        out += "[" + std::string(TrimSpace(section)) + "]" + eol + added;
    }
    return out;
}

bool WriteIniValues(const std::string& fileName, std::string_view section,
                    const TIniValues& values, std::string& error) {
    const std::string what = "The settings file " + fileName;
    const std::string kept = "\rIt was left as it was.";
    for (const auto& [key, value] : values)
        if (!ValidIniValue(value) || !ValidIniValue(key)) {
            error = "A settings value cannot hold a line break.";
            return false;
        }

    // Read the old text.
    std::string text;
    bool exists = false;
    struct stat st {};
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        exists = true;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            error = what + " is not a regular file." + kept;
            return false;
        }
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(fd);
                error = what + " could not be read: " + SysText(err) + kept;
                return false;
            }
            if (n == 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
            if (text.size() > kIniMaxFileSize) break;
        }
        ::close(fd);
    } else if (const int err = errno; err == EACCES && ::stat(fileName.c_str(), &st) == 0 &&
                                      !S_ISREG(st.st_mode)) {
        // Windows refuses to open a folder at all.
        error = what + " is not a regular file." + kept;
        return false;
    } else if (err != ENOENT && err != ENOTDIR) {  // missing: made below
        error = what + " could not be read: " + SysText(err) + kept;
        return false;
    }
    if (text.size() > kIniMaxFileSize || text.find('\0') != std::string::npos) {
        error = what + " does not look like a settings file (" +
                (text.size() > kIniMaxFileSize ? "too large" : "binary data") + ")." + kept;
        return false;
    }

    const std::string newText = SetIniValues(text, section, values);
    if (exists && newText == text) return true;

    // The file a symlink names is the one replaced; the link stays.
    std::string target = fileName;
    if (exists) {
        if (std::string real = ResolvedPath(fileName); !real.empty()) target = real;
    }
    const std::string dir = FolderOf(target);
    std::string folderError;
    if (!MakeFolders(dir, folderError)) {
        error = what + " could not be written: " + folderError + kept;
        return false;
    }

    std::string tmp = dir + "/." + target.substr(dir.size() + (dir == "/" ? 0 : 1)) + ".XXXXXX";
    const int out = MakeTempFile(tmp);
    if (out < 0) {
        const int err = errno;
        // A folder we may not write holding a file we may: rewrite the file in place.
        if (exists && ::access(target.c_str(), W_OK) == 0) {
            const int w = ::open(target.c_str(), O_WRONLY | O_BINARY | O_CLOEXEC);
            if (w >= 0) {
                const bool ok = WriteAll(w, newText) &&
                                ::ftruncate(w, static_cast<off_t>(newText.size())) == 0 &&
                                SyncFile(w) == 0;
                const int werr = errno;
                ::close(w);
                if (ok) return true;
                error = what + " could not be written: " + SysText(werr);
                return false;
            }
        }
        error = what + " could not be written: " + SysText(err) + kept;
        return false;
    }
    // The new file keeps the old one's permissions (and owner, where we may set it).
#ifndef _WIN32
    ::fchmod(out, exists ? (st.st_mode & 07777) : 0644);
    if (exists && ::fchown(out, st.st_uid, st.st_gid) != 0) {
        // Not ours to give away: the file becomes the user's, which is what they edit.
    }
#endif
    const bool ok = WriteAll(out, newText) && SyncFile(out) == 0;
    const int err = errno;
    ::close(out);
    if (!ok || !ReplaceFileWith(tmp, target)) {
        const int e = ok ? errno : err;
        ::unlink(tmp.c_str());
        error = what + " could not be written: " + SysText(e) + kept;
        return false;
    }
    return true;
}
