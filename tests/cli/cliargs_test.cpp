// The command line, read without a device.
#include <gtest/gtest.h>

#include "cli/cliargs.h"
#include "device/protocol.h"

namespace {

// Feeds command lines to ParseCliArgs as lists of words and checks the TCliParse that comes back.
// A good line must give commands, with one TCliOptions for each command in the order given, and
// options, which stands for the first of them; a bad line must give ok as false and an error of
// one line. Two large tables carry the bulk of the cases, and smaller tests take a group of
// options each. The last three tests leave the parser for what surrounds it: the settings name,
// the usage text and the reading of local dates.
TCliParse Parse(std::vector<std::string> args) { return ParseCliArgs(args); }

}  // namespace

// Every good command line: the run's commands in order (their names as the messages give them)
// and what the options set. One table for the device commands, the history and several
// commands in one run.
TEST(CliArgsTest, CommandsTheirArgumentsAndOptions) {
    using C = TCliCommand;
    // The defaults are what the parser must report for an option that was not given. A row
    // therefore names only what differs, and the loop below still checks the remaining fields, so
    // an option that leaks into an unrelated command line fails here.
    struct Case {
        std::vector<std::string> args;
        std::vector<C> commands;
        std::string names;  // CommandName of each, joined by ", "
        std::string records = "";
        bool noRecords = false;
        std::string device = "";
        bool since = false;
        bool identify = false;
        // 0 stands for no --visit. The parser refuses 0 as a visit's number, as the table of
        // mistakes shows, so the two can't be confused. The type is long long because one row uses
        // 9000000000, which doesn't fit in 32 bits.
        long long visit = 0;
        bool json = false;
        bool csv = false;
    };
    // The short rows fill args, commands and names by position, so those three must stay the first
    // members of Case. The longer rows use designated initializers, which C++ accepts only in the
    // order of declaration: .records before .device, .visit before .json. Help is a special case
    // among the rows: "info values --help" gives the single command Help, and the commands before
    // it are dropped.
    const std::vector<Case> cases = {
        {{"values"}, {C::Values}, "values"},
        {{"info"}, {C::Info}, "info"},
        {{"ports"}, {C::Ports}, "ports"},
        {{"adc"}, {C::Adc}, "adc"},
        {{"show", "ch4"}, {C::Show}, "show"},
        {{"calibrate", "--yes"}, {C::Calibrate}, "calibrate"},
        {{"--yes", "restart"}, {C::Restart}, "restart"},
        {{"config", "get"}, {C::ConfigGet}, "config get"},
        {{"config", "set", "zgo=1"}, {C::ConfigSet}, "config set"},
        {{"watch", "--interval", "2"}, {C::Watch}, "watch"},
        {{"--help"}, {C::Help}, "help"},
        {{"values", "-h"}, {C::Help}, "help"},
        {{"info", "values", "--help"}, {C::Help}, "help"},
        {{"--version"}, {C::Version}, "version"},
        {.args = {"values", "--records", "a.db"},
         .commands = {C::Values},
         .names = "values",
         .records = "a.db"},
        {.args = {"--records=b.db", "watch", "--interval", "1"},
         .commands = {C::Watch},
         .names = "watch",
         .records = "b.db"},
        {.args = {"info", "--no-records"},
         .commands = {C::Info},
         .names = "info",
         .noRecords = true},
        {{"history"}, {C::History}, "history"},
        {.args = {"history", "--json", "--records", "c.db"},
         .commands = {C::History},
         .names = "history",
         .records = "c.db",
         .json = true},
        {.args = {"history", "--device", "SN \"7\" 5%"},
         .commands = {C::History},
         .names = "history",
         .device = "SN \"7\" 5%"},
        {.args = {"--since", "2026-12-01", "history"},
         .commands = {C::History},
         .names = "history",
         .since = true},
        {.args = {"history", "--since=2026-12-01 07:30", "--device=x"},
         .commands = {C::History},
         .names = "history",
         .device = "x",
         .since = true},
        {.args = {"history", "--visit", "12"},
         .commands = {C::History},
         .names = "history",
         .visit = 12},
        {.args = {"history", "--visit=7", "--csv"},
         .commands = {C::History},
         .names = "history",
         .visit = 7,
         .csv = true},
        {.args = {"--json", "history", "--visit", "9000000000"},
         .commands = {C::History},
         .names = "history",
         .visit = 9000000000LL,
         .json = true},
        {.args = {"records", "check"}, .commands = {C::RecordsCheck}, .names = "records check"},
        {.args = {"--records", "d.db", "records", "check", "--json"},
         .commands = {C::RecordsCheck},
         .names = "records check",
         .records = "d.db",
         .json = true},
        // Several commands: one run, in the order given; options anywhere.
        {{"info", "values", "config", "get"},
         {C::Info, C::Values, C::ConfigGet},
         "info, values, config get"},
        {{"config", "set", "ht=5", "auto=0", "config", "get", "show", "lpg", "values"},
         {C::ConfigSet, C::ConfigGet, C::Show, C::Values},
         "config set, config get, show, values"},
        {.args = {"values", "--identify", "values", "--json"},
         .commands = {C::Values, C::Values},
         .names = "values, values",
         .identify = true,
         .json = true},
        {.args = {"--identify", "watch", "--interval", "1", "--count", "3"},
         .commands = {C::Watch},
         .names = "watch",
         .identify = true},
        {{"info", "calibrate", "restart", "--yes", "watch", "--interval=1"},
         {C::Info, C::Calibrate, C::Restart, C::Watch},
         "info, calibrate, restart, watch"},
    };
    for (const auto& c : cases) {
        // The words of the row are added to each failure message, since the line number alone
        // would be the same for the whole table.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TCliParse p = Parse(c.args);
        // ASSERT leaves the whole test at the first good line that is refused, so the rows after
        // it are not tried; the parser's own error is printed to say why.
        ASSERT_TRUE(p.ok) << p.error;
        std::vector<C> commands;
        std::string names;
        for (const TCliOptions& o : p.commands) {
            commands.push_back(o.command);
            // The separator goes in before each name but the first, so three commands read "info,
            // values, config get", the form in which the parser's messages list a run.
            names += (names.empty() ? "" : ", ") + CommandName(o);
            // Each command carries the run's options.
            EXPECT_EQ(o.recordsFile.value_or(""), c.records);
            EXPECT_EQ(o.noRecords, c.noRecords);
            EXPECT_EQ(o.identify, c.identify);
            EXPECT_EQ(o.json, c.json);
        }
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(names, c.names);
        // front() on an empty vector is undefined, so this has to stop the test before the next
        // line.
        ASSERT_FALSE(p.commands.empty());
        // options repeats the first command of the run, which lets the tests of single commands
        // read p.options and leave the list alone. The device text, since, visit and csv are
        // checked only there: in this table they occur only with history, which must be a run of
        // its own.
        EXPECT_EQ(p.options.command, p.commands.front().command);
        EXPECT_EQ(p.options.deviceText, c.device);
        // Only the presence of a date is compared here. The instant it stands for depends on the
        // local time zone and is checked through ParseLocalDate in the last test.
        EXPECT_EQ(p.options.since.has_value(), c.since);
        EXPECT_EQ(p.options.visit, c.visit);
        EXPECT_EQ(p.options.csv, c.csv);
    }
    // Each command of a run has its own arguments.
    const TCliParse run = Parse(
        {"show", "battery", "config", "set", "ht=7", "show", "lpg", "config", "set", "zgo=9"});
    ASSERT_TRUE(run.ok) << run.error;
    // Nine words make four commands: config set takes KEY=VALUE words until the next command name,
    // so "show" after "ht=7" starts a new command. The size is asserted because the lines below
    // index into the list.
    ASSERT_EQ(run.commands.size(), 4u);
    EXPECT_EQ(run.commands[0].showName, "battery");
    EXPECT_EQ(run.commands[2].showName, "lpg");
    // A size of one on both config set commands shows that changes don't pile up from one to the
    // next: ht stays with the second command of the run and zgo with the fourth.
    ASSERT_EQ(run.commands[1].changes.size(), 1u);
    EXPECT_EQ(run.commands[1].changes[0].field, TConfigField::Ht);
    ASSERT_EQ(run.commands[3].changes.size(), 1u);
    EXPECT_EQ(run.commands[3].changes[0].field, TConfigField::Zgo);
}

