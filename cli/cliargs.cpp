#include "cli/cliargs.h"

#include <charconv>
#include <cmath>

#include "device/protocol.h"
#include "shell/asciitext.h"
#include "shell/numtext.h"

const char kCliUsage[] =
    "Usage: vorlane-cli [--port PATH] [--baud N] [--json] [--log FILE] COMMAND [ARGS]\n"
    "Talks to the gas-sensing device on a serial port, one command per run.\n"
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
    "\n"
    "Options:\n"
    "  --port PATH   serial port (default: \"port\" in the settings file, vorlane.ini)\n"
    "  --baud N      line speed (default: \"baud\" in the settings file, else 19200)\n"
    "  --json        one JSON object per result instead of text\n"
    "  --log FILE    append the time-stamped lines of the program's log to FILE\n"
    "  -h, --help    show this text;  --version  show the version\n"
    "\n"
    "Exit status: 0 success, 1 the device did not answer as expected, 2 a usage error,\n"
    "3 the port cannot be opened. See vorlane-cli(1).\n";

namespace {

const std::vector<TConfigFieldInfo> kFields = {
    {TConfigField::Zgo, "zgo", "zero_gas_offset", 0xFFFF},
    {TConfigField::Lbo, "lbo", "low_battery", 0xFFFF},
    {TConfigField::Ht, "ht", "preheat_time", 0xFF},
    {TConfigField::Lm19, "lm19", "zero_temperature", 0xFFFF},
    {TConfigField::Batdiv, "batdiv", "battery_div", 0xFF},
    {TConfigField::Tempdiv, "tempdiv", "temperature_div", 0xFF},
    {TConfigField::Auto, "auto", "power_on_calibration", 1},
};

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

bool ParseSeconds(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, out, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// The options that take a value.
bool TakesValue(std::string_view name) {
    return name == "--port" || name == "--baud" || name == "--log" || name == "--interval" ||
           name == "--count";
}

}  // namespace

const std::vector<TConfigFieldInfo>& ConfigFields() { return kFields; }

const TConfigFieldInfo* FindConfigField(std::string_view keyOrAlias) {
    const std::string k = AsciiLower(keyOrAlias);
    for (const auto& f : kFields)
        if (k == f.key || k == f.alias) return &f;
    return nullptr;
}

std::string WindowProgName(const std::string& cliProgName) {
    constexpr std::string_view kSuffix = "-cli";
    if (cliProgName.size() > kSuffix.size() && cliProgName.ends_with(kSuffix))
        return cliProgName.substr(0, cliProgName.size() - kSuffix.size());
    return cliProgName;
}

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
    }
    return "?";
}

