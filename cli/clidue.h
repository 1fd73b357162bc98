#pragma once
// vorlane-cli due: the devices due for calibration, soonest first, as lines of text
// (tab-separated, as the history's) or one JSON object: from the service records file, or with
// a workshop server set from the server (every bench's) together with this bench's file (its
// visits not yet sent), each device saying which. The formatting is pure; RunDue and
// RunWorkshopDue read (the file only read) and list.
#include <ctime>
#include <ostream>
#include <string>

#include "cli/cliargs.h"
#include "records/due.h"

struct TCliStatus;

// Where the list came from: the records file alone, or the workshop server with this bench's
// records not yet sent (then each device says which).
enum class TDueFrom { Records, Server };

// One device due, its fields separated by tabs (control characters shown as spaces):
//   due date (local), "overdue 12 days" / "due now" / "due in 5 days", serial, device
//   (its Info text, or "unidentified"), bench, "passed 2026-06-01 10:00:00" or "never
//   passed", the certificate of that pass ("-" without one), "every 180 days"; from the
//   server also "on the server" or "not yet sent" (counts visits of this bench's file the
//   server does not have yet).
std::string DueLine(const TDueEntry& e, TDueFrom from = TDueFrom::Records);
// A device without a serial: device, bench, "last visit 2026-12-15 14:03:07" (and from the
// server, where it is, as DueLine).
std::string NoSerialLine(const TDeviceFacts& d, TDueFrom from = TDueFrom::Records);
// The whole output, ending with a line feed: the lines due, then (after a blank line when
// both are there) "no serial" and a line per device without one; nothing when both are
// empty. json: one object on one line, {"within_days":..,"default_interval_days":..,
// "source":"records"|"server","due":[...],"no_serial":[...]}, each device with "unsent".
std::string FormatDue(const TDueList& list, int withinDays, int defaultIntervalDays, bool json,
                      TDueFrom from = TDueFrom::Records);

// Lists what is due in fileName by o.withinDays from now. A file that is not there has
// nothing due: the note "no service records in FILE" on err, status 0. One that cannot be
// read: status 3 and the store's message.
TCliStatus RunDue(const TCliOptions& o, const std::string& fileName, int defaultIntervalDays,
                  std::ostream& out, std::ostream& err);
// With a workshop server: its devices (every bench's) and this bench's file's together, a
// device the file adds to marked "not yet sent". The server as workshop/readsource.h says:
// when it cannot be read, RunDue with the note on err. A file that cannot be read: the
// server's devices, said on err.
TCliStatus RunWorkshopDue(const TCliOptions& o, const std::string& server,
                          const std::string& recordsFile, int defaultIntervalDays,
                          std::ostream& out, std::ostream& err);