TEST(CliArgsTest, GlobalOptionsBeforeOrAfterTheCommand) {
    // Three spellings of one command line that must come out alike: options before the command
    // with their values as separate words, options after it with "=", and a mix of both. The last
    // one writes the speed in hexadecimal with a "$" prefix: $2580 is 2 * 4096 + 5 * 256 + 8 * 16
    // = 9600.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--port", "/dev/ttyUSB0", "--baud", "9600", "--json", "--log", "a.log", "values"},
             {"values", "--port=/dev/ttyUSB0", "--baud=9600", "--log=a.log", "--json"},
             {"--baud", "$2580", "values", "--json", "--port", "/dev/ttyUSB0", "--log", "a.log"}}) {
        const TCliParse p = Parse(args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.command, TCliCommand::Values);
        EXPECT_EQ(p.options.port.value_or(""), "/dev/ttyUSB0");
        EXPECT_EQ(p.options.baud.value_or(0), 9600);
        EXPECT_TRUE(p.options.json);
        EXPECT_EQ(p.options.logFile, "a.log");
    }
    // Port and baud are optionals, so "not given" stays distinct from any value and the code that
    // uses them can choose its own default. The log file has no such state: an empty name means no
    // log, which works because "--log=" is refused as a mistake.
    const TCliParse bare = Parse({"values"});
    ASSERT_TRUE(bare.ok);
    EXPECT_FALSE(bare.options.port.has_value());
    EXPECT_FALSE(bare.options.baud.has_value());
    EXPECT_FALSE(bare.options.json);
    EXPECT_TRUE(bare.options.logFile.empty());
}

