// vorlane-cli: the device's commands for scripts and production lines, one or several per run
// (one visit of the device), on top of the same link, protocol and configuration code as the
// window. No Qt: the link's waits run a plain event pump.
#include <atomic>
#include <cerrno>
#include <cstring>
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

    // The window's settings file: vorlane-cli reads vorlane.ini where vorlane reads it,
    // beside the programs or, installed, in the user's XDG config folder. Its service records
    // sit beside the window's log, wherever the window places that.
    TProgNames names = GetProgNames(argc > 0 ? argv[0] : "vorlane-cli");
    names.ProgName = WindowProgName(names.ProgName);
    const TPlacement placement = PlaceProgFiles(names, GatherPlacementFacts(names));
    const std::string iniFileName = placement.IniFileName;
    const std::string windowRecords = RecordsFileNameOf(placement.LogFileName);

    // The workshop server's commands: no device.
    if (o.command == TCliCommand::Sync || o.command == TCliCommand::WorkshopInit ||
        o.command == TCliCommand::WorkshopAddBench ||
        (o.command == TCliCommand::History && o.workshop)) {
        const std::string server = WorkshopServerOf(o, iniFileName);
        const std::string file = o.recordsFile.value_or(windowRecords);
        TCliStatus status;
        if (o.command == TCliCommand::Sync)
            status = RunSync(o, server, file, std::cout, std::cerr);
        else if (o.command == TCliCommand::WorkshopInit)
            status = RunWorkshopInit(server, std::cout);
        else if (o.command == TCliCommand::WorkshopAddBench)
            status = RunAddBench(o, server, std::cin, std::cout);
        else
            status = RunWorkshopHistory(o, server, file, std::cout, std::cerr);
        std::cout.flush();
        if (status.code != kExitOk) std::cerr << "vorlane-cli: " << status.message << std::endl;
        return status.code;
    }

    if (o.command == TCliCommand::History || o.command == TCliCommand::RecordsCheck ||
        o.command == TCliCommand::Due) {
        const std::string file = o.recordsFile.value_or(windowRecords);
        const TCliStatus status =
            o.command == TCliCommand::History ? RunHistory(o, file, std::cout, std::cerr)
            : o.command == TCliCommand::Due
                // From the workshop server when the bench has one: every bench's visits.
                ? (WorkshopServerOf(o, iniFileName).empty()
                       ? RunDue(o, file, ReadWorkshopSettings(iniFileName).intervalDays, std::cout,
                                std::cerr)
                       : RunWorkshopDue(o, WorkshopServerOf(o, iniFileName), file,
                                        ReadWorkshopSettings(iniFileName).intervalDays, std::cout,
                                        std::cerr))
                : RunRecordsCheck(file, o.json, std::cout);
        std::cout.flush();
        if (status.code != kExitOk) std::cerr << "vorlane-cli: " << status.message << std::endl;
        return status.code;
    }

    // The visits go where the window keeps its own: none when its settings keep no log
    // (SaveLog=0), as the window then keeps no records either.
    std::string recordsFile;
    if (o.recordsFile)
        recordsFile = *o.recordsFile;
    else if (!o.noRecords && ReadStartupSettings(iniFileName).SaveLog)
        recordsFile = windowRecords;

    TPortSettings port = ReadPortSettings(iniFileName);
    if (o.port) port.port = *o.port;
    if (o.baud) port.baud = *o.baud;

    if (!o.logFile.empty()) {
        // Asked for a record of the exchange: one that cannot be kept is said at once.
        const int fd = OpenToAppend(o.logFile, TCreate::Yes);
        if (fd < 0) return Usage("cannot write the log " + o.logFile + ": " + std::strerror(errno));
        ::close(fd);
    }

    // A gas test on every --port at once, each on a session and thread of its own.
    if (o.command == TCliCommand::GasTest) {
        CatchStopSignals(OnStopSignal);
        TGasTestCliContext c;
        c.recordsFile = recordsFile;
        c.settings = ReadGasTestSettings(iniFileName);
        c.bench = ReadWorkshopSettings(iniFileName).bench;
        c.baud = port.baud;
        c.logFile = o.logFile;
        c.stop = &gStop;
        const TCliStatus status = RunGasTest(o, c, std::cin, std::cout, std::cerr);
        std::cout.flush();
        if (status.code != kExitOk) std::cerr << "vorlane-cli: " << status.message << std::endl;
        return status.code;
    }

    // The run's commands in order; --identify reads Info before the first.
    std::vector<TCliOptions> run;
    if (o.identify) {
        TCliOptions identify = o;
        identify.command = TCliCommand::Identify;
        run.push_back(identify);
    }
    run.insert(run.end(), parse.commands.begin(), parse.commands.end());
    for (const TCliOptions& c : run)
        if (c.command == TCliCommand::Watch || c.command == TCliCommand::ConfigSet)
            CatchStopSignals(OnStopSignal);

    int code = kExitOk;
    {
        // A records file that cannot be used is said on a line of its own; the command's
        // output and exit status stay what the device made them.
        TVisitRecorder recorder(recordsFile, [](const std::string& message) {
            std::cerr << "vorlane-cli: records: " << message << std::endl;
        });
        TPlainEventPump pump;
        TCliOperator op;
        TEventLog log(o.logFile, op);
        log.SaveLog = !o.logFile.empty();
        TDeviceLink link(pump, log, op, [port] { return port; });
        TDeviceSession device(link, log);
        // The run is one visit: the serial and the interval given are its from its start.
        device.SetRecorder(&recorder,
                           [describe = VisitDescription(ProgramVersionText("vorlane-cli"),
                                                        ReadWorkshopSettings(iniFileName).bench,
                                                        o.serial.value_or("")),
                            days = o.intervalDays] {
                               TVisitStart start = describe();
                               start.intervalDays = days;
                               return start;
                           });
        TCliSession session(pump, device, op, std::cout, std::cerr);
        session.SetStop(&gStop);
        session.SetOutputClosed(StdoutClosed);

        // Each command's output and its line on standard error in turn. One that fails does not
        // end the run; its status is the first command's that is not 0.
        auto said = [&](const TCliStatus& status) {
            std::cout.flush();
            op.Flush(std::cerr);
            if (status.code != kExitOk) std::cerr << "vorlane-cli: " << status.message << std::endl;
            if (code == kExitOk) code = status.code;
        };
        const TCliStatus opened = session.Open(MapPortName(port.port));
        if (opened.code != kExitOk) {
            said(opened);
        } else {
            for (std::size_t i = 0; i < run.size(); ++i) {
                // Stopped (Ctrl+C) after the command under way: the commands left are not run.
                if (i > 0 && gStop.load()) {
                    std::string left;
                    for (std::size_t k = i; k < run.size(); ++k)
                        left += (left.empty() ? "" : ", ") + CommandName(run[k]);
                    said({kExitDevice, "stopped; not run: " + left});
                    break;
                }
                said(session.Run(run[i]));
            }
        }
        device.Shutdown();  // the port closed and the visit ended
        device.SetRecorder(nullptr, {});
        std::cout.flush();
        op.Flush(std::cerr);
    }
    return code;
}
