// The running program's names on Linux: from argv[0], the current directory and $PATH.
#include "shell/progfiles.h"

#include <unistd.h>

#include <cstdlib>

TProgNames GetProgNames(const char* argv0) {
    std::string cwd;
    if (char* c = ::getcwd(nullptr, 0)) {
        cwd = c;
        std::free(c);
    }
    const char* pathEnv = std::getenv("PATH");
    return GetProgNames(argv0 ? argv0 : "vorlane", cwd, pathEnv ? pathEnv : "");
}
