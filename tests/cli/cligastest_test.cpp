// vorlane-cli gastest as a process against simulator programs (vorlane-sim) on real
// pseudo-terminals, each with its control file: the test gives the gas when the program says
// "Apply test gas" and takes it off at "Remove the test gas", as a manifold would. One device,
// a bump test, eight at once, a simulator killed mid-test, an expired gas. Short settings in
// the settings file keep each run to seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/recordstore.h"
#include "sim/devicesim.h"
#include "tests/cli/jsonreader.h"
#include "tests/records/recordstest.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::chrono_literals;

const std::string kCliProgram = VORLANE_CLI_PROGRAM;
const std::string kSimProgram = VORLANE_SIM_PROGRAM;

// Short steps; long limits, so that a loaded machine does not fail a device.
const char kShortSettings[] =
    "[gastest]\nzero_seconds=1\ninterval_seconds=0.2\nstable_readings=3\ngas_wait=30\n"
    "response_limit=30\nstable_limit=30\nrecovery_limit=30\nsettle_seconds=0.2\n";

bool HasLine(const std::string& text, const std::string& start) {
    for (const std::string& line : Lines(text))
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

// A bench: vorlane-cli with its settings file, and simulated devices, each with its control
// file and a port of its own under the bench's folder.
class GasTestCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::symlink(kCliProgram.c_str(), cli.c_str()), 0);
        dir.Write("vorlane.ini", kShortSettings);
    }
    // Starts n simulators; their ports are port(i).
    void StartDevices(int n, const std::string& t90 = "0.3",
                      const std::vector<std::string>& more = {}) {
        for (int i = 0; i < n; ++i) {
            const std::string id = std::to_string(i);
            dir.Write("control" + id, "");
            std::vector<std::string> args = {"--quiet", "--control", Control(i),
                                             "--t90",   t90,         "--link", Port(i)};
            args.insert(args.end(), more.begin(), more.end());
            sims.push_back(std::make_unique<TProcess>(kSimProgram, args));
            // Its first line is the port: it serves from then on.
            ASSERT_FALSE(sims.back()->ReadLine(10s).empty()) << sims.back()->Err();
        }
    }
    std::string Port(int i) const { return dir.File("port" + std::to_string(i)); }
    std::string Control(int i) const { return dir.File("control" + std::to_string(i)); }
    void Gas(const std::string& line) {
        for (std::size_t i = 0; i < sims.size(); ++i) dir.Write("control" + std::to_string(i), line);
    }
    std::vector<std::string> Args(const std::vector<std::string>& more) const {
        std::vector<std::string> args = {"gastest", "--records", records};
        for (std::size_t i = 0; i < sims.size(); ++i) {
            args.push_back("--port");
            args.push_back(Port(static_cast<int>(i)));
        }
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The gas given at "Apply test gas" and taken off at "Remove the test gas" (on standard
    // output, or standard error with --json); then the exit status.
    int Manifold(TProcess& p, const std::function<void()>& applied = {}) {
        auto said = [&p](const char* words) {
            return p.WaitOutput(
                [&p, words](const std::string& out) {
                    return HasLine(out, words) || HasLine(p.Err(), words);
                },
                60s);
        };
        EXPECT_TRUE(said("Apply test gas: 2.50 % CH4")) << p.Out() << p.Err();
        Gas("gas CH4 2.5\n");
        if (applied) applied();
        EXPECT_TRUE(said("Remove the test gas")) << p.Out() << p.Err();
        Gas("gas off\n");
        return p.Wait(60s);
    }
    std::vector<TVisit> Visits() const {
        std::vector<TVisit> out;
        TStoreStatus st;
        auto store = TRecordStore::Open(records, st, {TStoreAccess::Read});
        if (!store) {
            ADD_FAILURE() << st.message;
            return out;
        }
        for (const TVisitSummary& s : store->ListVisits().value)
            out.push_back(store->LoadVisit(s.id).value);
        return out;
    }

    TTempDir dir;
    std::string cli = dir.File("vorlane-cli");
    std::string records = dir.File("records.db");
    std::vector<std::unique_ptr<TProcess>> sims;
};

TEST_F(GasTestCli, OneDevicePassesACheckAndItsVisitGetsTheVerdictAndTheFigures) {
    StartDevices(1);
    TProcess p(cli, Args({"--gas", "CH4:2.5", "--lot", "L-42", "--expiry", "2099-12",
                          "--tolerance", "5", "--calibrate", "never", "--accept", "--technician",
                          "A. Tester", "--notes", "line 3"}));
    EXPECT_EQ(Manifold(p), 0) << p.Out() << p.Err();
    EXPECT_EQ(p.Err(), "");
    EXPECT_TRUE(HasLine(p.Out(), Port(0) + ": gas detected")) << p.Out();
    EXPECT_TRUE(HasLine(p.Out(), Port(0) + ": pass: reads 2.")) << p.Out();
    const auto lines = Lines(p.Out());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("PORT ", 0), 0u);
    EXPECT_EQ(lines.back().rfind(Port(0) + "  HELLO-DEVICE-1  pass", 0), 0u) << p.Out();

    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 1u);
    const TVisit& v = visits[0];
    EXPECT_EQ(v.start.port, Port(0));
    EXPECT_EQ(v.notes.verdict, TVisitVerdict::Pass);
    EXPECT_FALSE(v.certificate.empty());
    EXPECT_NE(lines.back().find(v.certificate), std::string::npos);
    EXPECT_EQ(v.notes.technician, "A. Tester");
    EXPECT_EQ(v.notes.notes, "line 3");
    EXPECT_EQ(v.notes.gasKind, TTestGasKind::Methane);
    EXPECT_DOUBLE_EQ(v.notes.gasConcentration, 2.5);
    EXPECT_EQ(v.notes.gasLot, "L-42");
    EXPECT_EQ(v.notes.gasExpiry, "2099-12");
    EXPECT_DOUBLE_EQ(v.notes.tolerancePercent, 5);
    ASSERT_EQ(v.gasTests.size(), 1u);
    const TGasTestRecord& t = v.gasTests[0];
    EXPECT_EQ(t.kind, TGasTestRecordKind::Check);
    EXPECT_EQ(t.verdict, TVisitVerdict::Pass);
    EXPECT_NE(t.settings.find("zero_seconds=1 "), std::string::npos) << t.settings;
    EXPECT_NE(t.settings.find("calibrate=never"), std::string::npos) << t.settings;
    ASSERT_TRUE(t.asFound && t.t50 && t.t90 && t.zeroMean);
    EXPECT_NEAR(*t.asFound, 2.5, 0.05);
    EXPECT_GE(recordstest::MarkedReadings(v), 3);
    EXPECT_EQ(v.configReads.size(), 2u);
}

