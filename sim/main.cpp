// vorlane-sim: the simulated device as a program, for training and demonstrations without
// hardware. It prints the port's path (first line of standard output), optionally places a
// link to it, and serves until interrupted.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/devicesim.h"
#include "sim/protocol.h"

namespace {

// HelpText replaces the %COMMANDS% mark. The mark must stay in the text exactly once: without it
// find returns npos and replace throws, and a second one would be printed as it stands.
const char kHelp[] =
    "Usage: vorlane-sim [OPTION]...\n"
    "Runs a simulated gas-sensing device at the far end of a pseudo-terminal and serves it\n"
    "until interrupted (Ctrl+C, SIGINT, SIGTERM, or SIGHUP when its terminal closes). The\n"
    "first line on standard output is the port's path, for example /dev/pts/5; notes and the\n"
    "frames received go to standard error.\n"
    "\n"
    "To talk to it from vorlane, choose the path (or the --link path, which stays the same\n"
    "from run to run) in vorlane's \"Device\" > \"Port...\" dialog, or put it under the \"port\"\n"
    "key of the [init] section of vorlane's settings file: ~/.config/vorlane/vorlane.ini for\n"
    "the installed program, vorlane.ini beside a program run from its own folder:\n"
    "    [init]\n"
    "    port=/tmp/vorlane-port\n"
    "The speed setting does not matter: nothing is paced by the baud rate.\n"
    "\n"
    "%COMMANDS%\n"
    "\n"
    "Device state:\n"
    "  --link PATH         also place a symbolic link to the port at PATH (an existing link\n"
    "                      there is replaced; the link is removed on exit and while the\n"
    "                      device is hung up, as an unplugged adapter's name goes away)\n"
    "  --info TEXT         the Info text, up to 14 characters (padded with spaces, CR LF added)\n"
    "  --values HEX...     the Get Values reply: 11 bytes, or 9 and the closing 0D 0A is added\n"
    "                      (e.g. --values \"03 71 01 25 11 05 00 08 08\")\n"
    "  --adc HEX...        the Get ADC Data reply: 10 bytes, or 8\n"
    "  --ports HEX...      the Ports Status reply: 8 bytes, or 6\n"
    "  --config HEX...     the 16-byte configuration block that 07 reads and 06 writes\n"
    "  HEX is hexadecimal bytes, separated by spaces, commas, colons or nothing; the bytes may\n"
    "  be one argument or follow as several.\n"
    "\n"
    "Misbehaviour (one of these at a time):\n"
    "  --silent            no reply at all\n"
    "  --short             every reply without its last byte\n"
    "  --long              every reply with one extra byte\n"
    "  --late MS           every reply MS milliseconds late\n"
    "  --split MS          every reply in two halves, MS milliseconds apart\n"
    "  --noise N           N random bytes before every reply\n"
    "  --count N           misbehave for the first N frames only, then answer normally\n"
    "\n"
    "Line events:\n"
    "  --hangup-after N    answer N frames, then hang up as an unplugged adapter does (once the\n"
    "                      last reply was read); the program then ends, unless --reconnect\n"
    "  --reconnect MS      after a hang-up, come back MS milliseconds later as a new port (its\n"
    "                      path printed as a new line; the --link follows it)\n"
    "  --stream N          after the reply to the first frame, send N more bytes (00 01 .. FF 00 ..)\n"
    "  --xon-xoff          leave the port with software flow control on, as another program may\n"
    "                      leave a real line: a program that keeps it loses the replies' 11 and\n"
    "                      13 bytes\n"
    "\n"
    "Gas (the sensor is modelled when any of these is given; otherwise Get Values answers the\n"
    "--values reply as it is):\n"
    "  --control PATH      a file that says what gas is on the sensor, read whenever a reading\n"
    "                      or a calibration is asked for: its last line \"gas CH4 2.5\" (or\n"
    "                      \"gas LPG 1.0\", \"gas 2.5\") applies that much test gas, \"gas off\"\n"
    "                      (or no such file, or an empty one) means clean air; e.g.\n"
    "                      echo \"gas CH4 2.5\" > PATH while the device runs\n"
    "  --t90 SECONDS       the sensor's time to 90 % of a step in the gas (first-order lag;\n"
    "                      default 20, 0 follows at once)\n"
    "  --sensitivity PCT   it reads PCT % of the gas at first (default 100)\n"
    "  --span-drift PCT    the sensitivity moves by PCT percentage points an hour (default 0)\n"
    "  --zero GAS          it reads GAS % in clean air at first (default 0)\n"
    "  --zero-drift GAS    the zero moves by GAS % an hour (default 0)\n"
    "  --gas-noise GAS     each reading's noise, a standard deviation in % gas (default 0)\n"
    "  --seed N            the noise's seed (default 1), for runs that repeat\n"
    "  The calibration (0C 40) in gas sets the sensitivity so that the settled sensor reads\n"
    "  the applied gas; in clean air it sets the zero. The drifts go on from there. The mode\n"
    "  flag (CH4 or LPG) stays the --values reply's. Each simulator is one device: several\n"
    "  at once, each with its own --link and --control, make a rack.\n"
    "\n"
    "Other:\n"
    "  --quiet             do not print the frames received\n"
    "  --show-speed        print with each frame the line speed the port had when it came, as\n"
    "                      the program at the other end set it (\"(19200 baud)\")\n"
    "  -h, --help          show this text and exit\n"
    "\n"
    "Exit status: 0 when stopped, 1 when the port cannot be made, 2 for a bad command line.\n";

// kHelp with its %COMMANDS% line made from the simulator's command table, wrapped as the
// rest of the text is.
std::string HelpText() {
    // The paragraph is gathered as single words first and broken into lines afterwards, so that
    // the wrapping does not depend on where one command's text ends and the next begins.
    std::vector<std::string> words = {"The", "device", "answers", "every", "command:"};
    auto add = [&](const std::string& text) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            words.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    };
    bool first = true;
    for (const auto& c : sim::proto::kCommands) {
        // Two hexadecimal digits and the closing NUL; a code wider than one byte would be cut by
        // snprintf.
        char code[3];
        std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(c.code));
        // Only the first command spells out "bytes", and the last ends in a full stop instead of a
        // comma. The last is recognised by its address, so c must stay a reference into the table,
        // not a copy.
        add(std::string(code) + " " + c.what + " (" + std::to_string(c.replyLength) +
            (first ? " bytes)" : ")") + (&c == std::end(sim::proto::kCommands) - 1 ? "." : ","));
        first = false;
    }
    add("Unknown commands get no reply.");
    std::string para, line;
    for (const auto& w : words) {
        // The 1 is the space before the word: a line of 85 characters takes a word of 5 (85 + 1 +
        // 5 = 91) but not one of 6. The check for an empty line lets an overlong word stand on a
        // line of its own instead of putting out a blank one.
        if (!line.empty() && line.size() + 1 + w.size() > 91) {
            para += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    para += line;
    std::string help = kHelp;
    const std::string mark = "%COMMANDS%";
    help.replace(help.find(mark), mark.size(), para);
    return help;
}

// What the command line asked for. An empty optional means the option was not given and the
// device's own setting is left alone. The numbers use -1 for "not given", because 0 is a valid
// value for them: --hangup-after 0 hangs up at once.
struct Options {
    std::string link;
    std::optional<sim::Bytes> info, values, adc, ports, config;
    std::optional<sim::Behaviour> behaviour;
    std::string behaviourOption;
    int count = -1;
    long hangupAfter = -1;
    long reconnectMs = -1;
    std::size_t stream = 0;
    bool quiet = false;
    bool showSpeed = false;
    bool xonXoff = false;
    bool help = false;
    bool gas = false;  // the gas sensor modelled
    sim::GasSettings gasSettings;
    std::string control;
};

// Thrown from anywhere in the parsing with a finished message; main prints it and exits with
// status 2, before a device exists.
struct BadOption {
    std::string text;
};

const char kHexDigits[] = "0123456789ABCDEF";

// "19 00 0A ": two upper-case digits and a space per byte, as the program logs what it gets.
std::string HexText(const sim::Bytes& bytes) {
    std::string s;
    for (const std::uint8_t b : bytes) s += {kHexDigits[b >> 4], kHexDigits[b & 0x0F], ' '};
    return s;
}

// The digit's value, or -1 for any other character. ParseHex checks a whole token for -1 before it
// computes with the values.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex bytes: tokens between separators; a token of one or two digits is one byte, a longer
// one is read in pairs. "0x" before a token is allowed.
bool ParseHex(std::string_view text, sim::Bytes& out) {
    // "3 71" gives 03 71, "0x037101" gives 03 71 01, and "371" is refused since its digits do not
    // pair up. Bytes are appended as they are read, so after a false return out may hold those of
    // earlier tokens and the caller must discard it.
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == ',' || c == ':' || c == '-' || c == '\t') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !std::strchr(" ,:-\t", text[j])) ++j;
        std::string_view tok = text.substr(i, j - i);
        if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X'))
            tok.remove_prefix(2);
        // An empty token comes from a NUL in the text, which strchr matches as the end of its
        // separator list. Without this return i would stay where it is and the loop would not end.
        if (tok.empty()) return false;
        for (char d : tok)
            if (HexDigit(d) < 0) return false;
        if (tok.size() <= 2) {
            int v = 0;
            for (char d : tok) v = v * 16 + HexDigit(d);
            out.push_back(static_cast<std::uint8_t>(v));
        } else {
            if (tok.size() % 2 != 0) return false;
            for (std::size_t k = 0; k < tok.size(); k += 2)
                out.push_back(
                    static_cast<std::uint8_t>(HexDigit(tok[k]) * 16 + HexDigit(tok[k + 1])));
        }
        i = j;
    }
    return true;
}

