/*
 * Turns the command line's words into checked options, one TCliOptions for each command of the
 * run, or into a one-line error. ParseCliArgs first picks out the options wherever they stand,
 * looking them up in kOptions and letting each row's function check and store its value. The words
 * left over are split into commands at each command name and looked up in kCommands, and every
 * command starts from a copy of the shared options before adding its own arguments. Only then are
 * rules checked that involve several options or commands, because they need the whole run.
 */
#include "cli/cliargs.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "device/protocol.h"
#include "shell/asciitext.h"
#include "shell/numtext.h"
#include "shell/settings.h"

// Nothing ties this text to kOptions and kCommands: a new option or command has to be added here
// by hand as well.
const char kCliUsage[] =
    "Usage: vorlane-cli [--port PATH] [--baud N] [--json] [--log FILE] [--identify]\n"
    "                   [--serial TEXT] [--interval-days N] [--records FILE | --no-records]\n"
    "                   COMMAND [ARGS] [COMMAND [ARGS]...]\n"
    "Talks to the gas-sensing device on a serial port and keeps each visit of a device in\n"
    "the service records the window keeps. Several commands in one run are one visit,\n"
    "run in the order given (a watch only as the last).\n"
    "\n"
    "Commands:\n"
    "  values                      gas concentration and kind, temperature, battery voltage\n"
    "  info                        the device's information text\n"
    "  ports                       the port and flag registers in binary\n"
    "  adc                         the four converter readings, hexadecimal and decimal\n"
    "  show ch4|lpg|battery|temperature\n"
    "                              the device's Show selection\n"
    "  calibrate --yes             start a calibration (refused without --yes)\n"
    "  restart --yes               restart the device (refused without --yes)\n"
    "  config get                  the configuration block: seven values and the CRC\n"
    "  config set [--force] KEY=VALUE...\n"
    "                              change the named values, write the block, read it back\n"
    "                              (keys: zgo lbo ht lm19 batdiv tempdiv auto)\n"
    "  watch --interval S [--count N]\n"
    "                              Get Values every S seconds, one CSV row per reading,\n"
    "                              until N readings or Ctrl+C\n"
    "  history [--device TEXT] [--since DATE]\n"
    "                              the recorded visits, newest first, one per line; DATE is\n"
    "                              YYYY-MM-DD or \"YYYY-MM-DD HH:MM\", local time\n"
    "  history --visit N [--json | --csv]\n"
    "                              one visit whole: readings, configuration, commands,\n"
    "                              errors and the technician's fields\n"
    "  records check               check the whole records file: \"ok\", or what is damaged\n"
    "  history --workshop [--device TEXT] [--since DATE]\n"
    "                              every bench's visits, from the workshop server\n"
    "  sync                        send the visits the workshop server has not got, now\n"
    "  workshop init               make (or bring up to date) the workshop server's records\n"
    "  workshop add-bench NAME [--password-stdin]\n"
    "                              a bench's login role on the workshop server (the password\n"
    "                              read from standard input)\n"
    "  gastest --port A [--port B ...] --gas KIND:PCT --lot L --expiry YYYY-MM\n"
    "          [--tolerance PCT] [--bump] [--calibrate never|ask|always]\n"
    "          [--accept | --verdict pass|fail] [--technician NAME] [--notes TEXT]\n"
    "                              a calibration check (or with --bump a bump test) on\n"
    "                              every port at once, one visit each; KIND is CH4 or LPG\n"
    "  due [--within DAYS]         the devices (by serial number) overdue for calibration,\n"
    "                              or due within DAYS, soonest first; devices without a\n"
    "                              serial apart (interval: [workshop] interval_days, else\n"
    "                              180 days, or the device's own --interval-days)\n"
    "\n"
    "Options:\n"
    "  --port PATH   serial port (default: \"port\" in the settings file, vorlane.ini)\n"
    "  --baud N      line speed (default: \"baud\" in the settings file, else 19200)\n"
    "  --json        one JSON object per result instead of text\n"
    "  --log FILE    append the time-stamped lines of the program's log to FILE\n"
    "  --identify    read the device's Info text first, so that the visit names the device\n"
    "                (nothing printed)\n"
    "  --serial TEXT the device's serial number: the visit's label from its start\n"
    "  --interval-days N\n"
    "                the device's calibration interval in days (1 to 3650), kept with the\n"
    "                visit: due N days after its last pass\n"
    "  --records FILE\n"
    "                the service records file to record into, list or check (default: the\n"
    "                window's, vorlane-records.db beside its log)\n"
    "  --no-records  record nothing\n"
    "  --server CONNINFO\n"
    "                the workshop server (default: \"server\" in [workshop] of vorlane.ini)\n"
    "  -h, --help    show this text;  --version  show the version\n"
    "\n"
    "Exit status: 0 success, 1 the device did not answer as expected, 2 a usage error,\n"
    "3 the port cannot be opened or went away (history, due, records check: the records file\n"
    "cannot be read; history --visit: 1 when there is no such visit; records check: 1 the\n"
    "file is damaged; gastest: 0 every device passed, 1 one failed or was not judged, 3 a\n"
    "port could not be opened or its line went down). Of several commands, the first\n"
    "command's status that is not 0.\n"
    "See vorlane-cli(1).\n";

