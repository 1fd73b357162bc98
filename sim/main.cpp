// vorlane-sim: the simulated device as a program, for training and demonstrations without
// hardware. It prints the port's path (first line of standard output), optionally places a
// link to it, and serves until interrupted.
#include <signal.h>
#include <time.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/render.h"
#include "sim/devicesim.h"

namespace {

const char kHelp[] =
    "Usage: vorlane-sim [OPTION]...\n"
    "Runs a simulated gas-sensing device at the far end of a pseudo-terminal and serves it\n"
    "until interrupted (Ctrl+C, SIGINT, SIGTERM, or SIGHUP when its terminal closes). The\n"
    "first line on standard output is the port's path, for example /dev/pts/5; notes and the\n"
    "frames received go to standard error.\n"
    "\n"
    "To talk to it from vorlane, put the path (or the --link path, which stays the same from\n"
    "run to run) under the \"port\" key of the [init] section of vorlane.ini, beside the program:\n"
    "    [init]\n"
    "    port=/tmp/vorlane-port\n"
    "The speed setting does not matter: nothing is paced by the baud rate.\n"
    "\n"
    "The device answers every command: 01 Info (16 bytes), 02 Restart (2), 06 write half of the\n"
    "configuration block (2), 07 read half (10), 0A Ports Status (8), 0B Get ADC Data (10),\n"
    "0C Show selection or calibration (2), 19 Get Values (11). Unknown commands get no reply.\n"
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
    "\n"
    "Other:\n"
    "  --quiet             do not print the frames received\n"
    "  -h, --help          show this text and exit\n"
    "\n"
    "Exit status: 0 when stopped, 1 when the port cannot be made, 2 for a bad command line.\n";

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
    bool help = false;
};

struct BadOption {
    std::string text;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex bytes: tokens between separators; a token of one or two digits is one byte, a longer
// one is read in pairs. "0x" before a token is allowed.
bool ParseHex(std::string_view text, sim::Bytes& out) {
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
        if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) tok.remove_prefix(2);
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
                out.push_back(static_cast<std::uint8_t>(HexDigit(tok[k]) * 16 + HexDigit(tok[k + 1])));
        }
        i = j;
    }
    return true;
}

long ParseNumber(const std::string& option, const std::string& text, long lo, long hi) {
    long v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi)
        throw BadOption{option + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                        ", not '" + text + "'"};
    return v;
}

Options Parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    auto value = [&](const std::string& option, std::optional<std::string>& inlineValue) {
        if (inlineValue) return *inlineValue;
        if (i >= args.size()) throw BadOption{option + " needs a value"};
        return args[i++];
    };
    // Hex bytes: the value, plus any following arguments that are hex too.
    auto hexBytes = [&](const std::string& option, std::optional<std::string>& inlineValue, std::size_t full,
                        bool closingOptional) {
        sim::Bytes b;
        std::string first = value(option, inlineValue);
        if (!ParseHex(first, b) || b.empty()) throw BadOption{option + ": '" + first + "' is not hexadecimal bytes"};
        while (i < args.size() && args[i].rfind("-", 0) != 0 && b.size() < full) {
            sim::Bytes more;
            if (!ParseHex(args[i], more)) break;
            b.insert(b.end(), more.begin(), more.end());
            ++i;
        }
        if (closingOptional && b.size() == full - 2) b.insert(b.end(), {0x0D, 0x0A});
        if (b.size() != full)
            throw BadOption{option + " wants " + std::to_string(full) +
                            (closingOptional ? " bytes (or " + std::to_string(full - 2) + ")" : std::string(" bytes")) +
                            ", got " + std::to_string(b.size())};
        return b;
    };
    auto misbehave = [&](const std::string& option, sim::Mode mode) {
        if (o.behaviour)
            throw BadOption{"choose one misbehaviour: " + o.behaviourOption + " and " + option + " were both given"};
        o.behaviour = sim::Behaviour{};
        o.behaviour->mode = mode;
        o.behaviourOption = option;
    };

    while (i < args.size()) {
        std::string arg = args[i++];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            auto eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--link") {
            o.link = value(arg, inlineValue);
            if (o.link.empty()) throw BadOption{"--link needs a path"};
        } else if (arg == "--info") {
            std::string text = value(arg, inlineValue);
            if (text.size() > 14) throw BadOption{"--info takes at most 14 characters, '" + text + "' has " + std::to_string(text.size())};
            text.resize(14, ' ');
            sim::Bytes b(text.begin(), text.end());
            b.insert(b.end(), {0x0D, 0x0A});
            o.info = b;
        } else if (arg == "--values") {
            o.values = hexBytes(arg, inlineValue, 11, true);
        } else if (arg == "--adc") {
            o.adc = hexBytes(arg, inlineValue, 10, true);
        } else if (arg == "--ports") {
            o.ports = hexBytes(arg, inlineValue, 8, true);
        } else if (arg == "--config") {
            o.config = hexBytes(arg, inlineValue, 16, false);
        } else if (arg == "--silent") {
            misbehave(arg, sim::Mode::Silent);
        } else if (arg == "--short") {
            misbehave(arg, sim::Mode::Short);
        } else if (arg == "--long") {
            misbehave(arg, sim::Mode::Long);
        } else if (arg == "--late" || arg == "--split") {
            long ms = ParseNumber(arg, value(arg, inlineValue), 0, 600000);
            misbehave(arg, arg == "--late" ? sim::Mode::Late : sim::Mode::Split);
            o.behaviour->delay = std::chrono::milliseconds(ms);
        } else if (arg == "--noise") {
            long n = ParseNumber(arg, value(arg, inlineValue), 0, 1000000);
            misbehave(arg, sim::Mode::Noise);
            o.behaviour->noiseBytes = static_cast<std::size_t>(n);
        } else if (arg == "--count") {
            o.count = static_cast<int>(ParseNumber(arg, value(arg, inlineValue), 0, 1000000000));
        } else if (arg == "--hangup-after") {
            o.hangupAfter = ParseNumber(arg, value(arg, inlineValue), 0, 1000000000);
        } else if (arg == "--reconnect") {
            o.reconnectMs = ParseNumber(arg, value(arg, inlineValue), 0, 600000);
        } else if (arg == "--stream") {
            o.stream = static_cast<std::size_t>(ParseNumber(arg, value(arg, inlineValue), 1, 1000000000));
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else {
            throw BadOption{"unknown option '" + arg + "'"};
        }
        if (inlineValue && (arg == "--silent" || arg == "--short" || arg == "--long" || arg == "--quiet" ||
                            arg == "--help"))
            throw BadOption{arg + " takes no value"};
    }
    if (o.count >= 0 && !o.behaviour) throw BadOption{"--count applies to a misbehaviour option, and none was given"};
    if (o.reconnectMs >= 0 && o.hangupAfter < 0) throw BadOption{"--reconnect applies with --hangup-after"};
    if (o.behaviour) o.behaviour->count = o.count;
    return o;
}

