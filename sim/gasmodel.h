#pragma once
// The simulated device's gas sensor: test gas applied and removed from outside, a sensor that
// follows it with a first-order lag, a sensitivity and a zero that drift, noise, and the
// device's calibration. Time is given with every call (nothing here reads a clock), so the
// tests set it as they like. This is the simulator's own model: the program assumes nothing
// of it.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct GasSettings {
    double t90Seconds = 20;               // to 90 % of a step in the gas; 0: at once
    double sensitivityPercent = 100;      // reads this much of the gas at first
    double spanDriftPercentPerHour = 0;   // the sensitivity moves by this an hour
    double zero = 0;                      // reads this in clean air at first (% gas)
    double zeroDriftPerHour = 0;          // the zero moves by this an hour (% gas)
    double noise = 0;                     // standard deviation of each reading (% gas)
    std::uint32_t seed = 1;               // of the noise
};

// One line of the control file: "gas CH4 2.5" (or "gas LPG 1.0", or "gas 2.5"), "gas off".
struct GasControl {
    bool on = false;
    double concentration = 0;  // % gas
    std::string kind;          // "CH4", "LPG", or empty
};
// The control file's text: its last line that is not blank or a '#' comment is the command;
// no such line (an empty or missing file) is clean air. False with a message when that line
// is not understood.
bool ParseGasControl(std::string_view text, GasControl& out, std::string& error);

class GasModel {
public:
    using Clock = std::chrono::steady_clock;

    GasModel(const GasSettings& s, Clock::time_point start);

    // The gas on the sensor from now: a concentration (% gas), 0 for clean air.
    void Apply(double concentration, Clock::time_point now);
    double Applied() const { return applied_; }
    // What the sensor reads now (% gas): the lagging exposure through the drifting
    // sensitivity, plus the drifting zero, plus noise. Times must not go back.
    double Read(Clock::time_point now);
    // The same without the noise (and without using it up).
    double Expected(Clock::time_point now);
    // The device's calibration: in gas, the sensitivity set so that the sensor, settled in
    // the applied gas, reads it; in clean air, the zero set so that it reads 0.
    void Calibrate(Clock::time_point now);

private:
    void Advance(Clock::time_point now);
    double Hours(Clock::time_point now) const;
    double Sensitivity(Clock::time_point now) const;  // as a fraction, calibration included
    double Zero(Clock::time_point now) const;         // % gas, calibration included

    GasSettings s_;
    Clock::time_point start_, last_;
    double applied_ = 0;
    double exposure_ = 0;  // what the sensor has taken in, % gas (the lag's state)
    double spanCal_ = 1;   // the calibration's factor on the sensitivity
    double zeroCal_ = 0;   // and its correction of the zero
    std::mt19937 rng_;
    std::normal_distribution<double> noise_{0.0, 1.0};
};

// A Get Values reply (11 bytes) with its gas reading set: bytes 2 and 3 to the hundredth
// (byte 2 whole percent, byte 3 two decimal digits), the sign in byte 8's 0x10. The rest, the
// mode flag among it, stays as it is. Beyond 255.99 either way reads 255.99.
void PutGasReading(std::vector<std::uint8_t>& reply, double percent);

}  // namespace sim
