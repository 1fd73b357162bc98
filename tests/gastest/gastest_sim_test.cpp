// The procedure with its defaults against the simulator's own sensor model, time injected on
// both sides: the frames go to the simulated device, its replies are decoded as the program
// decodes them, and the technician applies the gas 3 s after being asked and removes it 2 s
// after. A sensor a technician would pass passes; the others fail for their reason.
#include <gtest/gtest.h>

#include <string>

#include "device/readings.h"
#include "gastest/gastest.h"
#include "sim/devicemodel.h"

namespace {

using SimClock = sim::DeviceModel::Clock;

// One simulated sensor and the outcome expected of it. t90 and sensitivity shape the device, kind
// and calibrate go to the procedure, and the remaining fields are compared with its result. A
// reads of 0 skips the comparison of the settled value, as the bump rows do.
struct Row {
    const char* what;
    TGasTestKind kind;
    TCalibratePolicy calibrate;
    double t90, sensitivity;
    TGasTestVerdict verdict;
    const char* reasonStart;
    bool calibrated;
    double reads = 0;  // a check: what the settled sensor reads, as found (as left if calibrated)
};

// Stands between the procedure and the device model, playing program, clock and technician.
// Calibration and gas state stay in device_, so each row needs a bench of its own.
class SimulatedBench {
public:
    explicit SimulatedBench(const Row& row) {
        sim::GasSettings s;
        s.t90Seconds = row.t90;
        s.sensitivityPercent = row.sensitivity;
        s.noise = 0.004;  // a digit's flicker now and then
        device_.EnableGas(s, At(TTestMs(0)));
    }

    // Carries out each action the procedure asks for and reports back through the matching method,
    // whose return value is the next action. Time is only the variable now, moved on by Wait and
    // Fetch, so minutes of procedure take no real waiting.
    TGasTestResult Run(const Row& row) {
        TGasTestSettings settings;
        settings.calibrate = row.calibrate;
        // The 2.5 here has to equal what Apply gives the device below, or a good sensor would be
        // judged against the wrong concentration.
        TGasTest test(settings, {TGasKind::CH4, 2.5, "L-7", "2027-06", 10}, row.kind, {2026, 12});
        TTestMs now{0};
        std::optional<TTestMs> applyAt, removeAt;
        TGasTestAction a = test.Start(now);
        // The guard ends a procedure that never reaches Done; the Finished check after the loop
        // then fails instead of the test hanging.
        for (int guard = 0; a.what != TGasTestDo::Done && guard < 2000; ++guard) {
            // The prompts drive the technician. A prompt seen again before the hand has acted
            // starts its delay afresh.
            if (a.say == "Remove the test gas") removeAt = now + TTestMs(2000);
            else if (a.say.rfind("Apply test gas", 0) == 0) applyAt = now + TTestMs(3000);
            switch (a.what) {
                case TGasTestDo::Identify: a = test.Identified(true, "HELLO-DEVICE-1", now); break;
                case TGasTestDo::ReadConfig: a = test.ConfigRead(true, "", now); break;
                case TGasTestDo::AskCalibrate: a = test.CalibrateAnswer(true, now); break;
                case TGasTestDo::Calibrate:
                    // The reply is dropped and success reported regardless; whether calibration
                    // took effect shows in the readings that follow.
                    Frame(0x0C, 0x40, now);
                    a = test.Calibrated(true, "", now);
                    break;
                case TGasTestDo::Wait:
                    now = a.at;
                    a = test.Waited(now);
                    break;
                case TGasTestDo::Fetch: {
                    // The requested time may already have passed, and the clock must not run
                    // backwards.
                    now = std::max(now, a.at);
                    // The technician's hand, at its time.
                    if (applyAt && now >= *applyAt) {
                        // Stamped with the hand's own time, not the fetch's. Asked at 10000 ms,
                        // the gas is due at 13000; if the next fetch comes at 13400, the sensor
                        // has still been responding since 13000.
                        device_.Gas()->Apply(2.5, At(*applyAt));
                        applyAt.reset();
                    }
                    if (removeAt && now >= *removeAt) {
                        device_.Gas()->Apply(0, At(*removeAt));
                        removeAt.reset();
                    }
                    // The exchange takes 200 ms, and device and procedure both see the time after
                    // it.
                    now += TTestMs(200);
                    const sim::Bytes reply = Frame(0x19, 0, now);
                    TReading r;
                    EXPECT_TRUE(ReadingFromReply(reply.data(), static_cast<int>(reply.size()),
                                                 0, r));
                    a = test.Reading(r, now);
                    break;
                }
                case TGasTestDo::Done: break;
            }
        }
        EXPECT_TRUE(test.Finished());
        for (const TGasTestEntry& e : test.Log())
            log_ += std::to_string(e.at.count()) + " " + GasTestStepText(e.step) + ": " + e.text + "\n";
        return test.Result();
    }
    const std::string& Log() const { return log_; }

private:
    // Maps test time onto the simulator's clock with a common zero, so both sides agree on every
    // moment.
    static SimClock::time_point At(TTestMs t) { return SimClock::time_point{} + t; }
    // Sends a ten-byte frame, zero after the first two bytes, and returns the first chunk the
    // device answers with, or nothing if it stays silent.
    sim::Bytes Frame(std::uint8_t cmd, std::uint8_t param, TTestMs now) {
        sim::Bytes f(10, 0);
        f[0] = cmd;
        f[1] = param;
        std::vector<sim::Bytes> frames;
        std::vector<sim::Chunk> out;
        device_.Receive(f.data(), f.size(), At(now), frames, out);
        return out.empty() ? sim::Bytes{} : out.front().data;
    }

