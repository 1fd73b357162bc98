#pragma once
// Where the service records live and what a visit says about the machine it was made on.
// Pure but for ThisBench, which asks the system.
#include <string>

// The records file for a log file: its ".log" becomes "-records.db" (any other name gets
// "-records.db" added), so the records sit beside the log and the readings file
// (vorlane.log -> vorlane-records.db), wherever the log was placed.
std::string RecordsFileNameOf(const std::string& logFileName);

// The machine's host name, the bench a visit was made on ("" when the system gives none).
std::string ThisBench();
