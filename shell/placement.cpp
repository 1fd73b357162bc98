#include "shell/placement.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/sysfile.h"

namespace {

// The folder inside the XDG base folders; the files in it are named after the program.
constexpr const char* kAppFolder = "vorlane";
// Its name inside %LOCALAPPDATA% on Windows.
constexpr const char* kWindowsAppFolder = "Vorlane";

// An XDG variable counts only when it holds an absolute path; anything else is ignored.
std::string Base(const std::string& xdg, const std::string& home, const char* fallback) {
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    if (home.empty() || home.front() != '/') return {};
    return home + (home.ends_with('/') ? "" : "/") + fallback;
}

std::string Join(std::string dir, const std::string& name) {
    while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
    return dir + (dir.ends_with('/') ? "" : "/") + name;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool IsRegular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TPlacement PlaceProgFiles(const TProgNames& names, const TPlacementFacts& facts) {
    TPlacement p;
    p.IniFileName = names.ProgPath + names.ProgName + ".ini";
    p.LogFileName = names.ProgPath + names.ProgName + ".log";
    if (facts.folderWritable) return p;  // run from its own folder: everything beside it

    if (!facts.localAppData.empty()) {
        // Windows: one folder for both. A settings file beside the program is still read.
        std::string dir = facts.localAppData;
        if (!dir.ends_with('\\') && !dir.ends_with('/')) dir += '\\';
        dir += kWindowsAppFolder;
        if (!facts.iniBesideExists) {
            p.IniFileName = dir + "\\" + names.ProgName + ".ini";
            p.iniBeside = false;
        }
        if (!facts.logBesideWritable) {
            p.LogFileName = dir + "\\" + names.ProgName + ".log";
            p.logBeside = false;
        }
        return p;
    }

    const std::string config = Base(facts.xdgConfigHome, facts.home, ".config");
    const std::string state = Base(facts.xdgStateHome, facts.home, ".local/state");
    // A settings file beside the executable is always the one read (an administrator may
    // have put it there for every user).
    if (!facts.iniBesideExists && !config.empty()) {
        p.IniFileName = Join(Join(config, kAppFolder), names.ProgName + ".ini");
        p.iniBeside = false;
    }
    // The log goes where it can be written: beside the program only if a writable log is
    // already there.
    if (!facts.logBesideWritable && !state.empty()) {
        p.LogFileName = Join(Join(state, kAppFolder), names.ProgName + ".log");
        p.logBeside = false;
    }
    return p;
}

bool PortNeverChosen(const TPlacement& placement) {
    return !placement.iniBeside && !IsRegular(placement.IniFileName);
}

TPlacementFacts GatherPlacementFacts(const TProgNames& names) {
    TPlacementFacts f;
    const std::string ini = names.ProgPath + names.ProgName + ".ini";
    const std::string log = names.ProgPath + names.ProgName + ".log";
    f.iniBesideExists = IsRegular(ini);
    f.folderWritable = FolderWritable(names.ProgPath);
    f.logBesideWritable = IsRegular(log) && FileAppendable(log);
    f.xdgConfigHome = Env("XDG_CONFIG_HOME");
    f.xdgStateHome = Env("XDG_STATE_HOME");
    const TUserFolders user = UserFolders();
    f.home = user.home;
    f.localAppData = user.localAppData;
    return f;
}

TProgNames WithPlacement(TProgNames names, const TPlacement& placement) {
    names.IniFile = placement.IniFileName;
    names.LogFile = placement.LogFileName;
    return names;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool MakeFolders(const std::string& dir, std::string& error) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = dir + ": " + std::strerror(ENOTDIR);
        return false;
    }
    const std::string parent = FolderOf(dir);
    if (parent != dir && !MakeFolders(parent, error)) return false;
    if (MakeFolder(dir, 0700) != 0 && errno != EEXIST) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
