// A rack of simulated devices tested at once, as vorlane-cli gastest runs them: each device a
// simulator of its own, a session (link, log, recorder into one shared records file) on a
// thread of its own, with the link's real timings. Two figures against one device alone:
// each exchange's median (quiet Get Values, as the test takes its readings) and a whole
// calibration check's wall time (short settings, the gas given to each device when it asks).
//
//   bench_gastest [DEVICES] [EXCHANGES]     (default 8 devices, 40 exchanges each)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchsupport.h"
#include "link/devicelink.h"
#include "link/eventpump.h"
#include "records/recorder.h"
#include "shell/eventlog.h"
#include "shell/version.h"
#include "sim/devicesim.h"
#include "workflow/devicesession.h"
#include "workflow/gastestrun.h"

namespace {

using Clock = std::chrono::steady_clock;

// One device on the bench: its simulator and, on the thread that uses it, its session.
struct TBenchDevice {
    sim::DeviceSim sim;
    std::vector<double> exchangeMs;
    double testSeconds = 0;
    TGasTestVerdict verdict = TGasTestVerdict::None;
    std::string reason;
};

TGasTestSettings BenchSettings() {
    TGasTestSettings s;
    s.zeroTime = std::chrono::milliseconds(3000);
    s.stableReadings = 5;
    s.calibrate = TCalibratePolicy::Never;
    return s;
}

TTestGas BenchGas() {
    TTestGas g;
    g.concentration = 2.5;
    g.lot = "L-BENCH";
    g.expiry = "2099-12";
    return g;
}

// The session's work on the calling thread: exchanges quiet Get Values, or a whole check.
void RunDevice(TBenchDevice& d, const std::string& records, int exchanges, bool test) {
    TQuietOperator op;
    TPlainEventPump pump;
    TEventLog log("", op);
    log.SaveLog = false;
    TVisitRecorder recorder(records, [](const std::string& m) {
        std::fprintf(stderr, "records: %s\n", m.c_str());
    });
    const std::string port = d.sim.SlavePath();
    TDeviceLink link(pump, log, op, [port] { return TPortSettings{port, 19200}; });
    TDeviceSession session(link, log);
    session.SetRecorder(&recorder, VisitDescription(ProgramVersionText("bench_gastest")));
    if (!session.OpenPort()) {
        std::fprintf(stderr, "cannot open %s\n", port.c_str());
        return;
    }
    if (test) {
        TGasTestRunEvents events;
        events.say = [&d](const std::string& words) {
            if (words.rfind("Apply test gas", 0) == 0) d.sim.ApplyGas(2.5);
            if (words == "Remove the test gas") d.sim.ApplyGas(0);
        };
        TGasTestRun run(session, PlainPumpWait(pump), BenchSettings(), BenchGas(),
                        TGasTestKind::Check, TYearMonth{2026, 12}, events);
        const auto t0 = Clock::now();
        run.Run();
        d.testSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        d.verdict = run.Test().Result().verdict;
        d.reason = run.Test().Result().reason;
    } else {
        for (int i = 0; i < exchanges; ++i) {
            const auto t0 = Clock::now();
            const TValuesResult r = session.MeasureQuietly();
            d.exchangeMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!r.ok) std::fprintf(stderr, "%s: a reading failed\n", port.c_str());
        }
    }
    session.Shutdown();
    session.SetRecorder(nullptr, {});
}

// n devices at once, each on its own thread; the devices' results in order.
std::vector<std::unique_ptr<TBenchDevice>> RunRack(int n, const std::string& records,
                                                   int exchanges, bool test) {
    std::vector<std::unique_ptr<TBenchDevice>> devices;
    for (int i = 0; i < n; ++i) {
        devices.push_back(std::make_unique<TBenchDevice>());
        if (!devices.back()->sim.Start()) {
            std::fprintf(stderr, "simulator: %s\n", devices.back()->sim.Error().c_str());
            std::exit(1);
        }
        sim::GasSettings g;
        g.t90Seconds = 3;  // no noise: every device reads alike, so what differs is the rack
        devices.back()->sim.EnableGas(g);
    }
    std::vector<std::thread> threads;
    for (auto& d : devices)
        threads.emplace_back([&d, &records, exchanges, test] {
            RunDevice(*d, records, exchanges, test);
        });
    for (auto& t : threads) t.join();
    return devices;
}

double Median(const std::vector<std::unique_ptr<TBenchDevice>>& devices, double& worst) {
    std::vector<double> all;
    worst = 0;
    for (const auto& d : devices) {
        all.insert(all.end(), d->exchangeMs.begin(), d->exchangeMs.end());
        worst = std::max(worst, Percentile(d->exchangeMs, 50));
    }
    return Percentile(all, 50);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    const int exchanges = argc > 2 ? std::max(5, std::atoi(argv[2])) : 40;
    TBenchDir dir;
    const std::string records = dir.Path() + "/vorlane-records.db";

    double worstOne = 0, worstRack = 0;
    const double one = Median(RunRack(1, records, exchanges, false), worstOne);
    const double rack = Median(RunRack(n, records, exchanges, false), worstRack);
    std::printf("gas test rack: %d x quiet Get Values per device, link's real timings\n",
                exchanges);
    std::printf("  exchange median: 1 device alone %.1f ms; %d at once %.1f ms (ratio %.3f), "
                "the slowest device's median %.1f ms (ratio %.3f; target <= 1.05)\n",
                one, n, rack, rack / one, worstRack, worstRack / one);

    const auto alone = RunRack(1, records, 0, true);
    const auto together = RunRack(n, records, 0, true);
    double longest = 0;
    int passed = 0;
    for (const auto& d : together) {
        longest = std::max(longest, d->testSeconds);
        passed += d->verdict == TGasTestVerdict::Pass ? 1 : 0;
        if (d->verdict != TGasTestVerdict::Pass)
            std::fprintf(stderr, "a device did not pass: %s\n", d->reason.c_str());
    }
    std::printf("  whole calibration check (zero 3 s, reading every 1 s, T90 3 s, 5 stable "
                "readings): 1 device %.2f s; %d at once %.2f s, the longest (ratio %.3f; "
                "target <= 1.10); %d of %d passed (alone: %s)\n",
                alone[0]->testSeconds, n, longest, longest / alone[0]->testSeconds, passed, n,
                GasTestVerdictText(alone[0]->verdict).c_str());
    return passed == n && alone[0]->verdict == TGasTestVerdict::Pass ? 0 : 1;
}
