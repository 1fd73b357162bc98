// The operator's hint for a refused port on Linux: the dialout group.
#include "link/portaccess.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string PortAccessHint(int err, const std::string& path) {
    if (err != EACCES) return {};
    struct stat st {};
    // A path that cannot be examined gets no hint either.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    // Stays in the text when the lookup finds no name, for the shell to expand.
    std::string user = "$USER";
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // The call also returns 0 when the user has no entry, leaving found null, so both are checked.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        user = found->pw_name;
    return "\rOn Debian a user needs to be in the dialout group to use serial ports (sudo adduser " +
           user + " dialout), and to log in again after being added.";
}
