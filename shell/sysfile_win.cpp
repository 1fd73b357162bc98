// The file calls of shell/sysfile.h on Windows, filled in from the C runtime's _ forms and
// the Win32 file calls.
#include "shell/sysfile.h"

#include <direct.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <random>

const char kPathSeparators[] = "/\\";

namespace {
// _O_NOINHERIT keeps the handle from every process started from this one. A named pipe's open
// never waits on Windows, so there is nothing to ask for in place of O_NONBLOCK.
int OpenWith(const std::string& path, int flags) {
    return ::_open(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
}  // namespace

int OpenToRead(const std::string& path) { return OpenWith(path, _O_RDONLY); }

int OpenToAppend(const std::string& path, TCreate create) {
    return OpenWith(path, _O_WRONLY | _O_APPEND | (create == TCreate::Yes ? _O_CREAT : 0));
}

int OpenToRewrite(const std::string& path) { return OpenWith(path, _O_WRONLY); }

int SyncFile(int fd) { return ::_commit(fd); }

int MakeTempFile(std::string& pattern) {
    if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i)
            pattern[i] = kChars[rd() % (sizeof kChars - 1)];
        const int fd =
            ::_open(pattern.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

std::string ResolvedPath(const std::string& path) {
    char buf[MAX_PATH * 4];
    const DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    if (n == 0 || n >= sizeof buf) return {};
    return std::string(buf, n);
}

int MakeFolder(const std::string& path, int) { return ::_mkdir(path.c_str()); }

bool FolderWritable(const std::string& dir) {
    // Windows answers access() for a folder from its read-only flag alone; what the user's
    // rights allow only shows by making a file there.
    std::string probe = dir;
    if (!probe.empty() && probe.back() != '\\' && probe.back() != '/') probe += '\\';
    probe += "vorlane-write-test.XXXXXX";
    const int fd = MakeTempFile(probe);
    if (fd < 0) return false;
    ::_close(fd);
    ::DeleteFileA(probe.c_str());
    return true;
}

void TakeModeAndOwner(int, const struct stat*) {}

TUserFolders UserFolders() {
    TUserFolders f;
    if (const char* local = std::getenv("LOCALAPPDATA")) f.localAppData = local;
    return f;
}
