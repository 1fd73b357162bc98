#include <windows.h>

#include <cstring>

#include "records/storesys.h"

bool IsDiskFullError(int systemError) {
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL;
}

std::string FileUri(const std::string& fileName) {
    static const char kHex[] = "0123456789ABCDEF";
    // Backslashes as slashes; a drive's path ("C:/x") after an empty authority: file:///C:/x.
    std::string path = fileName;
    for (char& c : path)
        if (c == '\\') c = '/';
    std::string uri = "file:";
    if (path.size() >= 2 && path[1] == ':') uri += "///";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~/:", ch)) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri;
}
