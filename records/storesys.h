#pragma once
// What the record store asks of the system, which differs between Linux and Windows.
#include <string>

// Whether a system error code (SQLite's sqlite3_system_errno: errno, or GetLastError on
// Windows) says the disk is full: SQLite reports some writes on a full disk as a plain I/O
// error.
bool IsDiskFullError(int systemError);

// A file name as a SQLite URI ("file:///tmp/a%20b.db"), to which query parameters may be
// added ("?immutable=1").
std::string FileUri(const std::string& fileName);