TEST_F(GasTestCli, ABumpTestWithTheLinesVerdictAndJson) {
    StartDevices(1, "1");
    TProcess p(cli, Args({"--gas", "ch4:2.5", "--lot", "L-1", "--expiry", "2099-12", "--bump",
                          "--verdict", "pass", "--json"}));
    EXPECT_EQ(Manifold(p), 0) << p.Out() << p.Err();
    // The lines on standard error, one JSON object on standard output.
    EXPECT_TRUE(HasLine(p.Err(), Port(0) + ": reached 50 % of the test gas")) << p.Err();
    clijson::JValue j;
    ASSERT_TRUE(clijson::JReader(p.Out()).Read(j)) << p.Out();
    EXPECT_EQ(j["command"].s, "gastest");
    EXPECT_EQ(j["test"].s, "bump");
    EXPECT_EQ(j["passed"].n, 1);
    ASSERT_EQ(j["devices"].items.size(), 1u);
    const clijson::JValue& d = j["devices"].items[0];
    EXPECT_EQ(d["port"].s, Port(0));
    EXPECT_EQ(d["result"].s, "pass");
    EXPECT_EQ(d["verdict"].s, "pass");
    EXPECT_EQ(d["t50_s"].kind, clijson::JValue::Number);
    EXPECT_FALSE(d["certificate"].s.empty());
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].certificate, d["certificate"].s);
    EXPECT_EQ(visits[0].notes.verdict, TVisitVerdict::Pass);
    ASSERT_EQ(visits[0].gasTests.size(), 1u);
    EXPECT_EQ(visits[0].gasTests[0].kind, TGasTestRecordKind::Bump);
    EXPECT_GT(recordstest::MarkedReadings(visits[0]), 0);
}

