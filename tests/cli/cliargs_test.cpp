// The command line, read without a device.
#include <gtest/gtest.h>

#include "cli/cliargs.h"
#include "device/protocol.h"

namespace {

TCliParse Parse(std::vector<std::string> args) { return ParseCliArgs(args); }

}  // namespace

TEST(CliArgsTest, CommandsAndTheirArguments) {
    struct Case {
        std::vector<std::string> args;
        TCliCommand command;
        std::string name;
    };
    const std::vector<Case> cases = {
        {{"values"}, TCliCommand::Values, "values"},
        {{"info"}, TCliCommand::Info, "info"},
        {{"ports"}, TCliCommand::Ports, "ports"},
        {{"adc"}, TCliCommand::Adc, "adc"},
        {{"show", "ch4"}, TCliCommand::Show, "show"},
        {{"calibrate", "--yes"}, TCliCommand::Calibrate, "calibrate"},
        {{"--yes", "restart"}, TCliCommand::Restart, "restart"},
        {{"config", "get"}, TCliCommand::ConfigGet, "config get"},
        {{"config", "set", "zgo=1"}, TCliCommand::ConfigSet, "config set"},
        {{"watch", "--interval", "2"}, TCliCommand::Watch, "watch"},
        {{"--help"}, TCliCommand::Help, "help"},
        {{"values", "-h"}, TCliCommand::Help, "help"},
        {{"--version"}, TCliCommand::Version, "version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const TCliParse p = Parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.command, c.command);
        EXPECT_EQ(CommandName(p.options), c.name);
    }
}

TEST(CliArgsTest, GlobalOptionsBeforeOrAfterTheCommand) {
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
    const TCliParse bare = Parse({"values"});
    ASSERT_TRUE(bare.ok);
    EXPECT_FALSE(bare.options.port.has_value());
    EXPECT_FALSE(bare.options.baud.has_value());
    EXPECT_FALSE(bare.options.json);
    EXPECT_TRUE(bare.options.logFile.empty());
}

TEST(CliArgsTest, ShowSelections) {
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
    const TCliParse p = Parse({"config", "set", "zgo=65535", "ht=$FF", "LBO=0x10", "lm19=400",
                               "batdiv=0", "tempdiv=255", "auto=1", "preheat_time=30"});
    ASSERT_TRUE(p.ok) << p.error;
    const auto& c = p.options.changes;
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
    EXPECT_EQ(ConfigFields().size(), 7u);
}

TEST(CliArgsTest, MistakesGiveOneLineSayingWhat) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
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
    };
    for (const auto& c : cases) {
        const TCliParse p = Parse(c.args);
        EXPECT_FALSE(p.ok) << (c.args.empty() ? "(none)" : c.args.front());
        EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

TEST(CliArgsTest, WatchIntervalAndCount) {
    const TCliParse p = Parse({"watch", "--interval", "0.5", "--count=3"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_DOUBLE_EQ(p.options.intervalS, 0.5);
    EXPECT_EQ(p.options.count, 3);
    const TCliParse forever = Parse({"watch", "--interval=60"});
    ASSERT_TRUE(forever.ok) << forever.error;
    EXPECT_EQ(forever.options.count, -1);
}

TEST(CliArgsTest, WordsAfterDoubleDashAreNotOptions) {
    const TCliParse p = Parse({"--", "--json"});
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find("unknown command '--json'"), std::string::npos) << p.error;
}

TEST(CliArgsTest, TheWindowsSettingsFileName) {
    EXPECT_EQ(WindowProgName("vorlane-cli"), "vorlane");
    EXPECT_EQ(WindowProgName("meter-cli"), "meter");
    EXPECT_EQ(WindowProgName("vorlane"), "vorlane");
    EXPECT_EQ(WindowProgName("-cli"), "-cli");
    EXPECT_EQ(WindowProgName("cli"), "cli");
}

TEST(CliArgsTest, UsageNamesEveryCommandAndOption) {
    const std::string usage = kCliUsage;
    for (const char* word :
         {"values", "info", "ports", "adc", "show ch4|lpg|battery|temperature", "calibrate --yes",
          "restart --yes", "config get", "config set", "watch --interval S [--count N]", "--port",
          "--baud", "--json", "--log", "--force", "--records FILE", "--no-records",
          "history [--device TEXT] [--since DATE]", "Exit status"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

TEST(CliArgsTest, TheRecordsFileAndTheHistory) {
    struct Case {
        std::vector<std::string> args;
        TCliCommand command;
        std::string records;  // "" for none
        bool noRecords;
        std::string device;
        bool since;
    };
    const std::vector<Case> cases = {
        {{"values", "--records", "a.db"}, TCliCommand::Values, "a.db", false, "", false},
        {{"--records=b.db", "watch", "--interval", "1"},
         TCliCommand::Watch,
         "b.db",
         false,
         "",
         false},
        {{"info", "--no-records"}, TCliCommand::Info, "", true, "", false},
        {{"history"}, TCliCommand::History, "", false, "", false},
        {{"history", "--json", "--records", "c.db"},
         TCliCommand::History,
         "c.db",
         false,
         "",
         false},
        {{"history", "--device", "SN \"7\" 5%"},
         TCliCommand::History,
         "",
         false,
         "SN \"7\" 5%",
         false},
        {{"--since", "2026-12-01", "history"}, TCliCommand::History, "", false, "", true},
        {{"history", "--since=2026-12-01 07:30", "--device=x"},
         TCliCommand::History,
         "",
         false,
         "x",
         true},
        {{"records", "check"}, TCliCommand::RecordsCheck, "", false, "", false},
        {{"--records", "d.db", "records", "check", "--json"},
         TCliCommand::RecordsCheck,
         "d.db",
         false,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TCliParse p = Parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.command, c.command);
        EXPECT_EQ(p.options.recordsFile.value_or(""), c.records);
        EXPECT_EQ(p.options.noRecords, c.noRecords);
        EXPECT_EQ(p.options.deviceText, c.device);
        EXPECT_EQ(p.options.since.has_value(), c.since);
    }
    EXPECT_EQ(CommandName(Parse({"history"}).options), "history");
    EXPECT_EQ(CommandName(Parse({"records", "check"}).options), "records check");

    const std::vector<std::pair<std::vector<std::string>, std::string>> mistakes = {
        {{"history", "now"}, "history takes no arguments ('now' given)"},
        {{"records"}, "records needs check"},
        {{"records", "fix"}, "records: 'fix' is not check"},
        {{"records", "check", "all"}, "records check takes no arguments ('all' given)"},
        {{"records", "check", "--no-records"},
         "--no-records is for device commands, not records check"},
        {{"records", "check", "--device", "x"}, "--device is for history, not records check"},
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
    };
    for (const auto& [args, message] : mistakes) {
        const TCliParse p = Parse(args);
        EXPECT_FALSE(p.ok) << testing::PrintToString(args);
        EXPECT_NE(p.error.find(message), std::string::npos) << p.error;
    }
}

TEST(CliArgsTest, SinceDatesInLocalTime) {
    struct Case {
        std::string text;
        bool ok;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    };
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
        ASSERT_EQ(ParseLocalDate(c.text, t), c.ok);
        if (!c.ok) continue;
        std::tm tm{};
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        EXPECT_EQ(tm.tm_year + 1900, c.year);
        EXPECT_EQ(tm.tm_mon + 1, c.month);
        EXPECT_EQ(tm.tm_mday, c.day);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.minute);
        EXPECT_EQ(tm.tm_sec, 0);
    }
}
