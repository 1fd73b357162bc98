#include "cli/clisession.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "cli/clioperator.h"
#include "cli/clioutput.h"
#include "device/commands.h"
#include "device/readings.h"
#include "device/render.h"
#include "link/eventpump.h"
#include "shell/eventlog.h"
#include "workflow/configflow.h"
#include "workflow/devicesession.h"

namespace {

std::string Hex2(unsigned v) {
    const char kHex[] = "0123456789ABCDEF";
    return std::string("0x") + kHex[(v >> 4) & 0x0F] + kHex[v & 0x0F];
}

// Both halves of a block read came (whatever its CRC says).
bool Arrived(const TBlockTransfer& t) {
    return t.verdict == TBlockVerdict::Ok || t.verdict == TBlockVerdict::CrcMismatch;
}

// What went wrong with a transfer that did not arrive: "first half: no reply (0 of 10 bytes)".
std::string Problem(const TBlockTransfer& t) {
    switch (t.verdict) {
        case TBlockVerdict::Refused: return "another command is under way";
        case TBlockVerdict::Abandoned: return "the program is closing";
        case TBlockVerdict::PortChanged:
            return "the port closed between the halves; the second half was not sent";
        default: break;
    }
    return std::string(t.half == 0 ? "first" : "second") +
           " half: " + CountProblem(t.count, t.expected);
}

}  // namespace

TCliSession::TCliSession(TPlainEventPump& pump, TDeviceSession& session, TCliOperator& op,
                         std::ostream& out, std::ostream& err)
    : pump_(pump), session_(session), op_(op), out_(out), err_(err) {}

TCliStatus TCliSession::Fail(const std::string& what, bool portGone) {
    std::string message = (o_ ? CommandName(*o_) + ": " : std::string()) + what;
    // An adapter pulled while the command waited (its line went down), or not there to be
    // opened again: the port failed, not the device.
    if (portGone) message += ", the port is gone";
    const std::string boxes = op_.TakeJoined();
    if (!boxes.empty()) message += " (" + boxes + ")";
    return {portGone ? kExitPort : kExitDevice, message};
}

void TCliSession::Succeeded() { op_.Flush(err_); }

std::string CannotOpenMessage(const std::string& portName, std::string boxes) {
    std::string message = "cannot open port " + portName;
    // The box may name the port on a line of its own; the message has named it already.
    const std::string named = ": " + portName;
    if (boxes.size() > named.size() && boxes.ends_with(named))
        boxes.resize(boxes.size() - named.size());
    if (!boxes.empty()) message += ": " + boxes;
    return message;
}

TCliStatus TCliSession::Open(const std::string& portName) {
    if (session_.OpenPort()) {
        Succeeded();
        return {};
    }
    return {kExitPort, CannotOpenMessage(portName, op_.TakeJoined())};
}

TCliStatus TCliSession::Run(const TCliOptions& o) {
    o_ = &o;
    switch (o.command) {
        case TCliCommand::Values: return Values();
        case TCliCommand::Info:
        case TCliCommand::Identify: return Info();
        case TCliCommand::Ports: return Ports();
        case TCliCommand::Adc: return Adc();
        case TCliCommand::Show: return Done(session_.Show(o.showSelector));
        case TCliCommand::Calibrate: return Done(session_.Calibrate());
        case TCliCommand::Restart: return Restart();
        case TCliCommand::ConfigGet: return ConfigGet();
        case TCliCommand::ConfigSet: return ConfigSet();
        case TCliCommand::Watch: return Watch();
        case TCliCommand::Help:
        case TCliCommand::Version:
        case TCliCommand::History:
        case TCliCommand::RecordsCheck:
        case TCliCommand::Due:
        case TCliCommand::Sync:
        case TCliCommand::WorkshopInit:
        case TCliCommand::WorkshopAddBench:
        case TCliCommand::GasTest: break;
    }
    return {kExitUsage, "not a device command"};
}

TCliStatus TCliSession::Values() {
    const TValuesResult r = session_.GetValues();
    if (!r.ok) return Fail(CountProblem(r.Count(), r.expected), r.portGone);
    Succeeded();
    out_ << FormatValues(r.exchange.reply.data(), o_->json);
    return {};
}

TCliStatus TCliSession::Info() {
    const TCommandResult r = session_.Info();
    if (!r.ok) return Fail(CountProblem(r.Count(), r.expected), r.portGone);
    Succeeded();
    // --identify: the text goes into the visit (and the log), not into the output.
    if (o_->command == TCliCommand::Info)
        out_ << FormatInfo(r.exchange.reply.data(), r.Count(), o_->json);
    return {};
}

TCliStatus TCliSession::Ports() {
    const TPortsStatusResult r = session_.PortsStatus();
    if (!r.ok) return Fail(CountProblem(r.Count(), r.expected), r.portGone);
    Succeeded();
    out_ << FormatPorts(r.exchange.reply.data(), o_->json);
    return {};
}

TCliStatus TCliSession::Adc() {
    const TAdcResult r = session_.AdcData();
    if (!r.ok) return Fail(CountProblem(r.Count(), r.expected), r.portGone);
    Succeeded();
    out_ << FormatAdc(r.exchange.reply.data(), o_->json);
    return {};
}

