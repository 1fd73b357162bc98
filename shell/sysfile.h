#pragma once
// The POSIX file calls the shell and the readings file make, on Windows too: mingw-w64's C
// runtime has open, read, write, lseek and fstat, and lacks what is filled in here. Files are
// opened in binary mode there (O_BINARY, 0 on Linux), so that a line's CR LF stays as written.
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