namespace {

// The names must be in lower case, because ShowArgs lowers the typed word before comparing.
struct TShowName {
    const char* name;
    std::uint8_t selector;
};
const TShowName kShows[] = {
    {"ch4", ShowMethane},
    {"lpg", ShowLpg},
    {"battery", ShowBattery},
    {"temperature", ShowTemperature},
};

// Plain decimals only, and the whole text must be used up: "2.5" passes, while "2.5s" and "1e3"
// stop early and are refused. "inf" and "nan" do parse, which is why the result is also tested for
// being finite. The percentages of --gas and --tolerance go through here too.
bool ParseSeconds(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, out, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// The options without a value, as given. The others check their value and store it in the
// options; their error is one line, empty when the value is good.
struct TFlags {
    bool help = false, version = false, json = false, yes = false, force = false, noRecords = false,
         identify = false, csv = false, workshop = false, passwordStdin = false, bump = false,
         accept = false;
};
using TApplyValue = std::string (*)(TCliOptions& o, const std::string& value);

// Each row sets either flag or apply. ParseCliArgs looks at flag first and calls apply without a
// null check when there is none, so a row with neither would crash.
struct TOptionRow {
    const char* name;
    bool TFlags::*flag;  // an option without a value: the flag it sets
    TApplyValue apply;   // an option with a value: checks and stores it
    // The commands the option belongs to (none: every command), and how the message names them.
    std::vector<TCliCommand> onlyFor = {};
    const char* onlyForName = "";
};

std::string ApplyPort(TCliOptions& o, const std::string& v) {
    if (v.empty()) return "--port needs a path";
    if (v.find_first_of("\r\n") != std::string::npos)
        return "--port: a path with a line break cannot be a port";
    o.port = v;
    // Repeating the option overwrites port but extends ports: --port A --port B leaves B in the
    // one and both in the other. ParseCliArgs later allows more than one only for gastest.
    o.ports.push_back(v);
    return {};
}

std::string ApplyBaud(TCliOptions& o, const std::string& v) {
    int baud = 0;
    if (!ParseInt32(v, baud) || baud <= 0)
        return "--baud: '" + v + "' is not a line speed (a positive number)";
    o.baud = baud;
    return {};
}

std::string ApplyLog(TCliOptions& o, const std::string& v) {
    if (v.empty()) return "--log needs a file name";
    o.logFile = v;
    return {};
}

std::string ApplyRecords(TCliOptions& o, const std::string& v) {
    if (v.empty()) return "--records needs a file name";
    o.recordsFile = v;
    return {};
}

std::string ApplyServer(TCliOptions& o, const std::string& v) {
    if (v.empty()) return "--server needs a connection string (\"host=... dbname=vorlane ...\")";
    if (v.find_first_of("\r\n") != std::string::npos)
        return "--server: a connection string has no line breaks";
    o.server = v;
    return {};
}

std::string ApplyDevice(TCliOptions& o, const std::string& v) {
    if (v.empty()) return "--device needs a text to look for";
    o.deviceText = v;
    return {};
}

std::string ApplySince(TCliOptions& o, const std::string& v) {
    std::time_t t = 0;
    if (!ParseLocalDate(v, t))
        return "--since: '" + v + "' is not a date (YYYY-MM-DD or \"YYYY-MM-DD HH:MM\")";
    // Stored only once the date has parsed. A date without a time means its midnight, local time.
    o.since = t;
    return {};
}

// Every command that talks to the device.
const std::vector<TCliCommand> kDeviceCommands = {
    TCliCommand::Values,    TCliCommand::Info,      TCliCommand::Ports,   TCliCommand::Adc,
    TCliCommand::Show,      TCliCommand::Calibrate, TCliCommand::Restart, TCliCommand::ConfigGet,
    TCliCommand::ConfigSet, TCliCommand::Watch};

// Blanks around the number are cut off but count towards the 200 bytes. For " A12 " the first
// other character is at 1 and the last at 3, so 3 characters from 1 are kept. A text of nothing
// but blanks is refused before that arithmetic, which has no position to work with.
std::string ApplySerial(TCliOptions& o, const std::string& v) {
    const std::size_t from = v.find_first_not_of(" \t");
    if (from == std::string::npos) return "--serial needs the device's serial number";
    // The bytes are read as unsigned: as signed characters, the bytes of UTF-8 letters from 0x80
    // up would be negative and be taken for control characters.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F)
            return "--serial: a serial number holds no control characters (a tab, a line break)";
    if (v.size() > 200) return "--serial: longer than 200 bytes";
    o.serial = v.substr(from, v.find_last_not_of(" \t") - from + 1);
    return {};
}

// Both the test and its message take the limits from the same constants, so they cannot drift
// apart.
std::string ApplyIntervalDays(TCliOptions& o, const std::string& v) {
    int days = 0;
    if (!ParseInt32(v, days) || days < kIntervalDaysMin || days > kIntervalDaysMax)
        return "--interval-days: '" + v + "' is not a number of days from " +
               std::to_string(kIntervalDaysMin) + " to " + std::to_string(kIntervalDaysMax);
    o.intervalDays = days;
    return {};
}

std::string ApplyWithin(TCliOptions& o, const std::string& v) {
    int days = 0;
    // Unlike --interval-days, 0 is a good value here.
    if (!ParseInt32(v, days) || days < 0 || days > kIntervalDaysMax)
        return "--within: '" + v + "' is not a number of days from 0 to " +
               std::to_string(kIntervalDaysMax);
    o.withinDays = days;
    return {};
}

std::string ApplyVisit(TCliOptions& o, const std::string& v) {
    long long id = 0;
    const char* end = v.data() + v.size();
    const auto r = std::from_chars(v.data(), end, id);
    // Trailing text ("12x") leaves the pointer short of the end, and a number too big for the type
    // sets an error code. Refusing everything below 1 leaves 0 free to mean that no visit was
    // asked for, which ParseCliArgs relies on.
    if (r.ec != std::errc() || r.ptr != end || id < 1)
        return "--visit: '" + v + "' is not a visit's number (as the history lists it)";
    o.visit = id;
    return {};
}

std::string ApplyInterval(TCliOptions& o, const std::string& v) {
    // The value is parsed straight into the options, so a refused one may stay there; that does no
    // harm because the error ends the parse. The upper limit is one day.
    if (!ParseSeconds(v, o.intervalS) || o.intervalS <= 0 || o.intervalS > 86400)
        return "--interval: '" + v + "' is not a number of seconds above 0 (at most 86400)";
    return {};
}

std::string ApplyCount(TCliOptions& o, const std::string& v) {
    int n = 0;
    if (!ParseInt32(v, n) || n < 1)
        return "--count: '" + v + "' is not a number of readings (1 or more)";
    o.count = n;
    return {};
}

// "CH4:2.5", "lpg:1.0": the test gas's kind and its concentration in percent.
std::string ApplyGas(TCliOptions& o, const std::string& v) {
    // Without a colon the position is npos and the whole text becomes the kind. The condition
    // below tests for that first, so the part after the colon is only taken when there is one.
    // "CH4:2.5" gives "ch4" and 2.5.
    const auto colon = v.find(':');
    const std::string kind = AsciiLower(v.substr(0, colon));
    double c = 0;
    if (colon == std::string::npos || (kind != "ch4" && kind != "lpg") ||
        !ParseSeconds(v.substr(colon + 1), c) || c <= 0 || c > 100)
        return "--gas: '" + v + "' is not KIND:PERCENT (CH4 or LPG, above 0 and at most 100: "
               "CH4:2.5)";
    o.gas.kind = kind == "lpg" ? TGasKind::LPG : TGasKind::CH4;
    o.gas.concentration = c;
    // ParseCliArgs asks this flag, not the gas's fields, whether the option was given.
    o.gasGiven = true;
    return {};
}

// A text kept in the visit: no control characters, at most 200 bytes.
std::string PlainText(const char* option, const std::string& v, std::string& out) {
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F)
            return std::string(option) + ": no control characters (a tab, a line break)";
    // Bytes, not characters: a hundred two-byte UTF-8 letters already fill the limit.
    if (v.size() > 200) return std::string(option) + ": longer than 200 bytes";
    // Written only after both checks, so a refused text never reaches the target. An empty text
    // passes.
    out = v;
    return {};
}

std::string ApplyLot(TCliOptions& o, const std::string& v) {
    return PlainText("--lot", v, o.gas.lot);
}

std::string ApplyExpiry(TCliOptions& o, const std::string& v) {
    TYearMonth month;
    if (!ParseYearMonth(v, month))
        return "--expiry: '" + v + "' is not a month (YYYY-MM, as on the bottle: 2027-06)";
    // The parsed month serves only as the check; the text is kept as typed, and ParseCliArgs takes
    // an empty one to mean that no expiry was given.
    o.gas.expiry = v;
    return {};
}

std::string ApplyTolerance(TCliOptions& o, const std::string& v) {
    double t = 0;
    if (!ParseSeconds(v, t) || t <= 0 || t > 100)
        return "--tolerance: '" + v + "' is not a percentage above 0 and at most 100";
    o.gas.tolerancePercent = t;
    return {};
}

std::string ApplyCalibrate(TCliOptions& o, const std::string& v) {
    TCalibratePolicy p;
    if (!ParseCalibratePolicy(v, p)) return "--calibrate: '" + v + "' is not never, ask or always";
    o.calibrate = p;
    return {};
}

std::string ApplyVerdict(TCliOptions& o, const std::string& v) {
    const std::string lower = AsciiLower(v);
    if (lower != "pass" && lower != "fail") return "--verdict: '" + v + "' is neither pass nor fail";
    // Kept in lower case whatever was typed, so later code need only compare with "pass" and
    // "fail". An empty verdict means none was given.
    o.verdict = lower;
    return {};
}

std::string ApplyTechnician(TCliOptions& o, const std::string& v) {
    std::string text;
    std::string error = PlainText("--technician", v, text);
    // The options change only when the text was accepted.
    if (error.empty()) o.technician = text;
    return error;
}

std::string ApplyNotes(TCliOptions& o, const std::string& v) {
    std::string text;
    std::string error = PlainText("--notes", v, text);
    if (error.empty()) o.notes = text;
    return error;
}

// The rows copy kDeviceCommands while this table is built at program start, so that list has to
// stay above it: globals of one source file are initialised in the order they are defined. The
// order of the rows also decides which misplaced option is reported first.
const std::vector<TOptionRow> kOptions = {
    {"-h", &TFlags::help, nullptr},
    {"--help", &TFlags::help, nullptr},
    {"--version", &TFlags::version, nullptr},
    {"--json", &TFlags::json, nullptr},
    {"--port", nullptr, ApplyPort},
    {"--baud", nullptr, ApplyBaud},
    {"--log", nullptr, ApplyLog},
    {"--yes",
     &TFlags::yes,
     nullptr,
     {TCliCommand::Calibrate, TCliCommand::Restart},
     "calibrate and restart"},
    {"--force", &TFlags::force, nullptr, {TCliCommand::ConfigSet}, "config set"},
    {"--interval", nullptr, ApplyInterval, {TCliCommand::Watch}, "watch"},
    {"--count", nullptr, ApplyCount, {TCliCommand::Watch}, "watch"},
    {"--records", nullptr, ApplyRecords},
    {"--no-records", &TFlags::noRecords, nullptr, kDeviceCommands, "device commands"},
    {"--device", nullptr, ApplyDevice, {TCliCommand::History}, "history"},
    {"--since", nullptr, ApplySince, {TCliCommand::History}, "history"},
    {"--identify", &TFlags::identify, nullptr, kDeviceCommands, "device commands"},
    {"--visit", nullptr, ApplyVisit, {TCliCommand::History}, "history"},
    {"--csv", &TFlags::csv, nullptr, {TCliCommand::History}, "history --visit"},
    {"--server",
     nullptr,
     ApplyServer,
     {TCliCommand::Sync, TCliCommand::WorkshopInit, TCliCommand::WorkshopAddBench,
      TCliCommand::History, TCliCommand::Due},
     "sync, workshop, due and history --workshop"},
    {"--workshop", &TFlags::workshop, nullptr, {TCliCommand::History}, "history"},
    {"--password-stdin",
     &TFlags::passwordStdin,
     nullptr,
     {TCliCommand::WorkshopAddBench},
     "workshop add-bench"},
    {"--serial", nullptr, ApplySerial, kDeviceCommands, "device commands"},
    {"--interval-days", nullptr, ApplyIntervalDays, kDeviceCommands, "device commands"},
    {"--within", nullptr, ApplyWithin, {TCliCommand::Due}, "due"},
    {"--gas", nullptr, ApplyGas, {TCliCommand::GasTest}, "gastest"},
    {"--lot", nullptr, ApplyLot, {TCliCommand::GasTest}, "gastest"},
    {"--expiry", nullptr, ApplyExpiry, {TCliCommand::GasTest}, "gastest"},
    {"--tolerance", nullptr, ApplyTolerance, {TCliCommand::GasTest}, "gastest"},
    {"--bump", &TFlags::bump, nullptr, {TCliCommand::GasTest}, "gastest"},
    {"--calibrate", nullptr, ApplyCalibrate, {TCliCommand::GasTest}, "gastest"},
    {"--accept", &TFlags::accept, nullptr, {TCliCommand::GasTest}, "gastest"},
    {"--verdict", nullptr, ApplyVerdict, {TCliCommand::GasTest}, "gastest"},
    {"--technician", nullptr, ApplyTechnician, {TCliCommand::GasTest}, "gastest"},
    {"--notes", nullptr, ApplyNotes, {TCliCommand::GasTest}, "gastest"},
};

// Matches the full name only, so abbreviations such as --rec are unknown. The pointer returned
// leads into kOptions itself, and ParseCliArgs uses that address as the option's identity.
const TOptionRow* FindOption(std::string_view name) {
    for (const auto& row : kOptions)
        if (name == row.name) return &row;
    return nullptr;
}

// A command's arguments (the words after its name), checked and stored; an error or empty.
using TApplyArgs = std::string (*)(TCliOptions& o, const std::vector<std::string>& args);

// A null apply is more than a missing step: ParseCliArgs refuses arguments for such a command, so
// a new command that takes any needs a function here.
struct TCommandRow {
    const char* name;  // as typed: "values", "config get"
    TCliCommand command;
    TApplyArgs apply;  // nullptr: the command takes no arguments
};

std::string ShowArgs(TCliOptions& o, const std::vector<std::string>& args) {
    if (args.size() != 1) return "show needs one of ch4, lpg, battery, temperature";
    const std::string what = AsciiLower(args[0]);
    for (const auto& s : kShows) {
        if (what == s.name) {
            o.showSelector = s.selector;
            o.showName = s.name;
            return {};
        }
    }
    return "show: '" + args[0] + "' is not one of ch4, lpg, battery, temperature";
}

// Checks the pairs in the order typed and stops at the first bad one. A key given twice is stored
// twice, in that order.
std::string ConfigSetArgs(TCliOptions& o, const std::vector<std::string>& args) {
    if (args.empty()) return "config set needs at least one KEY=VALUE";
    for (const std::string& kv : args) {
        // The first equals sign divides the pair, so "ht=1=2" has the key "ht" and the text "1=2",
        // which then fails as a number.
        const auto eq = kv.find('=');
        if (eq == std::string::npos) return "config set: '" + kv + "' is not KEY=VALUE";
        const std::string key = kv.substr(0, eq), text = kv.substr(eq + 1);
        const TConfigFieldInfo* f = FindConfigField(key);
        if (!f)
            return "config set: unknown key '" + key +
                   "' (keys: zgo lbo ht lm19 batdiv tempdiv auto)";
        int v = 0;
        // Each field brings its own upper limit, and the message quotes both the limit and the key
        // from the field's entry.
        if (!ParseInt32(text, v) || v < 0 || v > f->max)
            return "config set: " + std::string(f->key) + " must be a number from 0 to " +
                   std::to_string(f->max) + ", not '" + text + "'";
        o.changes.push_back({f->field, v});
    }
    return {};
}

std::string AddBenchArgs(TCliOptions& o, const std::vector<std::string>& args) {
    // Only the number of words is checked here; the name itself is passed on as typed.
    if (args.size() != 1) return "workshop add-bench needs the bench's name";
    o.benchName = args[0];
    return {};
}

// Names of two words are written with one space, just as ReadCommand joins them. A new row also
// makes its first word start a new command in SplitCommands, and a new two-word name needs its own
// branch in ReadCommand.
const TCommandRow kCommands[] = {
    {"values", TCliCommand::Values, nullptr},
    {"info", TCliCommand::Info, nullptr},
    {"ports", TCliCommand::Ports, nullptr},
    {"adc", TCliCommand::Adc, nullptr},
    {"show", TCliCommand::Show, ShowArgs},
    {"calibrate", TCliCommand::Calibrate, nullptr},
    {"restart", TCliCommand::Restart, nullptr},
    {"config get", TCliCommand::ConfigGet, nullptr},
    {"config set", TCliCommand::ConfigSet, ConfigSetArgs},
    {"watch", TCliCommand::Watch, nullptr},
    {"history", TCliCommand::History, nullptr},
    {"records check", TCliCommand::RecordsCheck, nullptr},
    {"sync", TCliCommand::Sync, nullptr},
    {"workshop init", TCliCommand::WorkshopInit, nullptr},
    {"workshop add-bench", TCliCommand::WorkshopAddBench, AddBenchArgs},
    {"due", TCliCommand::Due, nullptr},
    {"gastest", TCliCommand::GasTest, nullptr},
};

const TCommandRow* FindCommand(std::string_view name) {
    for (const auto& row : kCommands)
        if (name == row.name) return &row;
    return nullptr;
}

// The command named by the first words, and the words left for its arguments; an error or
// empty. "config" takes a second word.
std::string ReadCommand(const std::vector<std::string>& words, const TCommandRow*& row,
                        std::vector<std::string>& args) {
    if (words.empty()) return "no command given (try --help)";
    // How many words the name has taken up; the rest are arguments.
    std::size_t used = 1;
    std::string name = words[0];
    if (name == "config") {
        if (words.size() < 2) return "config needs get or set";
        if (words[1] != "get" && words[1] != "set")
            return "config: '" + words[1] + "' is neither get nor set";
        // Joined with one space to match the spelling in kCommands.
        name += " " + words[1];
        used = 2;
    } else if (name == "records") {
        if (words.size() < 2) return "records needs check";
        if (words[1] != "check") return "records: '" + words[1] + "' is not check";
        name += " check";
        used = 2;
    } else if (name == "workshop") {
        if (words.size() < 2) return "workshop needs init or add-bench";
        if (words[1] != "init" && words[1] != "add-bench")
            return "workshop: '" + words[1] + "' is neither init nor add-bench";
        name += " " + words[1];
        used = 2;
    }
    // A name is one word, or "config" and the next; "config get" as one word is no command.
    row = used == 1 && name.find(' ') != std::string::npos ? nullptr : FindCommand(name);
    // The row is null both for a name that is not in the table and for a quoted "config get" that
    // arrived as one word.
    if (!row) return "unknown command '" + name + "' (try --help)";
    // For "config set ht=5" two words are used, which leaves "ht=5" as the only argument.
    args.assign(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
    return {};
}

// A word that begins a command ("config" of "config get"): the next command of a run.
bool StartsCommand(const std::string& word) {
    // Only first words count: "config" starts a command but "get" does not. An argument equal to
    // such a word would be taken for the next command; the names show accepts and KEY=VALUE pairs
    // cannot be.
    for (const auto& row : kCommands) {
        const std::string_view name = row.name;
        // A name without a space gives npos, and substr then returns all of it.
        if (name.substr(0, name.find(' ')) == word) return true;
    }
    return false;
}

// The words split into the run's commands: each begins at a word that names a command.
std::vector<std::vector<std::string>> SplitCommands(const std::vector<std::string>& words) {
    std::vector<std::vector<std::string>> runs;
    for (const std::string& w : words) {
        // The first word opens a group even when it names no command, so that ReadCommand can
        // report it as unknown. "info config set ht=5 watch" becomes three groups: info; config,
        // set and ht=5; watch. No group is ever empty.
        if (runs.empty() || StartsCommand(w)) runs.emplace_back();
        runs.back().push_back(w);
    }
    return runs;
}

}  // namespace

// The result is written only on success; after a false the caller's value is unchanged.
bool ParseLocalDate(const std::string& text, std::time_t& out) {
    // YYYY-MM-DD, then optionally " HH:MM"; digits exactly where they belong.
    static constexpr std::string_view kDay = "dddd-dd-dd", kTime = " dd:dd";
    // Only 10 or 16 characters can fit, which also keeps every index below inside the pattern and
    // the text.
    if (text.size() != kDay.size() && text.size() != kDay.size() + kTime.size()) return false;
    const std::string pattern = std::string(kDay) + std::string(kTime);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A d in the pattern stands for a digit, and any other character must match exactly. The
        // short form is compared with the first 10 characters only.
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
    }
    // Needs no checks of its own because the loop above has found digits at all these places. In
    // "2024-03-05 14:30", two characters from 5 give 3 and two from 11 give 14.
    auto number = [&text](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm tm{};
    // A tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(5, 2) - 1;
    tm.tm_mday = number(8, 2);
    if (text.size() > kDay.size()) {
        tm.tm_hour = number(11, 2);
        tm.tm_min = number(14, 2);
    }
    tm.tm_isdst = -1;  // whatever the local rules say for that day
    // mktime corrects its argument in place, so the fields asked for are copied first for the
    // comparison: 2023-02-30 comes back as March 2 and differs in month and day.
    const std::tm asked = tm;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    // mktime moves a day or time that does not exist (February 30, 25:00, the hour skipped
    // when the clocks go forward) to one that does: such a date was not a date.
    if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
        tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min)
        return false;
    out = t;
    return true;
}