TEST(CliArgsTest, ShowSelections) {
    // Each word maps to the selector constant of the device protocol. The final row repeats the
    // first in capitals, since the word is matched without regard to case.
    const std::vector<std::pair<std::string, std::uint8_t>> cases = {
        {"ch4", ShowMethane},
        {"lpg", ShowLpg},
        {"battery", ShowBattery},
        {"temperature", ShowTemperature},
        {"CH4", ShowMethane}};
    for (const auto& [name, selector] : cases) {
        const TCliParse p = Parse({"show", name});
        ASSERT_TRUE(p.ok) << name << ": " << p.error;
        EXPECT_EQ(p.options.showSelector, selector) << name;
    }
}

TEST(CliArgsTest, ConfigSetValuesAndTheirRanges) {
    // One command line uses all seven keys, with values in the three number forms: decimal, "$FF"
    // = 255 and "0x10" = 16. 65535, 255 and 0 sit on the edges of their ranges. "LBO" shows that
    // case doesn't matter in a key, and "preheat_time" is a second name for ht.
    const TCliParse p = Parse({"config", "set", "zgo=65535", "ht=$FF", "LBO=0x10", "lm19=400",
                               "batdiv=0", "tempdiv=255", "auto=1", "preheat_time=30"});
    ASSERT_TRUE(p.ok) << p.error;
    const auto& c = p.options.changes;
    // Eight changes for seven fields: ht is set twice, once by each of its names, and the parser
    // keeps both entries in the order given instead of merging them. Whoever applies the list
    // meets 255 first and 30 later.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0].field, TConfigField::Zgo);
    EXPECT_EQ(c[0].value, 65535);
    EXPECT_EQ(c[1].field, TConfigField::Ht);
    EXPECT_EQ(c[1].value, 255);
    EXPECT_EQ(c[2].field, TConfigField::Lbo);
    EXPECT_EQ(c[2].value, 16);
    EXPECT_EQ(c[6].field, TConfigField::Auto);
    EXPECT_EQ(c[7].field, TConfigField::Ht);  // by its long name
    EXPECT_EQ(c[7].value, 30);
    // Ties the test to the field list: a field added to ConfigFields fails here until the number
    // is raised, a reminder to add its key to the command line above.
    EXPECT_EQ(ConfigFields().size(), 7u);
}

