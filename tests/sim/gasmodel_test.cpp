// The simulated gas sensor with its time set by the test: the first-order response and its
// T90, removal, drift, noise, the calibration, the reply's bytes, and the control file read
// by the device as frames come.
#include "sim/gasmodel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/devicemodel.h"
#include "tests/support/testsupport.h"

namespace {

using sim::Bytes;
using sim::GasModel;
using sim::GasSettings;
using Clock = GasModel::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point kT0{};  // the model's time starts wherever the caller says

GasSettings Lag(double t90) {
    GasSettings s;
    s.t90Seconds = t90;
    return s;
}

TEST(GasModel, AStepReachesNinetyPercentAtItsT90) {
    for (const double t90 : {5.0, 20.0, 60.0}) {
        SCOPED_TRACE(t90);
        GasModel m(Lag(t90), kT0);
        const auto on = kT0 + seconds(7);
        m.Apply(2.5, on);
        const auto at = [&](double s) {
            return on + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
        };
        // Read once a second, as the program does: the state steps exactly.
        double last = 0;
        for (int s = 1; s < static_cast<int>(t90); ++s) {
            const double v = m.Expected(at(s));
            EXPECT_GT(v, last);  // rises steadily
            EXPECT_LT(v, 2.25);  // not at 90 % before T90
            last = v;
        }
        EXPECT_NEAR(m.Expected(at(t90)), 2.25, 1e-6);
        EXPECT_NEAR(m.Expected(at(2 * t90)), 2.475, 1e-6);  // 99 % at twice T90
        EXPECT_NEAR(m.Expected(at(20 * t90)), 2.5, 1e-9);
    }
}

TEST(GasModel, ReadingOnceOrEverySecondGivesTheSameCurve) {
    GasModel stepped(Lag(20), kT0), once(Lag(20), kT0);
    stepped.Apply(2.5, kT0);
    once.Apply(2.5, kT0);
    for (int s = 1; s <= 13; ++s) stepped.Expected(kT0 + seconds(s));
    EXPECT_NEAR(stepped.Expected(kT0 + seconds(13)), once.Expected(kT0 + seconds(13)), 1e-12);
}

TEST(GasModel, RemovalDecaysWithTheSameLag) {
    GasModel m(Lag(20), kT0);
    m.Apply(2.5, kT0);
    const auto off = kT0 + seconds(600);
    EXPECT_NEAR(m.Expected(off), 2.5, 1e-9);
    m.Apply(0, off);
    EXPECT_NEAR(m.Expected(off + seconds(20)), 0.25, 1e-6);
    EXPECT_NEAR(m.Expected(off + seconds(40)), 0.025, 1e-6);
    // T90 0: no lag at all.
    GasModel at(Lag(0), kT0);
    at.Apply(1.0, kT0 + seconds(1));
    EXPECT_DOUBLE_EQ(at.Expected(kT0 + seconds(1)), 1.0);
    at.Apply(0, kT0 + seconds(2));
    EXPECT_DOUBLE_EQ(at.Expected(kT0 + seconds(2)), 0.0);
}

TEST(GasModel, CalibrationInGasRestoresTheReadingAndInCleanAirTheZero) {
    const struct {
        const char* what;
        double sensitivity, spanDrift, zero, zeroDrift;
    } rows[] = {
        {"reads low", 80, 0, 0, 0},
        {"reads high, with an offset", 115, 0, 0.1, 0},
        {"drifted for an hour", 100, -12, 0, 0.05},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        GasSettings s = Lag(20);
        s.sensitivityPercent = row.sensitivity;
        s.spanDriftPercentPerHour = row.spanDrift;
        s.zero = row.zero;
        s.zeroDriftPerHour = row.zeroDrift;
        GasModel m(s, kT0);
        const auto hour = kT0 + seconds(3600);
        m.Apply(2.5, hour - seconds(300));  // settled by the hour
        EXPECT_GT(std::abs(m.Expected(hour) - 2.5), 0.1);
        m.Calibrate(hour);
        EXPECT_NEAR(m.Expected(hour), 2.5, 1e-9);
        // In clean air again: the zero is what it drifted to; calibrated there, it reads 0.
        m.Apply(0, hour);
        const auto clean = hour + seconds(600);
        EXPECT_NEAR(m.Expected(clean), row.zero + row.zeroDrift * (4200.0 / 3600), 1e-6);
        m.Calibrate(clean);
        EXPECT_NEAR(m.Expected(clean), 0.0, 1e-9);
    }
}

TEST(GasModel, DriftGoesOnAfterTheCalibration) {
    GasSettings s = Lag(0);
    s.spanDriftPercentPerHour = -10;
    GasModel m(s, kT0);
    m.Apply(2.0, kT0);
    EXPECT_NEAR(m.Expected(kT0 + seconds(3600)), 1.8, 1e-9);  // 90 % after an hour
    m.Calibrate(kT0 + seconds(3600));
    EXPECT_NEAR(m.Expected(kT0 + seconds(3600)), 2.0, 1e-9);
    EXPECT_LT(m.Expected(kT0 + seconds(7200)), 1.9);  // and on down
}

TEST(GasModel, NoiseIsSeededAndOfItsSize) {
    GasSettings s = Lag(0);
    s.noise = 0.02;
    s.seed = 7;
    GasModel a(s, kT0), b(s, kT0);
    a.Apply(2.5, kT0);
    b.Apply(2.5, kT0);
    double sum = 0, squares = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const auto t = kT0 + milliseconds(i);
        const double v = a.Read(t);
        ASSERT_EQ(v, b.Read(t));  // the same seed, the same readings
        sum += v - 2.5;
        squares += (v - 2.5) * (v - 2.5);
    }
    EXPECT_NEAR(sum / n, 0.0, 0.001);
    EXPECT_NEAR(std::sqrt(squares / n), 0.02, 0.001);
    s.seed = 8;
    GasModel c(s, kT0);
    c.Apply(2.5, kT0);
    GasModel d(Lag(0), kT0);
    EXPECT_NE(c.Read(kT0 + seconds(1)), a.Read(kT0 + seconds(1)));
    d.Apply(2.5, kT0);
    EXPECT_EQ(d.Read(kT0 + seconds(1)), 2.5);  // no noise asked for, none given
}

