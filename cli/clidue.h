#pragma once
// vorlane-cli due: the devices due for calibration from the service records file, soonest
// first, as lines of text (tab-separated, as the history's) or one JSON object. The
// formatting is pure; RunDue opens the file read-only and lists it.
#include <ctime>
#include <ostream>
#include <string>

#include "cli/cliargs.h"
#include "records/due.h"

struct TCliStatus;

// One device due, its fields separated by tabs (control characters shown as spaces):
//   due date (local), "overdue 12 days" / "due now" / "due in 5 days", serial, device
//   (its Info text, or "unidentified"), bench, "passed 2026-06-01 10:00:00" or "never
//   passed", the certificate of that pass ("-" without one), "every 180 days".
std::string DueLine(const TDueEntry& e);
// A device without a serial: device, bench, "last visit 2026-12-15 14:03:07".
std::string NoSerialLine(const TDeviceFacts& d);
// The whole output, ending with a line feed: the lines due, then (after a blank line when
// both are there) "no serial" and a line per device without one; nothing when both are
// empty. json: one object on one line, {"within_days":..,"default_interval_days":..,
// "due":[...],"no_serial":[...]}.
std::string FormatDue(const TDueList& list, int withinDays, int defaultIntervalDays, bool json);

// Lists what is due in fileName by o.withinDays from now. A file that is not there has
// nothing due: the note "no service records in FILE" on err, status 0. One that cannot be
// read: status 3 and the store's message.
TCliStatus RunDue(const TCliOptions& o, const std::string& fileName, int defaultIntervalDays,
                  std::ostream& out, std::ostream& err);