long ParseNumber(const std::string& option, const std::string& text, long lo, long hi) {
    long v = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a minus sign but no plus sign or leading blank. The whole text must be used
    // up, so "50ms" is refused, and a number too large for long is reported through ec.
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi)
        throw BadOption{option + " wants a whole number from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", not '" + text + "'"};
    return v;
}

double ParseDecimal(const std::string& option, const std::string& text, double lo, double hi) {
    double v = 0;
    const char* end = text.data() + text.size();
    // The fixed format has no exponent: in "1e3" reading stops at the e and the end check refuses
    // it. The negated range test below also refuses NaN, which a plain v < lo || v > hi would let
    // through.
    auto [p, ec] = std::from_chars(text.data(), end, v, std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || p != end || !(v >= lo && v <= hi))
        throw BadOption{option + " wants a number from " + std::to_string(static_cast<long>(lo)) +
                        " to " + std::to_string(static_cast<long>(hi)) + ", not '" + text + "'"};
    return v;
}

// The command line, read left to right. Each option of the table below reads its value (if
// it takes one) through the parser and stores it in the options.
struct Parser {
    std::vector<std::string> args;
    std::size_t next = 0;                    // the argument to read next
    std::string option;                      // the option being read, without "=value"
    std::optional<std::string> inlineValue;  // its "=value", if given so
    Options o;

