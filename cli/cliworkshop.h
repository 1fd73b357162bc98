#pragma once
// vorlane-cli's workshop commands: sync (the bench's records file to the workshop server,
// now, saying what it did), workshop init and workshop add-bench (an administrator's, once),
// and history --workshop (every bench's visits, from the server; this bench's own file with a
// note when the server cannot be reached), and due from the server when one is set (cli/clidue.h). The server is --server or "[workshop] server".
#include <istream>
#include <ostream>
#include <string>

#include "cli/cliargs.h"

struct TCliStatus;

// The connection string: --server, else the settings file's; empty when neither gives one.
std::string WorkshopServerOf(const TCliOptions& o, const std::string& iniFileName);

// A records file that is not there: nothing to send, a note on err.
TCliStatus RunSync(const TCliOptions& o, const std::string& server, const std::string& recordsFile,
                   std::ostream& out, std::ostream& err);
TCliStatus RunWorkshopInit(const std::string& server, std::ostream& out);
// The password, with --password-stdin, is the first line of in (its line end left out).
TCliStatus RunAddBench(const TCliOptions& o, const std::string& server, std::istream& in,
                       std::ostream& out);
TCliStatus RunWorkshopHistory(const TCliOptions& o, const std::string& server,
                              const std::string& recordsFile, std::ostream& out, std::ostream& err);
