#include <cstring>

#include "records/storesys.h"

std::string FileUriOf(const std::string& fileName, TPathStyle style) {
    static const char kHex[] = "0123456789ABCDEF";
    const bool windows = style == TPathStyle::Windows;
    std::string path = fileName;
    if (windows)
        for (char& c : path)
            if (c == '\\') c = '/';
    // A path from the root ("/tmp/x", "//server/share/x") after an empty authority, so that
    // its own leading slashes stay the path's: file:///tmp/x, file:////server/share/x. A
    // drive's path the same way: file:///C:/x.
    std::string uri = "file:";
    if (path.starts_with('/'))
        uri += "//";
    else if (windows && path.size() >= 2 && path[1] == ':')
        uri += "///";
    const char* plain = windows ? "-._~/:" : "-._~/";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c && std::strchr(plain, ch))) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri;
}