    // The option's value: after '=', or the next argument.
    std::string Value() {
        // "--link=" yields an empty string here, not a missing value; options that cannot use an
        // empty value must check for it themselves.
        if (inlineValue) return *inlineValue;
        if (next >= args.size()) throw BadOption{option + " needs a value"};
        // The next argument is taken even if it begins with a dash, so that "--zero -0.5" works.
        // It also means that a forgotten value swallows the option after it.
        return args[next++];
    }

    long Number(long lo, long hi) { return ParseNumber(option, Value(), lo, hi); }
    // A gas setting: a number with decimals, and the gas modelled.
    double Gas(double lo, double hi) {
        // Giving any one of the gas settings is enough to switch the model on; the settings not
        // given keep the defaults of GasSettings.
        o.gas = true;
        return ParseDecimal(option, Value(), lo, hi);
    }

    // Hex bytes: the value, plus any following arguments that are hex too. A reply whose
    // closing CR LF is optional may be given without it.
    sim::Bytes HexBytes(std::size_t full, bool closingOptional) {
        sim::Bytes b;
        std::string first = Value();
        if (!ParseHex(first, b) || b.empty())
            throw BadOption{option + ": '" + first + "' is not hexadecimal bytes"};
        // Gathering stops at the next option, at the first argument that is not hexadecimal, or
        // once enough bytes are there. Such an argument is left for Parse, which reads it as an
        // option and reports it if unknown.
        while (next < args.size() && args[next].rfind("-", 0) != 0 && b.size() < full) {
            // Parsed into a buffer of its own, so that an argument that fails halfway adds nothing
            // to b.
            sim::Bytes more;
            if (!ParseHex(args[next], more)) break;
            b.insert(b.end(), more.begin(), more.end());
            ++next;
        }
        const std::size_t bare = full - sim::proto::kClosingLength;
        // For an 11-byte reply, 9 bytes are completed with 0D 0A, while 10 match neither length
        // and are refused below.
        if (closingOptional && b.size() == bare)
            b.insert(b.end(), {sim::proto::kCr, sim::proto::kLf});
        if (b.size() != full)
            throw BadOption{option + " wants " + std::to_string(full) +
                            (closingOptional ? " bytes (or " + std::to_string(bare) + ")"
                                             : std::string(" bytes")) +
                            ", got " + std::to_string(b.size())};
        return b;
    }