TEST(GasModel, TheReadingGoesIntoTheRepliesBytes) {
    const struct {
        double percent;
        std::uint8_t b2, b3, b8;
    } rows[] = {
        {2.47, 0x02, 0x47, 0x08},
        {2.4699, 0x02, 0x47, 0x08},  // to the nearest hundredth
        {0.0, 0x00, 0x00, 0x08},
        {-0.004, 0x00, 0x00, 0x08},  // rounds to nothing: no sign
        {-0.05, 0x00, 0x05, 0x18},
        {12.5, 0x0C, 0x50, 0x08},
        {999, 0xFF, 0x99, 0x08},     // beyond the reply's range
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.percent);
        Bytes reply = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x18, 0x0D, 0x0A};
        reply[8] = 0x18;  // negative before: the sign must be set afresh
        sim::PutGasReading(reply, row.percent);
        EXPECT_EQ(reply[2], row.b2);
        EXPECT_EQ(reply[3], row.b3);
        EXPECT_EQ(reply[8], row.b8);
        EXPECT_EQ(reply[7], 0x08);  // the mode flag as it was
    }
}

TEST(GasModel, ControlLines) {
    const struct {
        const char* text;
        bool ok, on;
        double concentration;
        const char* kind;
    } rows[] = {
        {"gas CH4 2.5\n", true, true, 2.5, "CH4"},
        {"gas lpg 1.0", true, true, 1.0, "LPG"},
        {"gas 2.5", true, true, 2.5, ""},
        {"gas CH4 2.5\ngas off\n", true, false, 0, ""},  // the last line counts
        {"gas off\r\n# a note\n\n", true, false, 0, ""},
        {"", true, false, 0, ""},
        {"gas 0", true, false, 0, ""},
        {"gas CH4 2,5", false, false, 0, ""},
        {"gas H2 2.5", false, false, 0, ""},
        {"gas CH4 101", false, false, 0, ""},
        {"valve open", false, false, 0, ""},
        {"gas CH4 2.5 now", false, false, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        sim::GasControl c;
        std::string error;
        EXPECT_EQ(sim::ParseGasControl(row.text, c, error), row.ok);
        EXPECT_EQ(error.empty(), row.ok) << error;
        if (!row.ok) continue;
        EXPECT_EQ(c.on, row.on);
        EXPECT_DOUBLE_EQ(c.concentration, row.concentration);
        EXPECT_EQ(c.kind, row.kind);
    }
}

// The device with a control file, its frames at times the test gives: the file's changes
// are taken up at the next reading, and the calibration command calibrates.
struct GasDevice {
    sim::DeviceModel model;
    Clock::time_point now = kT0;

    // The gas the device answers to Get Values at t (seconds from the start).
    double ReadAt(double t) {
        now = kT0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
        const Bytes reply = Send(0x19, 0);
        EXPECT_EQ(reply.size(), 11u);
        if (reply.size() != 11) return -1000;
        const double v = reply[2] + (reply[3] >> 4) / 10.0 + (reply[3] & 0x0F) / 100.0;
        return (reply[8] & 0x10) ? -v : v;
    }
    Bytes Send(std::uint8_t cmd, std::uint8_t param) {
        Bytes f(10, 0);
        f[0] = cmd;
        f[1] = param;
        std::vector<Bytes> frames;
        std::vector<sim::Chunk> out;
        model.Receive(f.data(), f.size(), now, frames, out);
        return out.empty() ? Bytes{} : out.front().data;
    }
};

TEST(GasModel, TheDeviceTakesUpTheControlFileAsReadingsAreAsked) {
    TTempDir dir;
    const std::string control = dir.File("control");
    GasDevice d;
    d.model.EnableGas(Lag(20), kT0);
    d.model.SetControlFile(control, kT0);
    EXPECT_DOUBLE_EQ(d.ReadAt(1), 0.0);  // no file yet: clean air
    dir.Write("control", "gas CH4 2.5\n");
    EXPECT_DOUBLE_EQ(d.ReadAt(10), 0.0);  // the gas comes on at this reading ...
    EXPECT_DOUBLE_EQ(d.ReadAt(30), 2.25);  // ... and is at 90 % T90 later
    EXPECT_DOUBLE_EQ(d.ReadAt(200), 2.5);
    EXPECT_EQ(d.model.TakeNotes(), std::vector<std::string>{"gas on: 2.5 % CH4"});
    dir.Write("control", "gas CH4 two\n");  // not understood: the gas stays
    EXPECT_DOUBLE_EQ(d.ReadAt(201), 2.5);
    const auto notes = d.model.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("'gas CH4 two' not understood"), std::string::npos) << notes[0];
    dir.Write("control", "gas off\n");
    EXPECT_DOUBLE_EQ(d.ReadAt(300), 2.5);
    EXPECT_DOUBLE_EQ(d.ReadAt(320), 0.25);
    ::unlink(control.c_str());  // gone: clean air (already)
    EXPECT_DOUBLE_EQ(d.ReadAt(400), 0.0);
}

