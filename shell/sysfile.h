#pragma once
// The POSIX file calls the shell and the readings file make, on Windows too: mingw-w64's C
// runtime has open, read, write, lseek and fstat, and lacks what is filled in here. Files are
// opened in binary mode there (O_BINARY, 0 on Linux), so that a line's CR LF stays as written.
// The calls that differ are in sysfile_posix.cpp and sysfile_win.cpp, the build picks one.
// The program's own files are opened through OpenToRead / OpenToAppend / OpenToRewrite, which
// ask each system for what it has: Windows has no O_CLOEXEC or O_NONBLOCK to pass to open().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#ifdef _WIN32
#include <io.h>
#else
#define O_BINARY 0
#endif

// The opens of the program's own files (settings, log, readings). Each gives a descriptor in
// binary mode that no program started from this one inherits (close-on-exec; on Windows not
// inheritable), and the open itself never waits: a pipe in the file's place with nobody at
// the other end opens at once (to read) or fails with ENXIO (to write), where the system has
// such pipes, instead of holding the program up. -1 with errno set on failure.
enum class TCreate { No, Yes };
int OpenToRead(const std::string& path);
// Every write goes to the end; with TCreate::Yes a missing file is made (0644).
int OpenToAppend(const std::string& path, TCreate create);
// Writing from the start of an existing file, which keeps its length until truncated.
int OpenToRewrite(const std::string& path);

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