    sim::Bytes Reply(sim::proto::Cmd cmd) { return HexBytes(sim::proto::ReplyLength(cmd), true); }

    void Misbehave(sim::Mode mode) {
        // Refuses a second misbehaviour, the same option repeated included, and names both.
        // Otherwise it creates the Behaviour that the caller then fills with its delay or byte
        // count.
        if (o.behaviour)
            throw BadOption{"choose one misbehaviour: " + o.behaviourOption + " and " + option +
                            " were both given"};
        o.behaviour = sim::Behaviour{};
        o.behaviour->mode = mode;
        o.behaviourOption = option;
    }

    void Info() {
        std::string text = Value();
        // A longer text is refused rather than cut. A shorter one is padded to the fixed length,
        // so "ABC" becomes ABC, 11 spaces, CR and LF: 16 bytes.
        if (text.size() > sim::proto::kInfoTextLength)
            throw BadOption{"--info takes at most " + std::to_string(sim::proto::kInfoTextLength) +
                            " characters, '" + text + "' has " + std::to_string(text.size())};
        text.resize(sim::proto::kInfoTextLength, ' ');
        sim::Bytes b(text.begin(), text.end());
        b.insert(b.end(), {sim::proto::kCr, sim::proto::kLf});
        o.info = b;
    }
};

// One row of the option table. apply fetches its own value from the Parser; takesValue only serves
// to refuse "=value" on an option without one, so the two must agree. The lambdas must capture
// nothing in order to convert to the plain function pointer.
struct OptionSpec {
    const char* name;
    bool takesValue;
    void (*apply)(Parser&);
};

using sim::proto::Cmd;
constexpr long kMaxMs = 600000;
// Also keeps --count within a 32-bit int, to which its value is cast.
constexpr long kMaxCount = 1000000000;

