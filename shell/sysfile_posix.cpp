// The file calls of shell/sysfile.h on Linux: the POSIX ones as they are.
#include "shell/sysfile.h"

#include <pwd.h>

#include <cstdlib>

const char kPathSeparators[] = "/";

namespace {
// O_NONBLOCK for the open's sake: a pipe without its other end fails or opens at once. A
// regular file's reads and writes do not look at it.
int OpenWith(const std::string& path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
}
}  // namespace

int OpenToRead(const std::string& path) { return OpenWith(path, O_RDONLY); }

int OpenToAppend(const std::string& path, TCreate create) {
    return OpenWith(path, O_WRONLY | O_APPEND | (create == TCreate::Yes ? O_CREAT : 0));
}

int OpenToRewrite(const std::string& path) { return OpenWith(path, O_WRONLY); }

int SyncFile(int fd) { return ::fsync(fd); }

int MakeTempFile(std::string& pattern) { return ::mkostemp(pattern.data(), O_CLOEXEC); }

bool ReplaceFileWith(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string ResolvedPath(const std::string& path) {
    std::string out;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        out = real;
        std::free(real);
    }
    return out;
}

int MakeFolder(const std::string& path, int mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode));
}

bool FolderWritable(const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; }

void TakeModeAndOwner(int fd, const struct stat* was) {
    ::fchmod(fd, was ? (was->st_mode & 07777) : 0644);
    if (was && ::fchown(fd, was->st_uid, was->st_gid) != 0) {
        // Not ours to give away: the file becomes the user's, which is what they edit.
    }
}

TUserFolders UserFolders() {
    TUserFolders f;
    if (const char* home = std::getenv("HOME")) f.home = home;
    if (f.home.empty()) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
            f.home = found->pw_dir;
    }
    return f;
}