// A rack: eight devices, one gas for all. Eight visits, each with its own certificate.
TEST_F(GasTestCli, EightDevicesAtOnceEachItsOwnVisitVerdictMarksAndFigures) {
    constexpr int kDevices = 8;
    StartDevices(kDevices);
    const std::string logFile = dir.File("rack.log");
    TProcess p(cli, Args({"--gas", "CH4:2.5", "--lot", "L-8", "--expiry", "2099-12",
                          "--calibrate", "never", "--accept", "--log", logFile}));
    EXPECT_EQ(Manifold(p), 0) << p.Out() << p.Err();
    // The rack's instructions once each.
    int apply = 0, remove = 0;
    for (const std::string& line : Lines(p.Out())) {
        apply += line.rfind("Apply test gas", 0) == 0 ? 1 : 0;
        remove += line == "Remove the test gas" ? 1 : 0;
    }
    EXPECT_EQ(apply, 1);
    EXPECT_EQ(remove, 1);
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), static_cast<std::size_t>(kDevices));
    std::set<std::string> ports, certificates;
    for (const TVisit& v : visits) {
        SCOPED_TRACE(v.start.port);
        ports.insert(v.start.port);
        certificates.insert(v.certificate);
        EXPECT_EQ(v.notes.verdict, TVisitVerdict::Pass);
        EXPECT_FALSE(v.certificate.empty());
        EXPECT_GE(recordstest::MarkedReadings(v), 3);
        ASSERT_EQ(v.gasTests.size(), 1u);
        EXPECT_EQ(v.gasTests[0].verdict, TVisitVerdict::Pass);
        EXPECT_TRUE(v.gasTests[0].t90);
        EXPECT_TRUE(v.gasTests[0].asFound);
        EXPECT_EQ(v.gasTests[0].reached, "result");
    }
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(kDevices));
    EXPECT_EQ(certificates.size(), static_cast<std::size_t>(kDevices));
    // One log file for the rack: each line names its port after the time stamp.
    const auto logLines = Lines(ReadFileText(logFile));
    EXPECT_GT(logLines.size(), static_cast<std::size_t>(kDevices) * 10);
    std::set<std::string> logged;
    for (const std::string& line : logLines) {
        const std::string rest = line.size() > 20 ? line.substr(20) : "";
        const auto colon = rest.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        EXPECT_EQ(ports.count(rest.substr(0, colon)), 1u) << line;
        logged.insert(rest.substr(0, colon));
    }
    EXPECT_EQ(logged, ports);
}

// One simulator killed once the gas is on: that device fails with its line gone (exit 3),
// the others pass, and its visit says how far it got.
TEST_F(GasTestCli, ASimulatorKilledMidTestFailsThatDeviceAlone) {
    StartDevices(3);
    TProcess p(cli, Args({"--gas", "CH4:2.5", "--lot", "L-3", "--expiry", "2099-12",
                          "--calibrate", "never", "--accept"}));
    const int code = Manifold(p, [this, &p] {
        // Once its gas is seen: killed mid-response.
        EXPECT_TRUE(p.WaitOutput(
            [this](const std::string& out) { return HasLine(out, Port(1) + ": gas detected"); },
            30s));
        sims[1]->Signal(SIGKILL);
    });
    EXPECT_EQ(code, 3) << p.Out() << p.Err();
    EXPECT_TRUE(HasLine(p.Out(), Port(1) + ": fail: the line went down")) << p.Out();
    EXPECT_NE(p.Err().find("2 of 3 passed"), std::string::npos) << p.Err();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 3u);
    for (const TVisit& v : visits) {
        SCOPED_TRACE(v.start.port);
        ASSERT_EQ(v.gasTests.size(), 1u);
        const TGasTestRecord& t = v.gasTests[0];
        if (v.start.port == Port(1)) {
            EXPECT_EQ(v.notes.verdict, TVisitVerdict::Fail);
            EXPECT_TRUE(t.lineGone);
            EXPECT_EQ(t.verdict, TVisitVerdict::Fail);
            EXPECT_EQ(t.reason.rfind("the line went down during the response", 0), 0u)
                << t.reason;
            EXPECT_TRUE(t.ended);
        } else {
            EXPECT_EQ(v.notes.verdict, TVisitVerdict::Pass);
            EXPECT_EQ(t.verdict, TVisitVerdict::Pass);
            EXPECT_FALSE(t.lineGone);
        }
    }
}