// Every option; --help prints what they mean (kHelp).
const OptionSpec kOptions[] = {
    {"-h", false, [](Parser& p) { p.o.help = true; }},
    {"--help", false, [](Parser& p) { p.o.help = true; }},
    {"--link", true,
     [](Parser& p) {
         p.o.link = p.Value();
         // An empty path stands for "no link" in StartDevice, so without this check "--link="
         // would be silently ignored.
         if (p.o.link.empty()) throw BadOption{"--link needs a path"};
     }},
    {"--info", true, [](Parser& p) { p.Info(); }},
    {"--values", true, [](Parser& p) { p.o.values = p.Reply(Cmd::GetValues); }},
    {"--adc", true, [](Parser& p) { p.o.adc = p.Reply(Cmd::AdcData); }},
    {"--ports", true, [](Parser& p) { p.o.ports = p.Reply(Cmd::PortsStatus); }},
    {"--config", true,
     [](Parser& p) { p.o.config = p.HexBytes(sim::proto::kConfigLength, false); }},
    {"--silent", false, [](Parser& p) { p.Misbehave(sim::Mode::Silent); }},
    {"--short", false, [](Parser& p) { p.Misbehave(sim::Mode::Short); }},
    {"--long", false, [](Parser& p) { p.Misbehave(sim::Mode::Long); }},
    {"--late", true,
     [](Parser& p) {
         const long ms = p.Number(0, kMaxMs);
         // Must come before the delay is stored: it fills the optional that the next line reaches
         // into.
         p.Misbehave(sim::Mode::Late);
         p.o.behaviour->delay = std::chrono::milliseconds(ms);
     }},
    {"--split", true,
     [](Parser& p) {
         const long ms = p.Number(0, kMaxMs);
         p.Misbehave(sim::Mode::Split);
         p.o.behaviour->delay = std::chrono::milliseconds(ms);
     }},
    {"--noise", true,
     [](Parser& p) {
         const long n = p.Number(0, 1000000);
         p.Misbehave(sim::Mode::Noise);
         p.o.behaviour->noiseBytes = static_cast<std::size_t>(n);
     }},
    {"--count", true, [](Parser& p) { p.o.count = static_cast<int>(p.Number(0, kMaxCount)); }},
    {"--hangup-after", true, [](Parser& p) { p.o.hangupAfter = p.Number(0, kMaxCount); }},
    {"--reconnect", true, [](Parser& p) { p.o.reconnectMs = p.Number(0, kMaxMs); }},
    {"--stream", true,
     [](Parser& p) { p.o.stream = static_cast<std::size_t>(p.Number(1, kMaxCount)); }},
    {"--control", true,
     [](Parser& p) {
         p.o.control = p.Value();
         if (p.o.control.empty()) throw BadOption{"--control needs a path"};
         p.o.gas = true;
     }},
    {"--t90", true, [](Parser& p) { p.o.gasSettings.t90Seconds = p.Gas(0, 3600); }},
    {"--sensitivity", true,
     [](Parser& p) { p.o.gasSettings.sensitivityPercent = p.Gas(0, 1000); }},
    {"--span-drift", true,
     [](Parser& p) { p.o.gasSettings.spanDriftPercentPerHour = p.Gas(-100, 100); }},
    {"--zero", true, [](Parser& p) { p.o.gasSettings.zero = p.Gas(-100, 100); }},
    {"--zero-drift", true, [](Parser& p) { p.o.gasSettings.zeroDriftPerHour = p.Gas(-100, 100); }},
    {"--gas-noise", true, [](Parser& p) { p.o.gasSettings.noise = p.Gas(0, 100); }},
    {"--seed", true,
     [](Parser& p) {
         // The upper limit is the largest 32-bit value, so the cast loses nothing.
         p.o.gasSettings.seed = static_cast<std::uint32_t>(p.Number(0, 4294967295L));
         p.o.gas = true;
     }},
    {"--quiet", false, [](Parser& p) { p.o.quiet = true; }},
    {"--show-speed", false, [](Parser& p) { p.o.showSpeed = true; }},
    {"--xon-xoff", false, [](Parser& p) { p.o.xonXoff = true; }},
};

Options Parse(int argc, char** argv) {
    Parser p;
    p.args.assign(argv + 1, argv + argc);
    while (p.next < p.args.size()) {
        p.option = p.args[p.next++];
        p.inlineValue.reset();
        // Only long options are split at '='; "-h=1" is looked up as a whole and is unknown. Just
        // the first '=' counts, so a value may contain others.
        if (p.option.rfind("--", 0) == 0) {
            const auto eq = p.option.find('=');
            if (eq != std::string::npos) {
                // The value is copied out before the option is cut back to its bare name, since
                // the cut drops it.
                p.inlineValue = p.option.substr(eq + 1);
                p.option.resize(eq);
            }
        }
        const auto known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                        [&](const OptionSpec& s) { return p.option == s.name; });
        if (known == std::end(kOptions)) throw BadOption{"unknown option '" + p.option + "'"};
        if (p.inlineValue && !known->takesValue) throw BadOption{p.option + " takes no value"};
        // May move p.next past one or more values, so the loop goes on at the first argument that
        // the option did not use.
        known->apply(p);
    }
    Options& o = p.o;
    // These checks wait until the whole line is read, so that "--count 3 --short" and "--short
    // --count 3" both work.
    if (o.count >= 0 && !o.behaviour)
        throw BadOption{"--count applies to a misbehaviour option, and none was given"};
    if (o.reconnectMs >= 0 && o.hangupAfter < 0)
        throw BadOption{"--reconnect applies with --hangup-after"};
    // Without --count this hands on -1, no limit on the misbehaviour according to the help text's
    // account of the option.
    if (o.behaviour) o.behaviour->count = o.count;
    return o;
}

