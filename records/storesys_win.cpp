#include <windows.h>

#include <cerrno>
#include <cstdio>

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
