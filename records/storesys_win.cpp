#include <windows.h>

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