// Used for the first start and again for each reconnect, so the replies and the behaviour are set
// anew every time. The configuration block and the gas model are set up in main instead, and a
// reconnect does not set them again.
bool StartDevice(sim::DeviceSim& device, const Options& o) {
    if (o.info) device.SetInfoReply(*o.info);
    if (o.values) device.SetValuesReply(*o.values);
    if (o.adc) device.SetAdcReply(*o.adc);
    if (o.ports) device.SetPortsReply(*o.ports);
    device.SetBehaviour(o.behaviour ? *o.behaviour : sim::Behaviour{});
    device.ClearFrames();
    // Must come before Start(), as the setting takes effect only when the port is made.
    device.SetXonXoffLeftOn(o.xonXoff);
    if (!device.Start(o.link)) {
        std::cerr << "vorlane-sim: cannot start the device: " << device.Error() << '\n';
        return false;
    }
    // Counted by the device itself: a frame that follows the last answered one closely
    // must find the line already going down.
    if (o.hangupAfter >= 0) device.HangUpAfter(static_cast<std::size_t>(o.hangupAfter));
    // The path is the only thing written to standard output while serving, so a script can read it
    // from there. endl flushes it: through a pipe it would otherwise sit in the buffer while the
    // program serves.
    std::cout << device.SlavePath() << std::endl;
    std::cerr << "vorlane-sim: the device answers on " << device.SlavePath();
    if (!o.link.empty()) std::cerr << " (link " << o.link << ")";
    std::cerr << "\nvorlane-sim: choose " << (o.link.empty() ? device.SlavePath() : o.link)
              << " in vorlane's Device > Port... (or put port= under [init] in"
                 " ~/.config/vorlane/vorlane.ini, or in vorlane.ini beside a program run from"
                 " its own folder); Ctrl+C stops the device"
              << std::endl;
    return true;
}

// Waits up to ms for SIGINT, SIGTERM or SIGHUP; true if one came.
bool WaitSignal(const sigset_t& set, long ms) {
    // Split into whole seconds and nanoseconds, which must stay below one second: 1250 ms gives 1
    // s and 250000000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    for (;;) {
        int s = ::sigtimedwait(&set, nullptr, &ts);
        if (s >= 0) return true;
        // A time-out ends the wait with false. After EINTR the wait starts over with the full
        // time, so it can last longer than ms.
        if (errno != EINTR) return false;
    }
}

// SIGINT, SIGTERM and SIGHUP (its terminal closed: stop as for Ctrl+C, so that the link does
// not outlive the device), blocked so that WaitSignal takes them; the serving thread
// inherits the mask.
sigset_t TakeStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// Prints the frames received, numbered from 1 since the device last started.
// With --show-speed, each frame with the line speed of its time: a program that opens the
// port sets the speed on it.
struct FramePrinter {
    bool quiet = false;
    bool showSpeed = false;
    long frames = 0;
    void Take(sim::DeviceSim& device) {
        // The gas model's notes (the control file read, a calibration), even when quiet.
        for (const std::string& note : device.TakeNotes()) std::cerr << "vorlane-sim: " << note << '\n';
        // Taking the frames removes them from the device, so each is printed and counted once
        // however often this is called.
        for (const auto& [f, line] : device.TakeFramesWithLine()) {
            // Counted even when quiet, because ServeOnce looks at this number to start the
            // --stream bytes.
            ++frames;
            if (quiet) continue;
            std::cerr << "frame " << frames << ": " << HexText(f);
            if (showSpeed) std::cerr << "(" << line.Text() << ")";
            std::cerr << '\n';
        }
    }
};

