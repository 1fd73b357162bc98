#pragma once
// Where a list of the workshop's records (what is due, every bench's visits) is read from:
// the workshop server or this bench's own records file, and what is said when it is the file
// though a server is set. One rule for the window's "Due...", its Service History's "Every
// bench" and vorlane-cli's `due` and `history --workshop`:
//
// - no server set: the bench's file, nothing said;
// - the bench's sync already finds the server unreachable, busy, refusing it or newer (the
//   window knows; the command line does not): the server is not asked again now, the file is
//   read and the note says why;
// - otherwise the server, with a connection of the read's own within its time limits; when
//   that fails (FallBack): a server not reached or busy just now, the file for everyone, the
//   note saying why; one that refuses the bench, is newer or fails the statement, the file
//   with the note in the window (which always shows a list), while vorlane-cli says the
//   failure and ends with status 3 (a setting to fix, not a moment to wait out).
#include <memory>
#include <string>

#include "workshop/workshopdb.h"

class TWorkshopReader;
struct TWorkshopStatus;

// Who reads: the window's reads give up on a connection sooner (WindowReadLimits: they run
// beside the technician's work), the command line's take the usual limits.
enum class TReader { Window, CommandLine };

struct TReadPlan {
    std::string server;  // the server to read; "" the bench's file only
    std::string note;    // why the file though a server is set; "" otherwise
    TReader reader = TReader::CommandLine;
    bool AskServer() const { return !server.empty(); }
    bool ServerSet() const { return AskServer() || !note.empty(); }
};

// sync: what the bench's own sync last found (the window's worker), or none.
TReadPlan PlanRead(const std::string& server, TReader reader,
                   const TWorkshopStatus* sync = nullptr);

// After the server's read failed: whether the bench's file stands in (with FallbackNote).
bool FallBack(const TReadPlan& plan, const TServerStatus& failed);

// "The workshop server could not be read (why): this bench's records only."
std::string FallbackNote(const std::string& why);

// The server's reader, connected as the plan says (on the calling thread, its own
// connection); none with the status saying why.
std::unique_ptr<TWorkshopReader> OpenReader(const TReadPlan& plan, TServerStatus& status);

// Where a list came from, as the window and the command line name it.
inline constexpr const char* kFromServer = "the workshop server (every bench)";
inline constexpr const char* kFromServerAndBench =
    "the workshop server (every bench) and this bench's records not yet sent (marked)";
inline constexpr const char* kFromBench = "this bench's records";