std::string WindowProgName(const std::string& cliProgName) {
    constexpr std::string_view kSuffix = "-cli";
    // The name must be longer than the suffix, so "vorlane-cli" becomes "vorlane" but a bare
    // "-cli" stays as it is instead of becoming empty.
    if (cliProgName.size() > kSuffix.size() && cliProgName.ends_with(kSuffix))
        return cliProgName.substr(0, cliProgName.size() - kSuffix.size());
    return cliProgName;
}

// Also covers Help, Version and Identify, which have no row in kCommands. Leaving out a default
// case lets compilers that check switches over enums warn when a new command is not handled here.
std::string CommandName(const TCliOptions& o) {
    switch (o.command) {
        case TCliCommand::Help: return "help";
        case TCliCommand::Version: return "version";
        case TCliCommand::Values: return "values";
        case TCliCommand::Info: return "info";
        case TCliCommand::Ports: return "ports";
        case TCliCommand::Adc: return "adc";
        case TCliCommand::Show: return "show";
        case TCliCommand::Calibrate: return "calibrate";
        case TCliCommand::Restart: return "restart";
        case TCliCommand::ConfigGet: return "config get";
        case TCliCommand::ConfigSet: return "config set";
        case TCliCommand::Watch: return "watch";
        case TCliCommand::History: return "history";
        case TCliCommand::Identify: return "identify";
        case TCliCommand::RecordsCheck: return "records check";
        case TCliCommand::Sync: return "sync";
        case TCliCommand::WorkshopInit: return "workshop init";
        case TCliCommand::WorkshopAddBench: return "workshop add-bench";
        case TCliCommand::Due: return "due";
        case TCliCommand::GasTest: return "gastest";
    }
    return "?";
}

