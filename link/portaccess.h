#pragma once
// What to tell the operator when the system refuses the port to the user (EACCES): on
// Debian serial devices belong to the group "dialout".
#include <string>

// "" for any other error; else a line (starting with "\r") to add below the system's text.
std::string PortAccessHint(int err);
