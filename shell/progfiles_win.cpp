// The running program's names on Windows: from the module's own path.
#include "shell/progfiles.h"

#include <windows.h>

TProgNames GetProgNames(const char*) {
    std::wstring wide(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
        if (n == 0) return GetProgNamesFromModulePath("vorlane");
        if (n < wide.size()) {
            wide.resize(n);
            break;
        }
        wide.resize(wide.size() * 2);  // cut short: a longer path than MAX_PATH
    }
    // The file calls take the system's code page (the "A" forms), so the path is given so.
    const int len = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string path(static_cast<std::size_t>(len), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), path.data(), len,
                          nullptr, nullptr);
    return GetProgNamesFromModulePath(path);
}
