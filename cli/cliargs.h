#pragma once
// vorlane-cli's command line, read without touching the device: the options, the command
// and its arguments, or a message saying what is wrong with them. Pure.
//
//   vorlane-cli [--port PATH] [--baud N] [--json] [--log FILE] [--identify]
//               [--serial TEXT] [--interval-days N] [--records FILE | --no-records]
//               COMMAND [ARGS] [COMMAND [ARGS]...]
//
// Options may stand before, between or after the commands; "--opt VALUE" and "--opt=VALUE"
// both work. Several device commands make one run (one visit of the device): a word that names
// a command begins the next one (no command's arguments is a command's name). A watch can only
// be the last; history, due and records check are runs of their own.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configblock.h"
#include "gastest/gastest.h"

enum class TCliCommand {
    Help,              // --help: the usage text on standard output
    Version,           // --version
    Values,            // Get Values
    Info,              // Info
    Ports,             // Ports Status
    Adc,               // Get ADC Data
    Show,              // a Show selection
    Calibrate,         // Do CALibration, only with --yes
    Restart,           // ReStart, only with --yes
    ConfigGet,         // read the configuration block
    ConfigSet,         // read, change, write, read back
    Watch,             // Get Values every --interval seconds
    History,           // the recorded visits, newest first (no device)
    Identify,          // --identify: Info before the run's first command, its text not printed
    RecordsCheck,      // the records file checked whole (no device)
    Due,               // the devices due for calibration, from the records (no device)
    Sync,              // the records file synced to the workshop server now (no device)
    WorkshopInit,      // the workshop server's schema made or brought up to date
    WorkshopAddBench,  // a bench's login role on the workshop server
    GasTest,           // a bump test or a calibration check on every --port at once
};

struct TConfigChange {
    TConfigField field;
    long value;
};

struct TCliOptions {
    std::optional<std::string> port;  // --port: instead of the settings file's "port"
    std::optional<int> baud;          // --baud: instead of its "baud"
    bool json = false;                // one JSON object per result
    std::string logFile;              // --log: empty for no log
    // --records: the service records file to record into (a device command), to list
    // (history) or to check (records check); none: the window's, beside its log.
    std::optional<std::string> recordsFile;
    bool noRecords = false;  // --no-records: a device command records nothing
    bool identify = false;   // --identify: the visit gets the device's Info text first
    // --serial: the device's serial number, the visit's label from its start; none: no label.
    std::optional<std::string> serial;
    // --interval-days: the device's calibration interval, set on the visit (1..3650); 0: none
    // set, the default applies.
    int intervalDays = 0;
    TCliCommand command = TCliCommand::Help;

    std::uint8_t showSelector = 0;       // show: the selector bit
    std::string showName;                // show: "ch4", "lpg", "battery" or "temperature"
    bool yes = false;                    // calibrate, restart: confirmed
    bool force = false;                  // config set: write over a block that fails its CRC
    std::vector<TConfigChange> changes;  // config set, in the order given
    double intervalS = 0;                // watch
    long count = -1;                     // watch: -1 until interrupted
    std::string deviceText;              // history --device: empty for every device
    std::optional<std::time_t> since;    // history --since
    long long visit = 0;                 // history --visit: the one visit shown; 0 for the list
    bool csv = false;                    // history --visit --csv
    // --server: the workshop server's connection string instead of "[workshop] server".
    std::optional<std::string> server;
    bool workshop = false;       // history --workshop: every bench's visits, from the server
    bool passwordStdin = false;  // workshop add-bench --password-stdin
    std::string benchName;       // workshop add-bench NAME
    int withinDays = 0;          // due --within: also those due within these days

    // gastest: every --port given, in order (port holds the last, as for the other commands).
    std::vector<std::string> ports;
    bool gasGiven = false;        // --gas KIND:CONCENTRATION
    TTestGas gas;                 // --gas, --lot, --expiry, --tolerance
    bool bump = false;            // --bump: a bump test, not a calibration check
    std::optional<TCalibratePolicy> calibrate;  // --calibrate; none: [gastest] calibrate
    bool accept = false;          // --accept: each visit gets its proposed verdict
    std::string verdict;          // --verdict: "pass" or "fail" for every visit; empty: none
    std::optional<std::string> technician;  // --technician
    std::optional<std::string> notes;       // --notes
};

struct TCliParse {
    bool ok = false;
    std::string error;    // one line, when !ok
    TCliOptions options;  // the first command
    // The run's commands in order, each with the options and its own arguments; the first is
    // options (help and version: the only one).
    std::vector<TCliOptions> commands;
};

TCliParse ParseCliArgs(const std::vector<std::string>& args);  // without argv[0]

// The command's name as the messages and the JSON objects give it ("config set").
std::string CommandName(const TCliOptions& o);

// The usage text (--help); the manual page says the same at length.
extern const char kCliUsage[];

// A --since date: "YYYY-MM-DD" (local midnight) or "YYYY-MM-DD HH:MM", local time; false
// for anything else (a day or time that does not exist, such as 2026-02-30 or 24:00).
bool ParseLocalDate(const std::string& text, std::time_t& out);

// The window program whose settings file this program reads: "vorlane" for "vorlane-cli"
// (a trailing "-cli" goes), a name without it stays as it is.
std::string WindowProgName(const std::string& cliProgName);
