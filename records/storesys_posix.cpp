#include <cerrno>
#include <cstring>

#include "records/storesys.h"

bool IsDiskFullError(int systemError) { return systemError == ENOSPC || systemError == EDQUOT; }

std::string FileUri(const std::string& fileName) {
    static const char kHex[] = "0123456789ABCDEF";
    // An absolute path gets an empty authority ("file:///..."), so that "//x" stays a path.
    std::string uri = fileName.starts_with('/') ? "file://" : "file:";
    for (const char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~/", ch)) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri;
}
