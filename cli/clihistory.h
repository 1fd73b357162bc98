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

// history --visit N: one visit whole, so that a quality system can take it in: the visit and
// the technician's fields, every reading (the test gas marked), the configuration before and
// after the visit (as the report has them) and every read and write, the commands and the
// errors. Device text by the rule of DeviceText (cli/clioutput.h); docs/cli.md shows both.
//
// As one JSON object on one line, ending with a line feed.
std::string VisitJson(const TVisit& v);
// In sections, each a line naming it (visit, readings, configuration, commands, errors), the
// columns' names, then one row per record; a blank line between sections. separator ',': CSV
// (a field holding a comma, quote or line break quoted, its quotes doubled); '\t': the text
// form (control characters as spaces, as the history's lines).
std::string VisitSections(const TVisit& v, char separator);

// Lists the visits of fileName that o asks for (o.deviceText, o.since) onto out. A file that
// is not there is an empty history: the note "no service records in FILE" on err, status 0.
// One that cannot be read: status 3 and the store's message. With o.visit, that visit alone;
// a visit that is not there (or no file): status 1.
TCliStatus RunHistory(const TCliOptions& o, const std::string& fileName, std::ostream& out,
                      std::ostream& err);
