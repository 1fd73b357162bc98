#pragma once
// vorlane-cli gastest: a bump test or a calibration check (gastest/gastest.h, driven by
// workflow/gastestrun.h) on every --port at once. Each port is a rack port of
// workflow/gastestport.h: a session of its own on a thread of its own, with its own link, log
// lines named by the port and recorder (one visit each, all into the one records file). One line per step as it goes, named by the port;
// "Apply test gas: ..." once, when every device still under test is ready for it (a manifold
// gives the gas to all), and "Remove the test gas" once, when every one is done with it; then
// a table (or one JSON object with --json, the lines then on standard error). --accept gives
// each visit its proposed verdict, --verdict the one given, as the history's verdict (a
// certificate number with it); the test gas goes into each visit's notes either way.
#include <atomic>
#include <ctime>
#include <istream>
#include <ostream>
#include <string>

#include "cli/cliargs.h"
#include "cli/clisession.h"
#include "gastest/gastest.h"

struct TGasTestCliContext {
    std::string recordsFile;     // empty: nothing recorded
    TGasTestSettings settings;   // [gastest] of the settings file (--calibrate applied here)
    std::string bench;           // [workshop] bench; empty: the machine's name
    int baud = 19200;            // the settings file's, or --baud
    std::string logFile;         // --log; empty: none
    const std::atomic<bool>* stop = nullptr;  // set by Ctrl+C: every test is cancelled
    std::time_t now = 0;         // the expiry is held against this month; 0: now
};

// The exit status: 0 every device passed; 1 one failed or was not judged; 3 a port could not be
// opened or its line went down; 2 a test that cannot start (an expired gas, a port named twice
// under two names), refused before anything is sent.
TCliStatus RunGasTest(const TCliOptions& o, const TGasTestCliContext& c, std::istream& in,
                      std::ostream& out, std::ostream& err);