TEST(GasModel, TheCalibrationCommandBringsTheReadingToTheGas) {
    TTempDir dir;
    const std::string control = dir.File("control");
    GasSettings s = Lag(20);
    s.sensitivityPercent = 88;
    GasDevice d;
    d.model.EnableGas(s, kT0);
    d.model.SetControlFile(control, kT0);
    dir.Write("control", "gas CH4 2.5\n");
    d.ReadAt(0);
    EXPECT_DOUBLE_EQ(d.ReadAt(300), 2.2);
    EXPECT_EQ(d.Send(0x0C, 0x08), (Bytes{0x0D, 0x0A}));  // a Show selection is no calibration
    EXPECT_DOUBLE_EQ(d.ReadAt(301), 2.2);
    EXPECT_EQ(d.Send(0x0C, 0x40), (Bytes{0x0D, 0x0A}));
    EXPECT_DOUBLE_EQ(d.ReadAt(302), 2.5);
    const auto notes = d.model.TakeNotes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "calibrated in 2.5 % gas");
}

TEST(GasModel, WithoutTheModelGetValuesAnswersItsSetReply) {
    GasDevice d;
    EXPECT_DOUBLE_EQ(d.ReadAt(1), 1.25);  // the default reply's 01 25
    d.Send(0x0C, 0x40);
    EXPECT_DOUBLE_EQ(d.ReadAt(2), 1.25);
    EXPECT_TRUE(d.model.TakeNotes().empty());
}

}  // namespace
