// vorlane-cli: the device's commands for scripts and production lines, one or several per run
// (one visit of the device), on top of the same link, protocol and configuration code as the
// window. No Qt: the link's waits run a plain event pump.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cliargs.h"
#include "cli/clidue.h"
#include "cli/cligastest.h"
#include "cli/clihistory.h"
#include "cli/clioperator.h"
#include "cli/cliprocess.h"
#include "cli/clirecordscheck.h"
#include "cli/clisession.h"
#include "cli/cliworkshop.h"
#include "link/devicelink.h"
#include "link/eventpump.h"
#include "link/serialport.h"
#include "records/recorder.h"
#include "records/records.h"
#include "records/recordsfile.h"
#include "shell/eventlog.h"
#include "shell/placement.h"
#include "shell/progfiles.h"
#include "shell/settings.h"
#include "shell/sysfile.h"
#include "shell/version.h"
#include "workflow/devicesession.h"

#ifndef VORLANE_VERSION
#define VORLANE_VERSION "?"
#endif

namespace {

std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// SIGINT and SIGTERM (on Windows Ctrl+C and Ctrl+Break) end a watch after the exchange under
// way (and keep a configuration write from stopping between its two halves).
extern "C" void OnStopSignal(int) { gStop.store(true); }

int Usage(const std::string& message) {
    std::cerr << "vorlane-cli: " << message << std::endl;
    return kExitUsage;
}

// A command's end: its output out, its line on standard error when it failed, its status.
int Finish(const TCliStatus& status) {
    std::cout.flush();
    if (status.code != kExitOk) std::cerr << "vorlane-cli: " << status.message << std::endl;
    return status.code;
}

// The window's files as vorlane-cli finds them: it reads vorlane.ini where vorlane reads it,
// beside the programs or, installed, in the user's XDG config folder. Its service records
// sit beside the window's log, wherever the window places that.
struct TWindowFiles {
    std::string ini;
    std::string records;
};

TWindowFiles FindWindowFiles(const char* argv0) {
    TProgNames names = GetProgNames(argv0);
    names.ProgName = WindowProgName(names.ProgName);
    const TPlacement placement = PlaceProgFiles(names, GatherPlacementFacts(names));
    return {placement.IniFileName, RecordsFileNameOf(placement.LogFileName)};
}

// ---- The commands without a device ----

bool IsWorkshopCommand(const TCliOptions& o) {
    return o.command == TCliCommand::Sync || o.command == TCliCommand::WorkshopInit ||
           o.command == TCliCommand::WorkshopAddBench ||
           (o.command == TCliCommand::History && o.workshop);
}

// The workshop server's commands.
TCliStatus RunWorkshopCommand(const TCliOptions& o, const TWindowFiles& files) {
    const std::string server = WorkshopServerOf(o, files.ini);
    const std::string file = o.recordsFile.value_or(files.records);
    if (o.command == TCliCommand::Sync) return RunSync(o, server, file, std::cout, std::cerr);
    if (o.command == TCliCommand::WorkshopInit) return RunWorkshopInit(server, std::cout);
    if (o.command == TCliCommand::WorkshopAddBench)
        return RunAddBench(o, server, std::cin, std::cout);
    return RunWorkshopHistory(o, server, file, std::cout, std::cerr);
}

bool IsRecordsCommand(const TCliOptions& o) {
    return o.command == TCliCommand::History || o.command == TCliCommand::RecordsCheck ||
           o.command == TCliCommand::Due;
}

// The records file's commands.
TCliStatus RunRecordsCommand(const TCliOptions& o, const TWindowFiles& files) {
    const std::string file = o.recordsFile.value_or(files.records);
    if (o.command == TCliCommand::History) return RunHistory(o, file, std::cout, std::cerr);
    if (o.command == TCliCommand::RecordsCheck) return RunRecordsCheck(file, o.json, std::cout);
    // From the workshop server when the bench has one: every bench's visits.
    const int intervalDays = ReadWorkshopSettings(files.ini).intervalDays;
    const std::string server = WorkshopServerOf(o, files.ini);
    if (server.empty()) return RunDue(o, file, intervalDays, std::cout, std::cerr);
    return RunWorkshopDue(o, server, file, intervalDays, std::cout, std::cerr);
}

// ---- The device's commands: one run, one visit ----

// The visits go where the window keeps its own: none when its settings keep no log
// (SaveLog=0), as the window then keeps no records either.
std::string RecordsFileOfRun(const TCliOptions& o, const TWindowFiles& files) {
    if (o.recordsFile) return *o.recordsFile;
    if (!o.noRecords && ReadStartupSettings(files.ini).SaveLog) return files.records;
    return {};
}

TPortSettings PortOfRun(const TCliOptions& o, const std::string& iniFileName) {
    TPortSettings port = ReadPortSettings(iniFileName);
    if (o.port) port.port = *o.port;
    if (o.baud) port.baud = *o.baud;
    return port;
}

// Asked for a record of the exchange: one that cannot be kept is said at once. Empty when it
// can (or none was asked for), else the message.
std::string CheckLogFile(const std::string& logFile) {
    if (logFile.empty()) return {};
    const int fd = OpenToAppend(logFile, TCreate::Yes);
    if (fd < 0) return "cannot write the log " + logFile + ": " + std::strerror(errno);
    ::close(fd);
    return {};
}

// The run's commands in order; --identify reads Info before the first.
std::vector<TCliOptions> CommandsOfRun(const TCliParse& parse) {
    std::vector<TCliOptions> run;
    if (parse.options.identify) {
        TCliOptions identify = parse.options;
        identify.command = TCliCommand::Identify;
        run.push_back(identify);
    }
    run.insert(run.end(), parse.commands.begin(), parse.commands.end());
    return run;
}

// A gas test on every --port at once, each on a session and thread of its own.
TCliStatus RunGasTestRun(const TCliOptions& o, const std::string& recordsFile,
                         const TPortSettings& port, const std::string& iniFileName) {
    CatchStopSignals(OnStopSignal);
    TGasTestCliContext c;
    c.recordsFile = recordsFile;
    c.settings = ReadGasTestSettings(iniFileName);
    c.bench = ReadWorkshopSettings(iniFileName).bench;
    c.baud = port.baud;
    c.logFile = o.logFile;
    c.stop = &gStop;
    return RunGasTest(o, c, std::cin, std::cout, std::cerr);
}

// The describer of the run's visit: the serial and the interval given are its from its start.
std::function<TVisitStart()> DescribeRun(const TCliOptions& o, const std::string& iniFileName) {
    return [describe = VisitDescription(ProgramVersionText("vorlane-cli"),
                                        ReadWorkshopSettings(iniFileName).bench,
                                        o.serial.value_or("")),
            days = o.intervalDays] {
        TVisitStart start = describe();
        start.intervalDays = days;
        return start;
    };
}

// Runs the commands in turn, each said as it ends (the first status that is not 0 is the
// run's). One that fails does not end the run; a stop (Ctrl+C) after the command under way
// leaves the rest unrun, and says which.
void RunInTurn(TCliSession& session, const std::vector<TCliOptions>& run,
               const std::function<void(const TCliStatus&)>& said) {
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (i > 0 && gStop.load()) {
            std::string left;
            for (std::size_t k = i; k < run.size(); ++k)
                left += (left.empty() ? "" : ", ") + CommandName(run[k]);
            said({kExitDevice, "stopped; not run: " + left});
            return;
        }
        said(session.Run(run[i]));
    }
}

