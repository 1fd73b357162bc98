/*
 * Turns a short text command into a test-gas setting and computes what an imperfect sensor would
 * read in that gas. Apply sets the gas, Advance moves the lagging exposure up to the time of the
 * call, and Expected puts that exposure through the drifted sensitivity and zero; Read adds the
 * noise. Calibrate changes neither gas nor exposure, only the two corrections that Sensitivity and
 * Zero include. Times must be passed in rising order, since the lag is stepped from the last one.
 * PutGasReading then packs a percentage into reply bytes.
 */
#include "sim/gasmodel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sim {

namespace {

constexpr double kLn10 = 2.302585092994046;  // a first-order lag is at 90 % after ln 10 time constants

std::string_view TrimBlank(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

}  // namespace

bool ParseGasControl(std::string_view text, GasControl& out, std::string& error) {
    std::string_view command;
    std::size_t start = 0;
    // With <=, an empty text or one ending in a newline gives one last empty line, which is
    // skipped; start then passes the size and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = TrimBlank(text.substr(start, end - start));
        if (!line.empty() && line.front() != '#') command = line;
        start = end + 1;
    }
    // Reset before any check, so a refused command leaves the gas off at concentration 0, though
    // kind may already be set.
    out = GasControl{};
    if (command.empty()) return true;  // clean air
    const auto words = Words(command);
    const auto bad = [&](const std::string& why) {
        error = "control: '" + std::string(command) + "' not understood: " + why +
                " (write \"gas CH4 2.5\" or \"gas off\")";
        return false;
    };
    if (Upper(words[0]) != "GAS") return bad("it does not start with \"gas\"");
    if (words.size() == 2 && Upper(words[1]) == "OFF") return true;
    std::size_t at = 1;
    if (words.size() == 3) {
        const std::string kind = Upper(words[1]);
        if (kind != "CH4" && kind != "LPG") return bad("the gas is CH4 or LPG");
        out.kind = kind;
        at = 2;
    } else if (words.size() != 2) {
        return bad("too many or too few words");
    }
    const std::string_view number = words[at];
    double v = 0;
    const auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), v,
                                         std::chars_format::fixed);
    // The end check refuses "2.5%", and the negated range also refuses NaN, for which both
    // comparisons are false.
    if (ec != std::errc() || p != number.data() + number.size() || !(v >= 0 && v <= 100))
        return bad("the concentration is a percentage from 0 to 100");
    out.on = v > 0;
    out.concentration = v;
    return true;
}

GasModel::GasModel(const GasSettings& s, Clock::time_point start)
    : s_(s), start_(start), last_(start), rng_(s.seed) {}

double GasModel::Hours(Clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count() / 3600.0;
}

double GasModel::Sensitivity(Clock::time_point now) const {
    // From 80 % with a drift of -2 an hour, five hours give (80 - 10) / 100 = 0.7, times the
    // calibration factor.
    return (s_.sensitivityPercent + s_.spanDriftPercentPerHour * Hours(now)) / 100.0 * spanCal_;
}

double GasModel::Zero(Clock::time_point now) const {
    return s_.zero + s_.zeroDriftPerHour * Hours(now) + zeroCal_;
}

void GasModel::Advance(Clock::time_point now) {
    if (now <= last_) return;
    const double dt = std::chrono::duration<double>(now - last_).count();
    // The exact step of dx/dt = (c - x) / tau for a gas that stayed at c since last_.
    if (s_.t90Seconds <= 0)
        exposure_ = applied_;
    else
        exposure_ += (applied_ - exposure_) * (1 - std::exp(-dt * kLn10 / s_.t90Seconds));
    last_ = now;
}

void GasModel::Apply(double concentration, Clock::time_point now) {
    // The time gone by belongs to the old gas, so the lag must be stepped before applied_ changes.
    Advance(now);
    applied_ = concentration;
    if (s_.t90Seconds <= 0) exposure_ = applied_;
}

double GasModel::Expected(Clock::time_point now) {
    Advance(now);
    return Zero(now) + Sensitivity(now) * exposure_;
}

double GasModel::Read(Clock::time_point now) {
    const double v = Expected(now);
    return s_.noise > 0 ? v + s_.noise * noise_(rng_) : v;
}

void GasModel::Calibrate(Clock::time_point now) {
    Advance(now);
    if (applied_ > 0) {
        const double sensitivity = Sensitivity(now);
        // With zero 0.1, sensitivity 0.8 and 2.5 % gas the factor is (2.5 - 0.1) / (0.8 * 2.5) =
        // 1.2; the sensitivity becomes 0.96 and the settled reading 0.1 + 2.4 = 2.5.
        if (sensitivity > 0) spanCal_ *= (applied_ - Zero(now)) / (sensitivity * applied_);
    } else {
        // Zero() includes the earlier correction, so taking it off brings the present zero to 0.
        zeroCal_ -= Zero(now);
    }
}

void PutGasReading(std::vector<std::uint8_t>& reply, double percent) {
    if (reply.size() < 9) return;
    long hundredths = std::lround(std::min(std::abs(percent), 255.99) * 100);
    // The sign is judged after rounding: -0.004 gives 0 hundredths and goes out without it.
    const bool negative = percent < 0 && hundredths > 0;
    const long whole = hundredths / 100, fraction = hundredths % 100;
    reply[2] = static_cast<std::uint8_t>(whole);
    // Binary-coded decimal: 2.57 gives 257 hundredths, so byte 2 is 2 and byte 3 is 0x57.
    reply[3] = static_cast<std::uint8_t>((fraction / 10) << 4 | (fraction % 10));
    reply[8] = static_cast<std::uint8_t>(negative ? reply[8] | 0x10 : reply[8] & ~0x10);
}

}  // namespace sim