TCliStatus TCliSession::Done(const TCommandResult& r) {
    if (!r.ok) return Fail(CountProblem(r.Count(), r.expected), r.portGone);
    Succeeded();
    out_ << FormatDone(*o_, o_->json);
    return {};
}

TCliStatus TCliSession::Restart() {
    const TRestartResult r = session_.Restart();
    if (!r.ok) return Fail(r.error + " " + CountProblem(r.Count(), r.expected), r.portGone);
    Succeeded();
    out_ << FormatDone(*o_, o_->json);
    return {};
}

TCliStatus TCliSession::ConfigGet() {
    const TBlockTransfer read = session_.ReadConfig();
    if (!Arrived(read)) return Fail("reading the block: " + Problem(read), read.portGone);
    Succeeded();
    out_ << FormatConfig("config get", read.block, o_->json);
    // The values are shown all the same: a damaged block is worth seeing.
    if (read.verdict == TBlockVerdict::CrcMismatch)
        return Fail("the block fails its CRC (" + CrcFigures(read.block) + ")", false);
    return {};
}

TCliStatus TCliSession::ConfigSet() {
    TConfigChanges changes;
    for (const TConfigChange& c : o_->changes) changes.emplace_back(c.field, c.value);
    const TConfigChangeResult r = session_.ChangeConfig(changes, o_->force);
    switch (r.failed) {
        case TConfigChangeStep::None: break;
        case TConfigChangeStep::Read:
            return Fail("reading the block: " + Problem(r.read) + "; nothing written", r.portGone);
        case TConfigChangeStep::CrcMismatch:
            return Fail("the block read fails its CRC (" + CrcFigures(r.read.block) +
                            "); nothing written (--force writes over it)",
                        r.portGone);
        case TConfigChangeStep::Write:
            return Fail(
                std::string(kWriteErrorText) + " " + Problem(r.write) +
                    (r.write.half == 0 ? "; nothing written" : "; the first half is written"),
                r.portGone);
        case TConfigChangeStep::ReadBack:
            return Fail("reading the block back: " + Problem(r.back), r.portGone);
        case TConfigChangeStep::PortChanged: {
            // Another device may be behind the port's name now: the port failed, not the
            // device, and nothing reaches the one it may be.
            const char* done = r.write.verdict == TBlockVerdict::PortChanged && r.write.half == 1
                                   ? "; the first half is written"
                               : r.back.verdict == TBlockVerdict::PortChanged
                                   ? "; the block is written, not read back"
                                   : "; nothing written";
            TCliStatus status = Fail(std::string("the port closed after the block was read") +
                                         done + " (run config set again to read it afresh)",
                                     false);
            status.code = kExitPort;
            return status;
        }
        case TConfigChangeStep::Differs: {
            const auto at = static_cast<std::size_t>(r.difference);
            return Fail("the block read back differs from the block written: byte " +
                            std::to_string(r.difference) + " (" + BlockByteName(at) + ") written " +
                            Hex2(r.written[at]) + ", read " + Hex2(r.back.block[at]),
                        r.portGone);
        }
    }
    Succeeded();
    out_ << FormatConfig("config set", r.written, o_->json);
    return {};
}

void TCliSession::WaitUntil(std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    // How often the wait looks whether the line went down or a stop was asked for (a signal
    // handler can only set a flag).
    constexpr long long kLookEveryMs = 50;
    while (!StopRequested()) {
        const auto left = ceil<milliseconds>(until - steady_clock::now()).count();
        if (left <= 0) return;
        // Woken early by the reader's hand-overs (bytes the device sends unasked are logged
        // as the window logs them). A dead line's port is let go there at once (a pulled USB
        // adapter's node lives on while a program holds it, so one plugged in again would
        // come back under another name), and the watch's next reading opens it afresh.
        pump_.WaitEvents(milliseconds(std::min<long long>(left, kLookEveryMs)));
    }
}

TCliStatus TCliSession::Watch() {
    using namespace std::chrono;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(o_->intervalS));
    if (!o_->json) out_ << ReadingsCsvHeader() << '\n' << std::flush;
    long taken = 0, missed = 0;
    TWatchSchedule schedule(period, steady_clock::now());
    for (long n = 0; o_->count < 0 || n < o_->count; ++n) {
        if (n > 0) WaitUntil(schedule.Due());
        if (StopRequested()) break;
        schedule.Started();
        const TValuesResult r = session_.GetValues();
        if (r.ok) {
            ++taken;
            Succeeded();
            out_ << (o_->json ? ReadingJson(r.reading) : ReadingCsvRow(r.reading)) << '\n'
                 << std::flush;
        } else {
            ++missed;
            // The watch goes on: one missing reading is no reason to lose the rest.
            TCliStatus miss =
                Fail(IsoLocalTime(std::time(nullptr)) + " " + CountProblem(r.Count(), r.expected),
                     r.portGone);
            err_ << "vorlane-cli: " << miss.message << std::endl;
        }
        if (!out_) {
            if (outputClosed_ && outputClosed_()) break;  // nobody reads any more: done
            return {kExitDevice, "watch: the readings cannot be written to standard output"};
        }
        schedule.Ended(steady_clock::now());
    }
    if (missed > 0)
        return {kExitDevice, "watch: " + std::to_string(missed) + " of " +
                                 std::to_string(taken + missed) + " readings missing"};
    return {};
}
