#pragma once
// Whether a system error code (SQLite's sqlite3_system_errno: errno, or GetLastError on
// Windows) says the disk is full: SQLite reports some writes on a full disk as a plain I/O
// error.
bool IsDiskFullError(int systemError);
