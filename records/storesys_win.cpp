#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "records/recordsfile.h"
#include "records/storesys.h"

bool IsDiskFullError(int systemError) {
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL;
}

std::string FileUri(const std::string& fileName) {
    return FileUriOf(fileName, TPathStyle::Windows);
}

std::string FileChangeStamp(const std::string& fileName) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &a)) return {};
    const auto wide = [](DWORD high, DWORD low) {
        return std::to_string((static_cast<unsigned long long>(high) << 32) | low);
    };
    return wide(a.nFileSizeHigh, a.nFileSizeLow) + "/" +
           wide(a.ftLastWriteTime.dwHighDateTime, a.ftLastWriteTime.dwLowDateTime);
}

// Windows's locks belong to a handle, not to the process: a file may be opened to find out.
// A folder's read-only attribute means nothing for its files: folders count as writable (a
// folder that is not says so when SQLite makes its side files there).
int WriteAccessError(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return ENOENT;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return 0;
    if (std::FILE* f = std::fopen(path.c_str(), "r+b")) {
        std::fclose(f);
        return 0;
    }
    return errno ? errno : EACCES;
}

namespace {

// A process's creation time (100 ns since 1601), empty when it is not running.
std::string CreatedOf(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? std::string("?") : std::string();
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    std::string out;
    if (GetProcessTimes(h, &created, &exited, &kernel, &user) && GetExitCodeProcess(h, &code) &&
        code == STILL_ACTIVE)
        out = std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                             created.dwLowDateTime);
    CloseHandle(h);
    return out;
}

}  // namespace

std::string ThisProcessOwner() {
    const DWORD pid = GetCurrentProcessId();
    return ThisBench() + "||" + std::to_string(pid) + "|" + CreatedOf(pid);
}

TOwnerState OwnerState(const std::string& owner) {
    std::vector<std::string> parts;
    std::istringstream in(owner);
    for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
    if (parts.size() != 4 || parts[0].empty() || parts[0] != ThisBench() || parts[3].empty() ||
        parts[2].empty() || parts[2].find_first_not_of("0123456789") != std::string::npos)
        return TOwnerState::Unknown;
    const std::string created = CreatedOf(static_cast<DWORD>(std::stoul(parts[2])));
    if (created == "?") return TOwnerState::Unknown;  // another user's: cannot be told
    return created == parts[3] ? TOwnerState::Running : TOwnerState::Ended;
}
