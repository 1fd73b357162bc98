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
    const bool spaces = TrimSpace(value).size() != value.size();
    const bool quoted = UnquoteIniValue(value).size() != value.size();
    // The reader trims spaces and takes one pair of quotes off: put them back on.
    return spaces || quoted ? "\"" + value + "\"" : value;
}

// Where the reader finds what SetIniValues changes: per value the line the reader takes for
// its key (-1: none), the first header of the section (-1: none) and its last key line.
struct TKeyLines {
    std::vector<long> ofValue;
    long sectionHeader = -1;
    long lastInSection = -1;
};

TKeyLines FindKeyLines(const std::vector<Line>& lines, std::string_view section,
                       const TIniValues& values) {
    const std::string target = AsciiLower(TrimSpace(section));
    TKeyLines found;
    found.ofValue.assign(values.size(), -1);
    bool inTarget = false, inFirst = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TIniLine line = ReadIniLine(lines[i].body);
        if (line.kind == TIniLine::Kind::Section) {
            inTarget = line.name == target;
            inFirst = inTarget && found.sectionHeader < 0;
            if (inFirst) found.sectionHeader = static_cast<long>(i);
            continue;
        }
        if (line.kind != TIniLine::Kind::Key || !inTarget) continue;
        if (inFirst) found.lastInSection = static_cast<long>(i);
        for (std::size_t v = 0; v < values.size(); ++v)
            if (found.ofValue[v] < 0 && AsciiLower(values[v].first) == line.name)
                found.ofValue[v] = static_cast<long>(i);
    }
    return found;
}

// A key line with a new value: the key as written and the spacing after '=' stay.
std::string WithValue(std::string_view body, const std::string& value) {
    std::size_t valueStart = body.find('=') + 1;
    while (valueStart < body.size() && (body[valueStart] == ' ' || body[valueStart] == '\t'))
        ++valueStart;
    return std::string(body.substr(0, valueStart)) + Encode(value);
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
    std::string out;
    if (text.starts_with(kIniByteOrderMark)) {
        out = kIniByteOrderMark;
        text.remove_prefix(kIniByteOrderMark.size());
    }
    const std::vector<Line> lines = SplitLines(text);
    // The line end the file uses, for the lines we add.
    std::string eol = "\n";
    for (const auto& l : lines)
        if (!l.end.empty()) {
            eol = std::string(l.end);
            break;
        }

    const TKeyLines found = FindKeyLines(lines, section, values);
    std::string added;  // lines for the keys not there yet
    for (std::size_t v = 0; v < values.size(); ++v)
        if (found.ofValue[v] < 0) added += values[v].first + "=" + Encode(values[v].second) + eol;
    const long insertAfter = found.lastInSection >= 0 ? found.lastInSection : found.sectionHeader;

    const std::size_t start = out.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        long which = -1;  // the value for this line; of a key given twice, the last
        for (std::size_t v = 0; v < values.size(); ++v)
            if (found.ofValue[v] == static_cast<long>(i)) which = static_cast<long>(v);
        if (which >= 0)
            out += WithValue(l.body, values[static_cast<std::size_t>(which)].second);
        else
            out += l.body;
        const bool insertHere = static_cast<long>(i) == insertAfter && !added.empty();
        out += l.end.empty() && insertHere ? std::string_view(eol) : l.end;
        if (insertHere) out += added;
    }
    if (found.sectionHeader < 0 && !added.empty()) {
        if (!out.empty() && !out.ends_with('\n')) out += eol;
        if (out.size() > start) out += eol;  // a blank line before the new section
        out += "[" + std::string(TrimSpace(section)) + "]" + eol + added;
    }
    return out;
}

namespace {

// Puts text in the place of the file at target in one step: a temporary file beside it,
// renamed over it, with the old file's permissions (and owner, where we may set it). In a
// folder we may not write, a file we may write is rewritten in place.
bool ReplaceFileText(const std::string& target, const std::string& text, bool exists,
                     const struct stat& st, const std::string& what, std::string& error) {
    const std::string kept = "\rIt was left as it was.";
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
        if (exists && ::access(target.c_str(), W_OK) == 0) {
            const int w = OpenToRewrite(target);
            if (w >= 0) {
                const bool ok = WriteAll(w, text) &&
                                ::ftruncate(w, static_cast<off_t>(text.size())) == 0 &&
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
    TakeModeAndOwner(out, exists ? &st : nullptr);
    const bool ok = WriteAll(out, text) && SyncFile(out) == 0;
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

}  // namespace

bool WriteIniValues(const std::string& fileName, std::string_view section, const TIniValues& values,
                    std::string& error) {
    const std::string what = "The settings file " + fileName;
    const std::string kept = "\rIt was left as it was.";
    for (const auto& [key, value] : values)
        if (!ValidIniValue(value) || !ValidIniValue(key)) {
            error = "A settings value cannot hold a line break.";
            return false;
        }

    // The old text, read as the reader reads it; a missing file is made below.
    std::string text;
    struct stat st {};
    int err = 0;
    const TIniFileRead read = ReadIniText(fileName, text, st, err);
    switch (read) {
        case TIniFileRead::Read:
        case TIniFileRead::Missing: break;
        case TIniFileRead::NotRegular:
            error = what + " is not a regular file." + kept;
            return false;
        case TIniFileRead::Failed:
            error = what + " could not be read: " + SysText(err) + kept;
            return false;
    }
    const bool exists = read == TIniFileRead::Read;
    if (text.size() > kIniMaxFileSize || text.find('\0') != std::string::npos) {
        error = what + " does not look like a settings file (" +
                (text.size() > kIniMaxFileSize ? "too large" : "binary data") + ")." + kept;
        return false;
    }

    const std::string newText = SetIniValues(text, section, values);
    if (exists && newText == text) return true;
    // The file a symlink names is the one replaced; the link stays.
    return ReplaceFileText(exists ? RealPath(fileName) : fileName, newText, exists, st, what,
                           error);
}
