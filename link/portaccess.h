#pragma once
// What to tell the operator when the system refuses the port to the user (EACCES): on
// Debian serial devices belong to the group "dialout".
#include <string>

// For a character device (a serial port) refused with EACCES, a line (starting with "\r")
// to add below the system's text; "" for any other error or any other kind of file (a
// regular file such as /etc/passwd is no matter of the dialout group).
std::string PortAccessHint(int err, const std::string& path);
