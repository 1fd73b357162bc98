#pragma once
// What the record store asks of the system, which differs between Linux and Windows.
#include <string>

// Whether a system error code (SQLite's sqlite3_system_errno: errno, or GetLastError on
// Windows) says the disk is full: SQLite reports some writes on a full disk as a plain I/O
// error.
bool IsDiskFullError(int systemError);

// What changes whenever the file is written: its size and its last write time to the
// finest step the system keeps (nanoseconds here, 100 ns on Windows; std::filesystem's time
// is whole seconds with mingw, too coarse to tell two writes in one second apart). Empty when
// the file cannot be looked at.
std::string FileChangeStamp(const std::string& fileName);

// 0 when this program may write the file or folder, otherwise the system's reason (EACCES,
// EROFS, EPERM, ENOENT). Asked without opening the file: on Linux, closing any descriptor of
// a file drops every lock this process holds on it, SQLite's connections' included (another
// program would then take this one's -wal and -shm for unused and remove them).
int WriteAccessError(const std::string& path);

// A file name as a SQLite URI ("file:///tmp/a%20b.db"), to which query parameters may be
// added ("?immutable=1"): FileUriOf with this system's style.
std::string FileUri(const std::string& fileName);

// The same for a path of either system's style: Windows's takes backslashes as slashes, a
// drive's path (C:\x.db as file:///C:/x.db) and a share's (\\server\share\x.db as
// file:////server/share/x.db). Every byte but letters, digits and "-._~/" (and ":" on Windows)
// is percent-encoded.
enum class TPathStyle { Posix, Windows };
std::string FileUriOf(const std::string& fileName, TPathStyle style);

// The process that records a visit, kept with it so that a later program can tell a visit
// left open by a crash or a kill from one another program is recording now: the machine, its
// boot, the process id and the process's start time ("host|boot|pid|start"; a process id
// reused by another process has another start time).
std::string ThisProcessOwner();

enum class TOwnerState {
    Running,  // that process runs now
    Ended,    // it surely ended (not running, or the machine started again since)
    Unknown,  // cannot be told (another machine, an owner of another form or none)
};
TOwnerState OwnerState(const std::string& owner);
