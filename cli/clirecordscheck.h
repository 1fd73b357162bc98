#pragma once
// vorlane-cli records check: the whole service records file checked (SQLite's integrity
// check), only read. "ok" on standard output and status 0 when it is sound; otherwise what is
// damaged, one line each, and status 1; a file that cannot be checked at all (none there, not
// a service records file) gives the store's message and status 3.
#include <ostream>
#include <string>
#include <vector>

struct TCliStatus;

// The output for a check's lines: "ok\n", or the lines; as JSON one object
// {"command":"records check","file":...,"ok":...,"problems":[...]}.
std::string FormatRecordsCheck(const std::string& fileName, const std::vector<std::string>& lines,
                               bool json);

TCliStatus RunRecordsCheck(const std::string& fileName, bool json, std::ostream& out);
