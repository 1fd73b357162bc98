#include "shell/progfiles.h"

#include <cstdlib>
#include <vector>

#include "shell/sysfile.h"

namespace {

constexpr std::size_t kMaxName = 255;

std::string Cut(std::string s) {
    if (s.size() > kMaxName) s.resize(kMaxName);
    return s;
}

// A directory is searchable, so X_OK alone would take one of the program's name for it.
bool IsExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// argv[0] without a '/' was found through PATH, like a shell does.
std::string SearchPath(const std::string& name, const std::string& pathEnv,
                       const std::string& cwd) {
    std::size_t start = 0;
    while (start <= pathEnv.size()) {
        std::size_t end = pathEnv.find(':', start);
        if (end == std::string::npos) end = pathEnv.size();
        std::string dir = pathEnv.substr(start, end - start);
        if (dir.empty()) dir = cwd;  // an empty PATH entry means the current directory
        std::string candidate = dir + (dir.ends_with('/') ? "" : "/") + name;
        if (IsExecutable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// Removes "." and ".." segments and doubled slashes without touching symlinks, so that a
// link's own name and directory are what counts.
std::string Normalise(const std::string& absolute) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < absolute.size()) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        std::string seg = absolute.substr(start, end - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

TProgNames GetProgNames(const std::string& exePath, const std::string& cwd,
                        const std::string& pathEnv) {
    std::string path = exePath;
    if (path.find('/') == std::string::npos) {
        std::string found = SearchPath(path, pathEnv, cwd);
        if (!found.empty()) path = found;
    }
    if (!path.starts_with('/')) path = cwd + "/" + path;
    path = Normalise(path);

    std::size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash + 1);
    std::string file = path.substr(slash + 1);
    // Only the last extension goes: a.b.exe gives a.b; a name without a dot stays whole.
    std::size_t dot = file.rfind('.');
    if (dot != std::string::npos) file.resize(dot);
    // The name is cut to 255 characters (the longest a file name can be anyway); the
    // directory never is: cut short it would name another directory.
    return TProgNames{Cut(file), dir};
}

TProgNames GetProgNamesFromModulePath(const std::string& modulePath) {
    const std::size_t sep = modulePath.find_last_of("\\/");
    std::string dir = sep == std::string::npos ? std::string() : modulePath.substr(0, sep + 1);
    std::string file = sep == std::string::npos ? modulePath : modulePath.substr(sep + 1);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string::npos) file.resize(dot);
    return TProgNames{Cut(file), dir};
}
