#pragma once
// Where the program finds its files: the settings file and the log file sit beside the
// executable and are named after it (renaming the executable renames both).
#include <string>

struct TProgNames {
    std::string ProgName;  // file name without directory and without its last extension
    std::string ProgPath;  // absolute directory of the executable, ending in '/'
    // The settings and log files when they are not beside the executable (an installed
    // program, shell/placement.h); empty: beside it.
    std::string IniFile{};
    std::string LogFile{};
};

// exePath is the path the program was started as (argv[0]). A path without a '/' is looked
// up in PATH, a relative one is made absolute against cwd; symlinks are not resolved, so a
// link's own name counts. ProgName is cut to 255 characters; ProgPath is kept whole.
TProgNames GetProgNames(const std::string& exePath, const std::string& cwd,
                        const std::string& pathEnv);
// The names from a Windows program's full path ("C:\\Tools\\vorlane.exe"): ProgPath ends in
// '\\'. The same cuts as above.
TProgNames GetProgNamesFromModulePath(const std::string& modulePath);
// The same for the running process: on Linux from argv[0], the current directory and $PATH;
// on Windows from the module's own path (GetModuleFileNameW), argv0 unused.
TProgNames GetProgNames(const char* argv0);

inline std::string IniFileNameOf(const TProgNames& n) {
    return n.IniFile.empty() ? n.ProgPath + n.ProgName + ".ini" : n.IniFile;
}
inline std::string LogFileNameOf(const TProgNames& n) {
    return n.LogFile.empty() ? n.ProgPath + n.ProgName + ".log" : n.LogFile;
}