// How one run ended. Serve stops for good on Signal; the other two give different exit statuses
// when no reconnect was asked for.
enum class Ended { Signal, HungUp, Failed };

// Serves one run of the device: until a stop signal, or until the device stops by itself
// (the hang-up asked for, or a failure).
Ended ServeOnce(sim::DeviceSim& device, const Options& o, const sigset_t& signals,
                FramePrinter& printer) {
    constexpr long kTickMs = 50;  // how often frames are printed and the counters looked at
    // Local to the run: together with the frame count that Serve sets back to 0, it lets each
    // reconnected device stream once again.
    bool streamed = false;
    for (;;) {
        // The wait for a signal is also the loop's pause, so a stop request is acted on at once
        // and not at the next tick. On this way out the device is still serving, and Serve stops
        // it.
        if (WaitSignal(signals, kTickMs)) return Ended::Signal;
        printer.Take(device);
        if (o.stream > 0 && !streamed && printer.frames > 0) {
            device.Stream(o.stream);
            streamed = true;
        }
        if (!device.Running()) break;
    }
    // Only a failure leaves an error; a hang-up is the one asked for.
    const std::string error = device.Error();
    const bool hungUp = o.hangupAfter >= 0 && error.empty();
    if (hungUp)
        std::cerr << "vorlane-sim: hung up\n";
    else
        std::cerr << "vorlane-sim: the device stopped: " << error << '\n';
    device.Stop();
    // Collects the frames that came after the loop's last look; with the device stopped, no more
    // can follow them.
    printer.Take(device);
    return hungUp ? Ended::HungUp : Ended::Failed;
}

// Serves until stopped, coming back after each hang-up when asked to; the exit status.
int Serve(sim::DeviceSim& device, const Options& o, const sigset_t& signals) {
    // Kept outside the loop, so one printer serves all the runs and its count has to be reset by
    // hand.
    FramePrinter printer{o.quiet, o.showSpeed};
    for (;;) {
        const Ended ended = ServeOnce(device, o, signals, printer);
        if (ended == Ended::Signal) break;
        // Without --reconnect the program ends here, with 0 after the hang-up asked for and 1
        // after a failure. With it, a failed device is started again just like one that hung up.
        if (o.reconnectMs < 0) return ended == Ended::HungUp ? 0 : 1;
        // Ctrl+C works during the pause too; a plain sleep would hold the blocked signal back
        // until the time was over.
        if (WaitSignal(signals, o.reconnectMs)) break;
        if (!StartDevice(device, o)) return 1;
        // The new port numbers its frames from 1.
        printer.frames = 0;
    }
    device.Stop();
    // After a stop signal there may be frames that no tick has printed yet; they are shown before
    // the closing message.
    printer.Take(device);
    std::cerr << "vorlane-sim: stopped\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = Parse(argc, argv);
    } catch (const BadOption& e) {
        std::cerr << "vorlane-sim: " << e.text << "\nTry 'vorlane-sim --help' for the options.\n";
        return 2;
    }
    // Acted on only after the whole line has parsed, so --help beside a bad option still ends in
    // the error message.
    if (o.help) {
        std::cout << HelpText();
        return 0;
    }
    // Must run before the device starts its thread, which inherits the mask. A thread with these
    // signals unblocked could receive one, and its default action would end the process without
    // removing the link.
    const sigset_t signals = TakeStopSignals();
    sim::DeviceSim device;
    // The model's time starts with this call, so its drift runs from here and not from the first
    // reading.
    if (o.gas) device.EnableGas(o.gasSettings);
    if (!o.control.empty()) device.SetControlFile(o.control);
    if (o.config) {
        std::array<std::uint8_t, sim::proto::kConfigLength> block{};
        // HexBytes has already made sure of exactly kConfigLength bytes, so the copy fills the
        // block and cannot run past it.
        std::copy(o.config->begin(), o.config->end(), block.begin());
        device.SetConfig(block);
    }
    if (!StartDevice(device, o)) return 1;
    return Serve(device, o, signals);
}
