#pragma once
// vorlane-report's command line, parsed apart from Qt and the store:
//   vorlane-report [--db FILE] (--visit N | --latest) -o OUT.pdf [--paper a4|letter]
//   vorlane-report --help | --version
#include <string>
#include <vector>

enum : int {
    kReportOk = 0,
    kReportUsage = 2,    // the command line is wrong
    kReportStore = 3,    // the records file cannot be opened or read
    kReportNoVisit = 4,  // no such visit, or no visit at all for --latest
    kReportOutput = 5,   // the PDF cannot be written
};

struct TReportArgs {
    bool help = false, version = false;
    std::string db;  // empty: beside the window's log
    long long visit = 0;
    bool latest = false;
    std::string out;
    std::string paper;  // "", "a4", "letter"
};

struct TReportParse {
    bool ok = true;
    std::string error;
    TReportArgs args;
};

TReportParse ParseReportArgs(const std::vector<std::string>& args);  // without argv[0]

extern const char* const kReportUsageText;

// "vorlane" for "vorlane-report": the window whose log the records sit beside.
std::string WindowNameOfReport(const std::string& progName);