TCliParse ParseCliArgs(const std::vector<std::string>& args) {
    TCliParse res;
    TCliOptions& o = res.options;
    auto fail = [&res](std::string text) {
        res.ok = false;
        res.error = std::move(text);
        return res;
    };

    std::vector<std::string> words;
    bool help = false, version = false, sawInterval = false, sawCount = false;
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (endOfOptions || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        if (const auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        if (TakesValue(name)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
                value = args[++i];
            }
        } else if (hasValue) {
            return fail("option " + name + " takes no value");
        }

        if (name == "-h" || name == "--help") {
            help = true;
        } else if (name == "--version") {
            version = true;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "--yes") {
            o.yes = true;
        } else if (name == "--force") {
            o.force = true;
        } else if (name == "--port") {
            if (value.empty()) return fail("--port needs a path");
            if (value.find_first_of("\r\n") != std::string::npos)
                return fail("--port: a path with a line break cannot be a port");
            o.port = value;
        } else if (name == "--baud") {
            int baud = 0;
            if (!ParseInt32(value, baud) || baud <= 0)
                return fail("--baud: '" + value + "' is not a line speed (a positive number)");
            o.baud = baud;
        } else if (name == "--log") {
            if (value.empty()) return fail("--log needs a file name");
            o.logFile = value;
        } else if (name == "--interval") {
            if (!ParseSeconds(value, o.intervalS) || o.intervalS <= 0 || o.intervalS > 86400)
                return fail("--interval: '" + value +
                            "' is not a number of seconds above 0 (at most 86400)");
            sawInterval = true;
        } else if (name == "--count") {
            int n = 0;
            if (!ParseInt32(value, n) || n < 1)
                return fail("--count: '" + value + "' is not a number of readings (1 or more)");
            o.count = n;
            sawCount = true;
        } else {
            return fail("unknown option " + name);
        }
    }

    if (help) {
        o.command = TCliCommand::Help;
        res.ok = true;
        return res;
    }
    if (version) {
        o.command = TCliCommand::Version;
        res.ok = true;
        return res;
    }
    if (words.empty()) return fail("no command given (try --help)");

    const std::string cmd = words[0];
    const std::size_t nargs = words.size() - 1;
    auto noArgs = [&]() -> bool { return nargs == 0; };
    if (cmd == "values" || cmd == "info" || cmd == "ports" || cmd == "adc" ||
        cmd == "calibrate" || cmd == "restart") {
        if (!noArgs()) return fail(cmd + " takes no arguments ('" + words[1] + "' given)");
        o.command = cmd == "values"      ? TCliCommand::Values
                    : cmd == "info"      ? TCliCommand::Info
                    : cmd == "ports"     ? TCliCommand::Ports
                    : cmd == "adc"       ? TCliCommand::Adc
                    : cmd == "calibrate" ? TCliCommand::Calibrate
                                         : TCliCommand::Restart;
    } else if (cmd == "show") {
        if (nargs != 1) return fail("show needs one of ch4, lpg, battery, temperature");
        const std::string what = AsciiLower(words[1]);
        bool found = false;
        for (const auto& s : kShows) {
            if (what == s.name) {
                o.showSelector = s.selector;
                o.showName = s.name;
                found = true;
            }
        }
        if (!found)
            return fail("show: '" + words[1] + "' is not one of ch4, lpg, battery, temperature");
        o.command = TCliCommand::Show;
    } else if (cmd == "config") {
        if (nargs == 0) return fail("config needs get or set");
        if (words[1] == "get") {
            if (nargs != 1) return fail("config get takes no arguments ('" + words[2] + "' given)");
            o.command = TCliCommand::ConfigGet;
        } else if (words[1] == "set") {
            if (nargs == 1) return fail("config set needs at least one KEY=VALUE");
            for (std::size_t i = 2; i < words.size(); ++i) {
                const std::string& kv = words[i];
                const auto eq = kv.find('=');
                if (eq == std::string::npos)
                    return fail("config set: '" + kv + "' is not KEY=VALUE");
                const std::string key = kv.substr(0, eq), text = kv.substr(eq + 1);
                const TConfigFieldInfo* f = FindConfigField(key);
                if (!f)
                    return fail("config set: unknown key '" + key +
                                "' (keys: zgo lbo ht lm19 batdiv tempdiv auto)");
                int v = 0;
                if (!ParseInt32(text, v) || v < 0 || v > f->max)
                    return fail("config set: " + std::string(f->key) + " must be a number from 0 to " +
                                std::to_string(f->max) + ", not '" + text + "'");
                o.changes.push_back({f->field, v});
            }
            o.command = TCliCommand::ConfigSet;
        } else {
            return fail("config: '" + words[1] + "' is neither get nor set");
        }
    } else if (cmd == "watch") {
        if (!noArgs()) return fail("watch takes no arguments ('" + words[1] + "' given)");
        if (!sawInterval) return fail("watch needs --interval S");
        o.command = TCliCommand::Watch;
    } else {
        return fail("unknown command '" + cmd + "' (try --help)");
    }

    // Options that belong to one command are mistakes anywhere else.
    const std::string name = CommandName(o);
    if (o.yes && o.command != TCliCommand::Calibrate && o.command != TCliCommand::Restart)
        return fail("--yes is for calibrate and restart, not " + name);
    if (o.force && o.command != TCliCommand::ConfigSet)
        return fail("--force is for config set, not " + name);
    if ((sawInterval || sawCount) && o.command != TCliCommand::Watch)
        return fail(std::string(sawInterval ? "--interval" : "--count") + " is for watch, not " + name);
    if ((o.command == TCliCommand::Calibrate || o.command == TCliCommand::Restart) && !o.yes)
        return fail(name + " changes the device: confirm it with --yes");
    res.ok = true;
    return res;
}
