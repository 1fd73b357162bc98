#include "app/useroutput.h"

#include <windows.h>

#include <cstdio>

namespace {

// Standard output leads somewhere: a file or a pipe the caller redirected it to.
bool StdoutGoesSomewhere() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void ShowUserText(const char* text) {
    if (!StdoutGoesSomewhere()) {
        if (::AttachConsole(ATTACH_PARENT_PROCESS) &&
            std::freopen("CONOUT$", "w", stdout) != nullptr) {
            // The prompt has already been printed: start on a line of our own.
            std::fputs("\n", stdout);
        } else {
            ::MessageBoxA(nullptr, text, "vorlane", MB_OK | MB_ICONINFORMATION);
            return;
        }
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}
