#pragma once
// vorlane-cli history: the visits of the service records file, newest first, as one line of
// text each or as a JSON array of one object each. The formatting is pure; RunHistory opens
// the file read-only (never creating, changing or upgrading it) and lists it.
#include <ostream>
#include <string>
#include <vector>

#include "cli/cliargs.h"
#include "records/records.h"

struct TCliStatus;

// One visit as a line of text, its fields separated by tabs (no field holds one: control
// characters in the device's text and elsewhere are shown as spaces):
//   id, start, end ("-" when the visit was never closed: under way, or its program was
//   killed), device (its Info text, or "unidentified", and the technician's label in
//   parentheses), port, bench, what was done.
std::string HistoryLine(const TVisitSummary& v);
// The same as one JSON object on one line, without a line end.
std::string HistoryJson(const TVisitSummary& v);
// The whole output: the lines, or the JSON array ("[]" when empty), ending with a line feed.
std::string FormatHistory(const std::vector<TVisitSummary>& visits, bool json);

// Lists the visits of fileName that o asks for (o.deviceText, o.since) onto out. A file that
// is not there is an empty history: the note "no service records in FILE" on err, status 0.
// One that cannot be read: status 3 and the store's message.
TCliStatus RunHistory(const TCliOptions& o, const std::string& fileName, std::ostream& out,
                      std::ostream& err);
