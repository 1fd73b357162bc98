#pragma once
// What the gas test windows' tests share: short [gastest] settings (a test takes seconds),
// a simulator whose gas sensor is applied and removed through its control file, and the
// technician who writes that file when a window says so.
#include <string>

#include "sim/devicesim.h"
#include "tests/support/testsupport.h"

namespace gaswindowtest {

// The settings file's lines after [init]'s own: [gastest] shortened, no calibration.
inline std::string ShortGasSettings(const std::string& calibrate = "never") {
    return "AutoOpen=0\n"
           "[gastest]\n"
           "zero_seconds=1\n"
           "interval_seconds=0.2\n"
           "gas_wait=8\n"
           "response_limit=4\n"
           "stable_readings=3\n"
           "stable_limit=6\n"
           "settle_seconds=0.3\n"
           "recovery_limit=4\n"
           "calibrate=" +
           calibrate + "\n";
}

// A simulator's sensor with a quick response, its gas given by the control file.
inline void GasByControlFile(sim::DeviceSim& device, const std::string& controlFile,
                             double t90 = 0.4) {
    sim::GasSettings g;
    g.t90Seconds = t90;
    device.EnableGas(g);
    device.SetControlFile(controlFile);
}

// The technician at the bottle: what a window says, done to the control files.
inline void Technician(const TTempDir& dir, const std::vector<std::string>& controlNames,
                       const std::string& words) {
    for (const std::string& name : controlNames) {
        if (words.rfind("Apply test gas", 0) == 0) dir.Write(name, "gas CH4 2.5\n");
        if (words == "Remove the test gas") dir.Write(name, "gas off\n");
    }
}

}  // namespace gaswindowtest
