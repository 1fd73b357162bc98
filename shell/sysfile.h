#pragma once
// The POSIX file calls the shell and the readings file make, on Windows too: mingw-w64's C
// runtime has open, read, write, lseek and fstat, and lacks what is filled in here. Files are
// opened in binary mode there (O_BINARY, 0 on Linux), so that a line's CR LF stays as written.
// The calls that differ are in sysfile_posix.cpp and sysfile_win.cpp, the build picks one;
// the open flags stay macros here, as every caller's open() takes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#ifdef _WIN32
#include <io.h>
// No fork, so nothing to close on exec; no pipe can stand in a file's place.
#define O_CLOEXEC 0
#define O_NONBLOCK 0
#else
#define O_BINARY 0
#endif

// fsync, or _commit on Windows.
int SyncFile(int fd);
// A new, empty file named from pattern (its last six characters "XXXXXX" replaced), opened
// for writing; -1 with errno set when none can be made.
int MakeTempFile(std::string& pattern);
// rename(from, to), replacing an existing `to` on Windows as well.
bool ReplaceFileWith(const std::string& from, const std::string& to);
// The absolute path of a file, symbolic links resolved where there are any; empty on failure.
std::string ResolvedPath(const std::string& path);
// mkdir with the given mode (Windows has no modes).
int MakeFolder(const std::string& path, int mode);
// The user may create files in dir.
bool FolderWritable(const std::string& dir);
// The file exists and this process may append to it now: judged by opening it so, since on
// Windows access() looks only at the read-only flag, not at the user's rights or at another
// program holding the file.
bool FileAppendable(const std::string& path);
// A file written in fd to replace another takes that one's mode (the bits of was->st_mode)
// and owner where it may; a new file (was nullptr) is 0644. Windows has neither: nothing.
void TakeModeAndOwner(int fd, const struct stat* was);

// The characters that end a folder's name in a path: "/", on Windows "/\\".
extern const char kPathSeparators[];

// The user's own folders as the system gives them; the other system's stays empty.
struct TUserFolders {
    std::string home;          // Linux: $HOME, or the home in the password database
    std::string localAppData;  // Windows: %LOCALAPPDATA%
};
TUserFolders UserFolders();
