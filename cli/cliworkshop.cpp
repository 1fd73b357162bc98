/*
 * Runs the commands that need the workshop server and turns each outcome into an exit status with
 * a one-line message. The connection string is worked out first and handed to each command, which
 * turns an empty one away before doing anything else. Sync, init and add-bench print what was
 * achieved before they return a failure, so partial work stays visible. The history command
 * differs: when the server cannot serve it, it may go on with the bench's own records file.
 */
#include "cli/cliworkshop.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "cli/clidue.h"
#include "cli/clihistory.h"
#include "cli/clisession.h"
#include "records/due.h"
#include "shell/settings.h"
#include "workshop/readsource.h"
#include "workshop/sync.h"
#include "workshop/workshopdb.h"
#include "workshop/workshopreader.h"

namespace {

TCliStatus NoServer(const std::string& command) {
    return {kExitUsage, command +
                            ": no workshop server: give --server CONNINFO or set \"server\" in "
                            "[workshop] of vorlane.ini"};
}

}  // namespace

// An option that was given wins even when it is empty; the settings file is read only without one.
std::string WorkshopServerOf(const TCliOptions& o, const std::string& iniFileName) {
    if (o.server) return *o.server;
    return ReadWorkshopSettings(iniFileName).server;
}

TCliStatus RunSync(const TCliOptions&, const std::string& server, const std::string& recordsFile,
                   std::ostream& out, std::ostream& err) {
    if (server.empty()) return NoServer("sync");
    // No file: nothing recorded yet, nothing to send (and no file made for it).
    struct stat st {};
    // Only a missing file ends here as a success. Any other stat failure goes on to SyncRecords
    // with the same file name.
    if (::stat(recordsFile.c_str(), &st) != 0 && errno == ENOENT) {
        err << "vorlane-cli: no service records in " << recordsFile << std::endl;
        out << "up to date\n";
        return {};
    }
    // Run by hand: the visits the server refused before are sent again too.
    TSyncOptions options;
    options.retryRefused = true;
    const TSyncResult r = SyncRecords(server, recordsFile, options);
    // What was committed is said even when a later batch failed.
    if (r.visitsSent > 0 || (r.status.Ok() && r.localFailure.empty())) {
        // The summary is made from a copy with both failures cleared, so it speaks only of what
        // was committed; r keeps them for the exit status below.
        TSyncResult done = r;
        done.status = {};
        done.localFailure.clear();
        out << SyncSummary(done) << "\n";
    }
    // Each visit the server refused, with its reason; the others went.
    for (const TRefusedVisit& v : r.setAside) out << RefusedVisitText(v) << "\n";
    // The order sets which trouble is reported: a local failure, then the server's, then refused
    // visits. Refusals alone give kExitDevice, so a script can tell them from a sync that broke
    // off (kExitPort).
    if (!r.localFailure.empty()) return {kExitPort, "sync: " + r.localFailure};
    if (!r.status.Ok()) return {kExitPort, "sync: " + r.status.message};
    if (!r.setAside.empty())
        return {kExitDevice, "sync: " + GroupedNumber(static_cast<long long>(r.setAside.size())) +
                                 (r.setAside.size() == 1 ? " visit" : " visits") +
                                 " refused by the workshop server"};
    return {};
}

TCliStatus RunWorkshopInit(const std::string& server, std::ostream& out) {
    if (server.empty()) return NoServer("workshop init");
    TServerStatus s;
    auto db = TWorkshopDb::Connect(server, s);
    if (!db) return {kExitPort, "workshop init: " + s.message};
    std::vector<std::string> said;
    s = InitWorkshop(*db, said);
    // Printed before the status is looked at, so the steps reported up to a failure are still
    // shown.
    for (const std::string& line : said) out << line << "\n";
    if (!s.Ok()) return {kExitPort, "workshop init: " + s.message};
    return {};
}

TCliStatus RunAddBench(const TCliOptions& o, const std::string& server, std::istream& in,
                       std::ostream& out) {
    if (server.empty()) return NoServer("workshop add-bench");
    // The name is checked before standard input is read or the server is contacted.
    const std::string problem = BenchNameProblem(o.benchName);
    if (!problem.empty()) return {kExitUsage, "workshop add-bench: " + problem};
    // Stays without a value unless --password-stdin is given, which AddBench can tell from a
    // password.
    std::optional<std::string> password;
    if (o.passwordStdin) {
        std::string line;
        std::getline(in, line);
        // getline drops only the line feed, so input ending in CR LF would leave a carriage return
        // in the password. One is removed; spaces are kept.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty())
            return {kExitUsage,
                    "workshop add-bench: --password-stdin: no password on standard input"};
        password = line;
    }
    TServerStatus s;
    auto db = TWorkshopDb::Connect(server, s);
    if (!db) return {kExitPort, "workshop add-bench: " + s.message};
    std::vector<std::string> said;
    s = AddBench(*db, o.benchName, password, said);
    for (const std::string& line : said) out << line << "\n";
    // Whatever the server said (unreachable, refused, or a statement it failed): as for
    // sync and init, never the device's status.
    if (!s.Ok()) return {kExitPort, "workshop add-bench: " + s.message};
    return {};
}

TCliStatus RunWorkshopHistory(const TCliOptions& o, const std::string& server,
                              const std::string& recordsFile, std::ostream& out,
                              std::ostream& err) {
    if (server.empty()) return NoServer("history --workshop");
    TServerStatus s;
    const TReadPlan plan = PlanRead(server, TReader::CommandLine);
    // A reader that cannot be opened leaves its reason in s, and a failed listing copies its own
    // there, so both ways reach the FallBack decision below.
    if (auto reader = OpenReader(plan, s)) {
        TVisitFilter filter;
        filter.deviceText = o.deviceText;
        filter.since = o.since;
        auto visits = reader->ListVisits(filter);
        if (visits.Ok()) {
            out << FormatHistory(visits.value, o.json);
            return {};
        }
        s = visits.status;
    }
    if (!FallBack(plan, s)) return {kExitPort, "history --workshop: " + s.message};
    // The bench's own records, said to be only those.
    err << "vorlane-cli: " << FallbackNote(s.message) << std::endl;
    // The options are const, so a copy loses the workshop flag; the device, date and JSON choices
    // still apply to the local file. The note went to err, which keeps JSON on out clean.
    TCliOptions local = o;
    local.workshop = false;
    return RunHistory(local, recordsFile, out, err);
}