// Stops at the first error. On success, commands holds every command of the run in the order typed
// and options repeats the first of them.
TCliParse ParseCliArgs(const std::vector<std::string>& args) {
    TCliParse res;
    TCliOptions& o = res.options;
    // Returns a copy of the result so that each check can end with "return fail(...)". The options
    // stored up to then stay in it, so ok has to be looked at before anything else.
    auto fail = [&res](std::string text) {
        res.ok = false;
        res.error = std::move(text);
        return res;
    };

    // The options, wherever they stand; the other words name the command and its arguments.
    TFlags flags;
    // Points at the rows of kOptions that were used. An option given twice appears twice, which is
    // harmless as only its presence is asked for.
    std::vector<const TOptionRow*> given;
    std::vector<std::string> words;
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument count as words, not as options.
        if (endOfOptions || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        // The marker itself is dropped. A second one is an ordinary word, since the test above
        // then comes first.
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        // Only long options split at an equals sign, and at the first one: "--server=host=x" keeps
        // "host=x" as its value. "--serial=" has a value that is empty, so the next argument is
        // not taken in its place.
        if (const auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        const TOptionRow* row = FindOption(name);
        if (!row) return fail("unknown option " + name);
        if (row->flag) {
            if (hasValue) return fail("option " + name + " takes no value");
            flags.*(row->flag) = true;
        } else {
            if (!hasValue) {
                if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
                // The next argument is taken whatever it looks like, even when it begins with a
                // dash, and the index moves on so that it is not read again.
                value = args[++i];
            }
            // A repeated option runs its function again, so the last value stands; only --port
            // gathers them all as well.
            if (std::string error = row->apply(o, value); !error.empty())
                return fail(std::move(error));
        }
        given.push_back(row);
    }
    o.json = flags.json;
    o.yes = flags.yes;
    o.force = flags.force;
    o.noRecords = flags.noRecords;

    // Answered before any command is looked at, so --help works with no command or an unknown one.
    // A bad option has already failed above. When both are given, help wins.
    if (flags.help || flags.version) {
        o.command = flags.help ? TCliCommand::Help : TCliCommand::Version;
        res.commands = {o};
        res.ok = true;
        return res;
    }

    o.identify = flags.identify;
    o.csv = flags.csv;
    o.workshop = flags.workshop;
    o.passwordStdin = flags.passwordStdin;
    o.bump = flags.bump;
    o.accept = flags.accept;
    // Taken only now that every flag has been copied, because each command below starts from it.
    const TCliOptions global = o;

    // The commands, each with the options and its own arguments.
    const auto groups = SplitCommands(words);
    if (groups.empty()) return fail("no command given (try --help)");
    std::vector<TCliOptions> commands;
    std::string names;  // "values" or "info, values" for the messages
    for (const auto& group : groups) {
        // A fresh copy for each command keeps one command's arguments, such as the changes of
        // config set, out of the next.
        TCliOptions c = global;
        const TCommandRow* command = nullptr;
        std::vector<std::string> commandArgs;
        if (std::string error = ReadCommand(group, command, commandArgs); !error.empty())
            return fail(std::move(error));
        c.command = command->command;
        const std::string name = command->name;
        // "values 5" ends here, with the 5 named in the message.
        if (!command->apply && !commandArgs.empty())
            return fail(name + " takes no arguments ('" + commandArgs.front() + "' given)");
        if (command->apply)
            if (std::string error = command->apply(c, commandArgs); !error.empty())
                return fail(std::move(error));
        names += (names.empty() ? "" : ", ") + name;
        commands.push_back(std::move(c));
    }
    // Looks into the commands by reference, so it must not be used after they are moved into the
    // result at the end.
    auto runHas = [&commands](TCliCommand command) {
        return std::any_of(commands.begin(), commands.end(),
                           [command](const TCliOptions& c) { return c.command == command; });
    };
    // Checked once all names are known, so that the message can list the whole run: "values
    // history" is refused with "values, history" at its end.
    if (commands.size() > 1 && runHas(TCliCommand::History))
        return fail("history sends nothing: it is a run of its own, not with " + names);
    if (commands.size() > 1 && runHas(TCliCommand::RecordsCheck))
        return fail("records check sends nothing: it is a run of its own, not with " + names);
    for (TCliCommand own :
         {TCliCommand::Sync, TCliCommand::WorkshopInit, TCliCommand::WorkshopAddBench})
        if (commands.size() > 1 && runHas(own))
            return fail("the workshop's commands are runs of their own, not with " + names);
    if (commands.size() > 1 && runHas(TCliCommand::Due))
        return fail("due sends nothing: it is a run of its own, not with " + names);
    if (commands.size() > 1 && runHas(TCliCommand::GasTest))
        return fail("gastest is a run of its own, not with " + names);
    // A watch goes on until its count or Ctrl+C: nothing could follow it.
    for (std::size_t i = 0; i + 1 < commands.size(); ++i)
        if (commands[i].command == TCliCommand::Watch)
            return fail("watch must be the last command of a run (" + names + ")");

    // Options that belong to some commands are mistakes in a run without any of them; named in
    // the table's order.
    auto isGiven = [&given](const TOptionRow& row) {
        // Compares addresses, which works because both sides point into kOptions. The loop below
        // must therefore go over the rows by reference: a copied row would never be found.
        return std::find(given.begin(), given.end(), &row) != given.end();
    };
    // The lookup can be dereferenced without a check because the name is a row of the table.
    if (runHas(TCliCommand::Watch) && !isGiven(*FindOption("--interval")))
        return fail("watch needs --interval S");
    for (const auto& row : kOptions) {
        if (row.onlyFor.empty() || !isGiven(row)) continue;
        // One fitting command in the run is enough: "info calibrate --yes" passes, while "values
        // --count 3" is told that --count is for watch.
        if (std::none_of(row.onlyFor.begin(), row.onlyFor.end(), runHas))
            return fail(std::string(row.name) + " is for " + row.onlyForName + ", not " + names);
    }
    if (o.noRecords && o.recordsFile) return fail("--records and --no-records exclude each other");
    // When both options were given, the message names --serial.
    if (o.noRecords && (o.serial || o.intervalDays))
        return fail(std::string(o.serial ? "--serial" : "--interval-days") +
                    " is kept in the records: not with --no-records");
    if (o.json && o.csv) return fail("--json and --csv exclude each other");
    if (o.csv && o.visit == 0) return fail("--csv is for history --visit N, not the list");
    // The table allows --server for every history, so the list of the bench's own visits is ruled
    // out here. Looking at the first command is enough, as history has already been made to run
    // alone.
    if (o.server && commands.front().command == TCliCommand::History && !o.workshop)
        return fail("--server is for history --workshop, not the bench's own history");
    if (o.workshop && o.visit != 0)
        return fail("history --workshop lists the visits; --visit shows one of this bench's");
    // A device text or a date only narrows the list, and with a visit number there is no list.
    if (o.visit != 0 && (!o.deviceText.empty() || o.since))
        return fail("--visit shows one visit: --device and --since are for the list");
    // gastest has its own rules for ports: at least one, each named once. Every other run falls to
    // the branch below, which allows one port at most.
    if (runHas(TCliCommand::GasTest)) {
        if (o.ports.empty()) return fail("gastest needs --port (one for each device)");
        for (std::size_t i = 0; i < o.ports.size(); ++i)
            for (std::size_t k = 0; k < i; ++k)
                if (o.ports[i] == o.ports[k])
                    return fail("gastest: --port " + o.ports[i] +
                                " is named twice (one session to a port)");
        if (!o.gasGiven) return fail("gastest needs --gas KIND:PERCENT (CH4:2.5)");
        if (o.gas.expiry.empty()) return fail("gastest needs --expiry YYYY-MM (the bottle's)");
        if (o.accept && !o.verdict.empty())
            return fail("--accept and --verdict exclude each other");
    } else if (o.ports.size() > 1) {
        return fail("--port is given once for " + names + " (gastest takes several)");
    }
    // Each command is tested, but as all were copied from the same options, a single --yes
    // confirms every calibrate and restart of the run.
    for (const TCliOptions& c : commands)
        if ((c.command == TCliCommand::Calibrate || c.command == TCliCommand::Restart) && !c.yes)
            return fail(CommandName(c) + " changes the device: confirm it with --yes");
    // The first command has to be copied before the move below, which leaves the list without
    // dependable contents.
    o = commands.front();
    res.commands = std::move(commands);
    res.ok = true;
    return res;
}