TEST(CliArgsTest, MistakesGiveOneLineSayingWhat) {
    struct Case {
        std::vector<std::string> args;
        // A part of the expected error, not necessarily the whole, so a row can hold just the
        // words that matter for its case.
        std::string message;
    };
    // Some rows settle how words are divided among commands. A word that isn't a command name
    // belongs to the command before it, so "values bogus" complains of an argument to values and
    // not of an unknown command. A command name is never taken as an argument: in "info show
    // values", show is left without its selection, and "config set config get" has a config set
    // with no KEY=VALUE. "config get" as one word with a space inside is not split. Numbers are
    // tried just outside their ranges: 0 and 3651 days, 101 percent, a serial number of 201 bytes.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"bogus"}, "unknown command 'bogus'"},
        {{"config get"}, "unknown command 'config get'"},
        {{"--bogus", "values"}, "unknown option --bogus"},
        {{"values", "now"}, "values takes no arguments ('now' given)"},
        {{"show"}, "show needs one of ch4, lpg, battery, temperature"},
        {{"show", "co2"}, "'co2' is not one of"},
        {{"calibrate"}, "calibrate changes the device: confirm it with --yes"},
        {{"restart"}, "restart changes the device: confirm it with --yes"},
        {{"values", "--yes"}, "--yes is for calibrate and restart, not values"},
        {{"config"}, "config needs get or set"},
        {{"config", "put"}, "'put' is neither get nor set"},
        {{"config", "get", "zgo"}, "config get takes no arguments"},
        {{"config", "set"}, "config set needs at least one KEY=VALUE"},
        {{"config", "set", "zgo"}, "'zgo' is not KEY=VALUE"},
        {{"config", "set", "colour=1"}, "unknown key 'colour'"},
        {{"config", "set", "zgo=70000"}, "zgo must be a number from 0 to 65535, not '70000'"},
        {{"config", "set", "ht=-1"}, "ht must be a number from 0 to 255"},
        {{"config", "set", "auto=2"}, "auto must be a number from 0 to 1"},
        {{"config", "set", "ht=ten"}, "not 'ten'"},
        {{"config", "set", "ht="}, "not ''"},
        {{"values", "--force"}, "--force is for config set"},
        {{"watch"}, "watch needs --interval S"},
        {{"watch", "--interval", "0"}, "--interval: '0' is not a number of seconds above 0"},
        {{"watch", "--interval", "-1"}, "is not a number of seconds"},
        {{"watch", "--interval", "1s"}, "'1s' is not a number of seconds"},
        {{"watch", "--interval", "inf"}, "is not a number of seconds"},
        {{"watch", "--interval", "1", "--count", "0"}, "--count: '0' is not a number of readings"},
        {{"values", "--interval", "1"}, "--interval is for watch, not values"},
        {{"values", "--count", "3"}, "--count is for watch, not values"},
        {{"values", "--port"}, "option --port needs a value"},
        {{"values", "--port="}, "--port needs a path"},
        {{"values", "--port", "a\nb"}, "a path with a line break"},
        {{"values", "--baud", "fast"}, "--baud: 'fast' is not a line speed"},
        {{"values", "--baud", "0"}, "is not a line speed"},
        {{"values", "--log="}, "--log needs a file name"},
        {{"values", "--json=yes"}, "option --json takes no value"},
        // The records and the history.
        {{"history", "now"}, "history takes no arguments ('now' given)"},
        {{"history", "--no-records"}, "--no-records is for device commands, not history"},
        {{"values", "--device", "x"}, "--device is for history, not values"},
        {{"values", "--since", "2026-12-01"}, "--since is for history, not values"},
        {{"values", "--records", "a.db", "--no-records"},
         "--records and --no-records exclude each other"},
        {{"values", "--records="}, "--records needs a file name"},
        {{"history", "--device="}, "--device needs a text to look for"},
        {{"history", "--since", "yesterday"},
         "--since: 'yesterday' is not a date (YYYY-MM-DD or \"YYYY-MM-DD HH:MM\")"},
        {{"history", "--since", "2026-02-30"}, "'2026-02-30' is not a date"},
        {{"history", "--no-records=1"}, "option --no-records takes no value"},
        {{"history", "--visit", "0"}, "--visit: '0' is not a visit's number"},
        {{"history", "--visit", "-3"}, "--visit: '-3' is not a visit's number"},
        {{"history", "--visit", "7x"}, "--visit: '7x' is not a visit's number"},
        {{"history", "--visit"}, "option --visit needs a value"},
        {{"values", "--visit", "7"}, "--visit is for history, not values"},
        {{"history", "--csv"}, "--csv is for history --visit N, not the list"},
        {{"values", "--csv"}, "--csv is for history --visit, not values"},
        {{"history", "--visit", "7", "--csv", "--json"}, "--json and --csv exclude each other"},
        {{"history", "--visit", "7", "--device", "x"},
         "--visit shows one visit: --device and --since are for the list"},
        {{"history", "--identify"}, "--identify is for device commands, not history"},
        {{"records"}, "records needs check"},
        {{"records", "fix"}, "records: 'fix' is not check"},
        {{"records", "check", "all"}, "records check takes no arguments ('all' given)"},
        {{"records", "check", "--no-records"},
         "--no-records is for device commands, not records check"},
        {{"records", "check", "--device", "x"}, "--device is for history, not records check"},
        {{"info", "records", "check"},
         "records check sends nothing: it is a run of its own, not with info, records check"},
        // Several commands in one run.
        {{"info", "history"},
         "history sends nothing: it is a run of its own, not with info, history"},
        {{"watch", "--interval", "1", "values"},
         "watch must be the last command of a run (watch, values)"},
        {{"info", "values", "--yes"}, "--yes is for calibrate and restart, not info, values"},
        {{"values", "restart"}, "restart changes the device: confirm it with --yes"},
        {{"values", "bogus"}, "values takes no arguments ('bogus' given)"},
        {{"info", "show", "values"}, "show needs one of ch4, lpg, battery, temperature"},
        {{"config", "set", "config", "get"}, "config set needs at least one KEY=VALUE"},
        {{"values", "config"}, "config needs get or set"},
        {{"info", "watch"}, "watch needs --interval S"},
        // The workshop's serial numbers, intervals and what is due.
        {{"values", "--serial="}, "--serial needs the device's serial number"},
        {{"values", "--serial", "  "}, "--serial needs the device's serial number"},
        {{"values", "--serial", "SN\t1"}, "--serial: a serial number holds no control characters"},
        {{"values", "--serial", "SN\n1"}, "--serial: a serial number holds no control characters"},
        {{"values", "--serial", std::string(201, 'S')}, "--serial: longer than 200 bytes"},
        {{"history", "--serial", "SN-1"}, "--serial is for device commands, not history"},
        {{"values", "--serial", "SN-1", "--no-records"},
         "--serial is kept in the records: not with --no-records"},
        {{"values", "--interval-days", "0"},
         "--interval-days: '0' is not a number of days from 1 to 3650"},
        {{"values", "--interval-days", "3651"}, "'3651' is not a number of days from 1 to 3650"},
        {{"values", "--interval-days", "-7"}, "'-7' is not a number of days"},
        {{"values", "--interval-days", "half"}, "'half' is not a number of days"},
        {{"values", "--interval-days="}, "'' is not a number of days"},
        {{"values", "--interval-days", "30", "--no-records"},
         "--interval-days is kept in the records: not with --no-records"},
        {{"due", "--interval-days", "30"}, "--interval-days is for device commands, not due"},
        {{"due", "now"}, "due takes no arguments ('now' given)"},
        {{"due", "--within", "-1"}, "--within: '-1' is not a number of days from 0 to 3650"},
        {{"due", "--within", "soon"}, "--within: 'soon' is not a number of days"},
        {{"due", "--within", "3651"}, "is not a number of days from 0 to 3650"},
        {{"values", "--within", "3"}, "--within is for due, not values"},
        {{"info", "due"}, "due sends nothing: it is a run of its own, not with info, due"},
        // The gas test.
        {{"gastest", "--gas", "CH4:2.5", "--expiry", "2027-06"},
         "gastest needs --port (one for each device)"},
        {{"gastest", "--port", "a", "--expiry", "2027-06"}, "gastest needs --gas KIND:PERCENT"},
        {{"gastest", "--port", "a", "--gas", "CH4:2.5"}, "gastest needs --expiry YYYY-MM"},
        {{"gastest", "--port", "a", "--port", "b", "--port", "a", "--gas", "CH4:2.5", "--expiry",
          "2027-06"},
         "gastest: --port a is named twice (one session to a port)"},
        {{"gastest", "--port", "a", "--gas", "H2:2.5", "--expiry", "2027-06"},
         "--gas: 'H2:2.5' is not KIND:PERCENT"},
        {{"gastest", "--port", "a", "--gas", "CH4:0", "--expiry", "2027-06"}, "is not KIND:PERCENT"},
        {{"gastest", "--port", "a", "--gas", "CH4", "--expiry", "2027-06"}, "is not KIND:PERCENT"},
        {{"gastest", "--port", "a", "--gas", "CH4:101", "--expiry", "2027-06"},
         "is not KIND:PERCENT"},
        {{"gastest", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-13"},
         "--expiry: '2027-13' is not a month"},
        {{"gastest", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-06", "--tolerance", "0"},
         "--tolerance: '0' is not a percentage"},
        {{"gastest", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-06", "--calibrate",
          "maybe"},
         "--calibrate: 'maybe' is not never, ask or always"},
        {{"gastest", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-06", "--verdict", "ok"},
         "--verdict: 'ok' is neither pass nor fail"},
        {{"gastest", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-06", "--accept",
          "--verdict", "pass"},
         "--accept and --verdict exclude each other"},
        {{"gastest", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-06", "--notes", "a\nb"},
         "--notes: no control characters"},
        {{"gastest", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-06", "--serial", "S"},
         "--serial is for device commands, not gastest"},
        {{"gastest", "info", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-06"},
         "gastest is a run of its own, not with gastest, info"},
        {{"values", "--bump"}, "--bump is for gastest, not values"},
        {{"values", "--accept"}, "--accept is for gastest, not values"},
        {{"values", "--port", "a", "--port", "b"}, "--port is given once for values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TCliParse p = Parse(c.args);
        // EXPECT lets the remaining checks and rows run after a failure, so one pass shows every
        // message that went wrong.
        EXPECT_FALSE(p.ok);
        EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
        // The error must stay on one line even when the input doesn't: the rows with "a\nb" and
        // "SN\n1" would break it if the parser copied the bad value into its message as it is.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

// The gas test's options, every --port kept in order.
TEST(CliArgsTest, GasTestOptions) {
    // For gastest a repeated --port adds a device, where other commands take the option once. One
    // is placed before the command and one after it to show that position doesn't matter. "lpg",
    // "ALWAYS" and "Fail" are in odd case on purpose: the gas kind, the calibration policy and the
    // verdict are all read without regard to it.
    const TCliParse p = Parse({"--port", "/dev/ttyUSB0", "gastest", "--port=/dev/ttyUSB1",
                               "--gas", "lpg:1.5", "--lot", "L 9", "--expiry", "2027-06",
                               "--tolerance", "7.5", "--bump", "--calibrate", "ALWAYS",
                               "--verdict", "Fail", "--technician", "A. B", "--notes", "rack 2",
                               "--json"});
    ASSERT_TRUE(p.ok) << p.error;
    const TCliOptions& o = p.options;
    EXPECT_EQ(o.command, TCliCommand::GasTest);
    // The order is that of the command line, not sorted by name or by where gastest stands; the
    // inner parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(o.ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(o.gas.kind, TGasKind::LPG);
    EXPECT_DOUBLE_EQ(o.gas.concentration, 1.5);
    EXPECT_EQ(o.gas.lot, "L 9");
    EXPECT_EQ(o.gas.expiry, "2027-06");
    EXPECT_DOUBLE_EQ(o.gas.tolerancePercent, 7.5);
    EXPECT_TRUE(o.bump);
    EXPECT_EQ(o.calibrate, TCalibratePolicy::Always);
    EXPECT_FALSE(o.accept);
    // The verdict is kept as text, in lower case whatever was typed, so later code can compare it
    // with "pass" and "fail" directly.
    EXPECT_EQ(o.verdict, "fail");
    EXPECT_EQ(o.technician, "A. B");
    EXPECT_EQ(o.notes, "rack 2");
    EXPECT_TRUE(o.json);
    // The shortest line gastest accepts, a port, a gas and an expiry month, plus --accept. It has
    // to be a second parse, because --accept and the --verdict used above exclude each other.
    const TCliParse defaults =
        Parse({"gastest", "--port", "a", "--gas", "CH4:2.5", "--expiry", "2027-06", "--accept"});
    ASSERT_TRUE(defaults.ok) << defaults.error;
    // Without --tolerance the limit is 10 percent. An explicit 0 is refused, so it is no way to
    // ask for an exact match.
    EXPECT_DOUBLE_EQ(defaults.options.gas.tolerancePercent, 10);
    EXPECT_FALSE(defaults.options.bump);
    EXPECT_FALSE(defaults.options.calibrate);
    EXPECT_TRUE(defaults.options.accept);
}

// The serial and the interval go with every command of the run (one visit); due's window.
TEST(CliArgsTest, SerialIntervalAndDue) {
    const TCliParse p =
        Parse({"--serial", " SN-0042 ", "info", "values", "--interval-days=365", "--json"});
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.commands.size(), 2u);
    // --serial comes before the first command and --interval-days after the last, yet both must
    // reach each command, because the options of a run are copied into each TCliOptions whatever
    // their place.
    for (const TCliOptions& c : p.commands) {
        EXPECT_EQ(c.serial, "SN-0042");  // the spaces around it go
        EXPECT_EQ(c.intervalDays, 365);
    }
    const TCliParse plain = Parse({"values"});
    ASSERT_TRUE(plain.ok);
    // The serial is an optional, unset when it isn't given. An empty or blank one never arrives
    // here, since the parser refuses it as a mistake.
    EXPECT_FALSE(plain.options.serial);
    // 0 means that no interval was given. The accepted range starts at 1 day, so the value is free
    // for this use.
    EXPECT_EQ(plain.options.intervalDays, 0);
    // Without --within the window is 0 days, the same as an explicit "--within=0"; here, unlike
    // with --interval-days, 0 is a valid value. 3650 is the largest one accepted, and 3651 is in
    // the table of mistakes.
    const std::pair<std::vector<std::string>, int> dues[] = {
        {{"due"}, 0},
        {{"due", "--within", "30"}, 30},
        {{"--within=0", "due", "--json"}, 0},
        {{"due", "--within", "3650", "--records", "r.db"}, 3650},
    };
    for (const auto& [args, within] : dues) {
        const TCliParse d = Parse(args);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.options.command, TCliCommand::Due);
        EXPECT_EQ(CommandName(d.options), "due");
        EXPECT_EQ(d.options.withinDays, within);
    }
}

TEST(CliArgsTest, WatchIntervalAndCount) {
    // The interval is in seconds and may have a fraction, while the count is a whole number of
    // readings.
    const TCliParse p = Parse({"watch", "--interval", "0.5", "--count=3"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_DOUBLE_EQ(p.options.intervalS, 0.5);
    EXPECT_EQ(p.options.count, 3);
    const TCliParse forever = Parse({"watch", "--interval=60"});
    ASSERT_TRUE(forever.ok) << forever.error;
    // -1 marks a watch without a limit. A count of 0 is refused by the parser, so code that reads
    // the field can take any count above 0 as a real limit.
    EXPECT_EQ(forever.options.count, -1);
}

TEST(CliArgsTest, WordsAfterDoubleDashAreNotOptions) {
    // "--" ends the options, so the "--json" after it is read as a plain word. As the first such
    // word it is looked up as a command, and that is the error expected here, not one about a
    // missing command.
    const TCliParse p = Parse({"--", "--json"});
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find("unknown command '--json'"), std::string::npos) << p.error;
}

TEST(CliArgsTest, TheWindowsSettingsFileName) {
    // The command-line tool finds the window's settings by dropping a final "-cli" from its own
    // name, so "meter-cli" gives "meter". A name without that ending is returned as it is. "-cli"
    // alone also stays whole, since cutting it would leave an empty name, and "cli" lacks the dash
    // and doesn't match.
    EXPECT_EQ(WindowProgName("vorlane-cli"), "vorlane");
    EXPECT_EQ(WindowProgName("meter-cli"), "meter");
    EXPECT_EQ(WindowProgName("vorlane"), "vorlane");
    EXPECT_EQ(WindowProgName("-cli"), "-cli");
    EXPECT_EQ(WindowProgName("cli"), "cli");
}

TEST(CliArgsTest, UsageNamesEveryCommandAndOption) {
    const std::string usage = kCliUsage;
    // Each entry is searched for as an exact piece of the usage text, so a change of spacing or
    // brackets there has to be made here too. The list is written by hand: a new command or option
    // is covered only once it is added to it.
    for (const char* word : {"values",
                             "info",
                             "ports",
                             "adc",
                             "show ch4|lpg|battery|temperature",
                             "calibrate --yes",
                             "restart --yes",
                             "config get",
                             "config set",
                             "watch --interval S [--count N]",
                             "--port",
                             "--baud",
                             "--json",
                             "--log",
                             "--force",
                             "--records FILE",
                             "--no-records",
                             "history [--device TEXT] [--since DATE]",
                             "history --visit N [--json | --csv]",
                             "--identify",
                             "--serial TEXT",
                             "--interval-days N",
                             "due [--within DAYS]",
                             "gastest --port A [--port B ...] --gas KIND:PCT",
                             "[--accept | --verdict pass|fail]",
                             "[COMMAND [ARGS]...]",
                             "Exit status"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

TEST(CliArgsTest, SinceDatesInLocalTime) {
    struct Case {
        std::string text;
        bool ok;
        // The zeros are just filler for the rows with ok false, whose fields are never compared.
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    };
    // Accepted are exactly YYYY-MM-DD and YYYY-MM-DD HH:MM, with each number at its full width.
    // The date must exist: February 29 passes in the leap year 2024 and fails in 2025, and 24:00
    // is not taken for the next midnight. "+026-12-01" has the right length, but a sign in place
    // of a digit is refused, although common number readers would accept it.
    const std::vector<Case> cases = {
        {"2026-12-01", true, 2026, 12, 1, 0, 0},
        {"2026-12-01 07:30", true, 2026, 12, 1, 7, 30},
        {"2024-02-29", true, 2024, 2, 29, 0, 0},
        {"2026-12-31 23:59", true, 2026, 12, 31, 23, 59},
        {"2025-02-29", false},
        {"2026-13-01", false},
        {"2026-00-10", false},
        {"2026-12-00", false},
        {"2026-12-01 24:00", false},
        {"2026-12-01 12:60", false},
        {"2026-12-1", false},
        {"2026/12/01", false},
        {"2026-12-01T07:30", false},
        {"2026-12-01 07:30:00", false},
        {"2026-12-01 7:30", false},
        {" 2026-12-01", false},
        {"+026-12-01", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::time_t t = 0;
        // t is written by reference and the return value says whether the text was a date. ASSERT
        // ends the test on a mismatch, before a t that was never set could be compared.
        ASSERT_EQ(ParseLocalDate(c.text, t), c.ok);
        if (!c.ok) continue;
        std::tm tm{};
        // localtime_r turns the instant back into local fields, undoing the conversion in the same
        // time zone, so the table can hold plain clock times and not instants tied to one zone.
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        // std::tm counts years from 1900 and months from 0: 2026-12-01 comes back as tm_year 126
        // and tm_mon 11.
        EXPECT_EQ(tm.tm_year + 1900, c.year);
        EXPECT_EQ(tm.tm_mon + 1, c.month);
        EXPECT_EQ(tm.tm_mday, c.day);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.minute);
        // The text has no place for seconds, so the instant must fall on the full minute; a date
        // without a time means 00:00 at the start of that day.
        EXPECT_EQ(tm.tm_sec, 0);
    }
}