// The port opened, the commands run, the port closed and the visit ended: the run's status.
int RunDevice(const TCliOptions& o, const std::vector<TCliOptions>& run, const TPortSettings& port,
              const std::string& recordsFile, const std::string& iniFileName) {
    int code = kExitOk;
    // A records file that cannot be used is said on a line of its own; the command's output
    // and exit status stay what the device made them.
    TVisitRecorder recorder(recordsFile, [](const std::string& message) {
        std::cerr << "vorlane-cli: records: " << message << std::endl;
    });
    TPlainEventPump pump;
    TCliOperator op;
    TEventLog log(o.logFile, op);
    log.SaveLog = !o.logFile.empty();
    TDeviceLink link(pump, log, op, [port] { return port; });
    TDeviceSession device(link, log);
    device.SetRecorder(&recorder, DescribeRun(o, iniFileName));
    TCliSession session(pump, device, op, std::cout, std::cerr);
    session.SetStop(&gStop);
    session.SetOutputClosed(StdoutClosed);

    // Each command's output and its line on standard error in turn.
    auto said = [&](const TCliStatus& status) {
        std::cout.flush();
        op.Flush(std::cerr);
        if (status.code != kExitOk) std::cerr << "vorlane-cli: " << status.message << std::endl;
        if (code == kExitOk) code = status.code;
    };
    const TCliStatus opened = session.Open(MapPortName(port.port));
    if (opened.code != kExitOk)
        said(opened);
    else
        RunInTurn(session, run, said);
    device.Shutdown();  // the port closed and the visit ended
    device.SetRecorder(nullptr, {});
    std::cout.flush();
    op.Flush(std::cerr);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreClosedPipes();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const TCliParse parse = ParseCliArgs(args);
    if (!parse.ok) return Usage(parse.error);
    const TCliOptions& o = parse.options;
    if (o.command == TCliCommand::Help) {
        std::cout << kCliUsage;
        return kExitOk;
    }
    if (o.command == TCliCommand::Version) {
        std::cout << "vorlane-cli " VORLANE_VERSION "\n";
        return kExitOk;
    }

    const TWindowFiles files = FindWindowFiles(argc > 0 ? argv[0] : "vorlane-cli");
    if (IsWorkshopCommand(o)) return Finish(RunWorkshopCommand(o, files));
    if (IsRecordsCommand(o)) return Finish(RunRecordsCommand(o, files));

    const std::string recordsFile = RecordsFileOfRun(o, files);
    const TPortSettings port = PortOfRun(o, files.ini);
    if (const std::string bad = CheckLogFile(o.logFile); !bad.empty()) return Usage(bad);
    if (o.command == TCliCommand::GasTest)
        return Finish(RunGasTestRun(o, recordsFile, port, files.ini));
    const std::vector<TCliOptions> run = CommandsOfRun(parse);
    for (const TCliOptions& c : run)
        if (c.command == TCliCommand::Watch || c.command == TCliCommand::ConfigSet)
            CatchStopSignals(OnStopSignal);
    return RunDevice(o, run, port, recordsFile, files.ini);
}