bool StartDevice(sim::DeviceSim& device, const Options& o) {
    if (o.info) device.SetInfoReply(*o.info);
    if (o.values) device.SetValuesReply(*o.values);
    if (o.adc) device.SetAdcReply(*o.adc);
    if (o.ports) device.SetPortsReply(*o.ports);
    device.SetBehaviour(o.behaviour ? *o.behaviour : sim::Behaviour{});
    device.ClearFrames();
    if (!device.Start(o.link)) {
        std::cerr << "vorlane-sim: cannot start the device: " << device.Error() << '\n';
        return false;
    }
    // Counted by the device itself: a frame that follows the last answered one closely
    // must find the line already going down.
    if (o.hangupAfter >= 0) device.HangUpAfter(static_cast<std::size_t>(o.hangupAfter));
    std::cout << device.SlavePath() << std::endl;
    std::cerr << "vorlane-sim: the device answers on " << device.SlavePath();
    if (!o.link.empty()) std::cerr << " (link " << o.link << ")";
    std::cerr << "\nvorlane-sim: put port=" << (o.link.empty() ? device.SlavePath() : o.link)
              << " under [init] in vorlane.ini; Ctrl+C stops the device" << std::endl;
    return true;
}

// Waits up to ms for SIGINT, SIGTERM or SIGHUP; true if one came.
bool WaitSignal(const sigset_t& set, long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    for (;;) {
        int s = ::sigtimedwait(&set, nullptr, &ts);
        if (s >= 0) return true;
        if (errno != EINTR) return false;
    }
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
    if (o.help) {
        std::cout << kHelp;
        return 0;
    }

    // The signals are taken here, by sigtimedwait; the serving thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Its terminal closed: stop as for Ctrl+C, so that the link does not outlive the device.
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);

    sim::DeviceSim device;
    if (o.config) {
        std::array<std::uint8_t, 16> block{};
        std::copy(o.config->begin(), o.config->end(), block.begin());
        device.SetConfig(block);
    }
    if (!StartDevice(device, o)) return 1;

    constexpr long kTickMs = 50;  // how often frames are printed and the counters looked at
    long frames = 0;
    bool streamed = false;
    auto takeFrames = [&] {
        for (const auto& f : device.TakeFrames()) {
            ++frames;
            if (!o.quiet) std::cerr << "frame " << frames << ": " << RenderHex(f.data(), f.size()) << '\n';
        }
    };
    for (;;) {
        if (WaitSignal(set, kTickMs)) break;
        takeFrames();
        if (o.stream > 0 && !streamed && frames > 0) {
            device.Stream(o.stream);
            streamed = true;
        }
        if (device.Running()) continue;

        // Only a failure leaves an error; a hang-up is the one asked for.
        const std::string error = device.Error();
        const bool hungUp = o.hangupAfter >= 0 && error.empty();
        if (hungUp) std::cerr << "vorlane-sim: hung up\n";
        else std::cerr << "vorlane-sim: the device stopped: " << error << '\n';
        device.Stop();
        takeFrames();
        if (o.reconnectMs < 0) return hungUp ? 0 : 1;
        if (WaitSignal(set, o.reconnectMs)) break;
        if (!StartDevice(device, o)) return 1;
        frames = 0;
        streamed = false;
    }
    device.Stop();
    takeFrames();
    std::cerr << "vorlane-sim: stopped\n";
    return 0;
}