// A sensor reading 80 % of the gas, --calibrate ask answered yes on standard input: the
// calibration command, and the check again within the tolerance.
TEST_F(GasTestCli, AskedToCalibrateOnStandardInputItCalibratesAndChecksAgain) {
    StartDevices(1, "0", {"--sensitivity", "80"});
    std::vector<std::string> args = {"-c", "printf 'y\\n' | exec \"$0\" \"$@\"", cli};
    for (const std::string& a : Args({"--gas", "CH4:2.5", "--lot", "L-5", "--expiry", "2099-12",
                                      "--calibrate", "ask", "--accept"}))
        args.push_back(a);
    TProcess p("/bin/sh", args);
    EXPECT_EQ(Manifold(p), 0) << p.Out() << p.Err();
    EXPECT_TRUE(HasLine(p.Out(), Port(0) + ": Do calibration? [y/N]")) << p.Out();
    EXPECT_TRUE(HasLine(p.Out(), Port(0) + ": calibrating")) << p.Out();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 1u);
    ASSERT_EQ(visits[0].gasTests.size(), 1u);
    const TGasTestRecord& t = visits[0].gasTests[0];
    EXPECT_TRUE(t.calibrated);
    EXPECT_EQ(t.verdict, TVisitVerdict::Pass);
    ASSERT_TRUE(t.asFound && t.asLeft);
    EXPECT_NEAR(*t.asFound, 2.0, 0.02);
    EXPECT_NEAR(*t.asLeft, 2.5, 0.02);
    EXPECT_NE(t.settings.find("calibrate=ask"), std::string::npos);
    EXPECT_EQ(visits[0].commands.back().kind, TCommandKind::Calibration);
}

// Ctrl+C while the devices wait for the gas: every test cancelled, not judged, and each visit
// says where it stopped; the program says to take the gas off (it may be on already).
TEST_F(GasTestCli, CtrlCCancelsEveryTestWithoutAVerdict) {
    StartDevices(2);
    TProcess p(cli, Args({"--gas", "CH4:2.5", "--lot", "L-6", "--expiry", "2099-12",
                          "--calibrate", "never", "--accept"}));
    ASSERT_TRUE(p.WaitOutput([](const std::string& out) { return HasLine(out, "Apply test gas"); },
                             60s))
        << p.Out() << p.Err();
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(60s), 1) << p.Out() << p.Err();
    EXPECT_TRUE(HasLine(p.Out(), "Remove the test gas")) << p.Out();
    EXPECT_NE(p.Err().find("0 of 2 passed"), std::string::npos) << p.Err();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 2u);
    for (const TVisit& v : visits) {
        SCOPED_TRACE(v.start.port);
        EXPECT_EQ(v.notes.verdict, TVisitVerdict::None);
        EXPECT_TRUE(v.certificate.empty());
        ASSERT_EQ(v.gasTests.size(), 1u);
        EXPECT_TRUE(v.gasTests[0].cancelled);
        EXPECT_EQ(v.gasTests[0].reached, "gas");
        EXPECT_EQ(v.gasTests[0].reason, "cancelled while waiting for the gas");
    }
}

// Refused before anything is sent: an expired gas, and one port under two names.
TEST_F(GasTestCli, AnExpiredGasOrAPortTwiceIsRefusedBeforeAnythingIsSent) {
    sim::DeviceSim device;
    ASSERT_TRUE(device.Start()) << device.Error();
    const std::string link = dir.File("same");
    ASSERT_EQ(::symlink(device.SlavePath().c_str(), link.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--port", device.SlavePath(), "--expiry", "2020-01"},
         "vorlane-cli: gastest: the test gas expired: 2020-01 (lot L-0); nothing was sent\n"},
        {{"--port", device.SlavePath(), "--port", link, "--expiry", "2099-12"},
         "vorlane-cli: gastest: --port " + link + " and --port " + device.SlavePath() +
             " are the same port (one session to a port)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"gastest", "--records", records, "--gas", "CH4:2.5",
                                         "--lot", "L-0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TProcess p(cli, args);
        EXPECT_EQ(p.Wait(), 2);
        EXPECT_EQ(p.Err(), c.message);
        EXPECT_EQ(p.Out(), "");
    }
    EXPECT_TRUE(device.Frames().empty());
    EXPECT_FALSE(FileExists(records));
}

}  // namespace