    sim::DeviceModel device_;
    std::string log_;
};

TEST(GasTestAgainstTheSimulator, TheDefaultsJudgeSensorsAsATechnicianWould) {
    using V = TGasTestVerdict;
    const Row rows[] = {
        {"a good sensor, checked", TGasTestKind::Check, TCalibratePolicy::Ask, 15, 100, V::Pass,
         "reads 2.", false, 2.5},
        {"a good sensor, bumped", TGasTestKind::Bump, TCalibratePolicy::Ask, 15, 100, V::Pass,
         "reached 50 % of 2.50 % CH4 in ", false},
        {"a sensor 5 % low passes the check as it is", TGasTestKind::Check,
         TCalibratePolicy::Ask, 15, 95, V::Pass, "reads 2.", false, 2.375},
        {"a sensor 15 % low, calibrated", TGasTestKind::Check, TCalibratePolicy::Always, 15, 85,
         V::Pass, "calibrated: reads 2.", true, 2.5},
        {"a sensor 15 % low, never calibrated", TGasTestKind::Check, TCalibratePolicy::Never, 15,
         85, V::Fail, "reads 2.1", false, 2.125},
        {"a slow sensor fails the bump", TGasTestKind::Bump, TCalibratePolicy::Ask, 200, 100,
         V::Fail, "did not reach 50 % of 2.50 % CH4 within 45 s", false},
        {"a dead sensor", TGasTestKind::Bump, TCalibratePolicy::Ask, 15, 2, V::Fail,
         "no response to the test gas", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SimulatedBench bench(row);
        const TGasTestResult r = bench.Run(row);
        EXPECT_EQ(GasTestVerdictText(r.verdict), GasTestVerdictText(row.verdict)) << bench.Log();
        // Only the start is compared, since the noise can change the later digits of a reading.
        EXPECT_EQ(r.reason.rfind(row.reasonStart, 0), 0u) << r.reason << "\n" << bench.Log();
        EXPECT_EQ(r.calibrated, row.calibrated);
        // Judged once settled: within 1 % of the test gas of what the sensor settles at.
        if (row.reads > 0) {
            // Calibration changes what the sensor reads, so a calibrated row is judged on the
            // value after it: at 85 % sensitivity the sensor is found near 2.125 but should be
            // left near 2.5.
            const auto judged = row.calibrated ? r.asLeft : r.asFound;
            ASSERT_TRUE(judged);
            EXPECT_NEAR(*judged, row.reads, 0.025) << bench.Log();
        }
        EXPECT_EQ(GasTestStepText(r.reached), "result") << bench.Log();
    }
}

}  // namespace
