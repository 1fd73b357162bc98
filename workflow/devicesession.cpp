#include "workflow/devicesession.h"

#include <ctime>

#include "device/protocol.h"
#include "device/render.h"
#include "readings/history.h"
#include "records/recorder.h"
#include "records/recordsfile.h"
#include "shell/eventlog.h"
#include "workflow/portflow.h"

namespace {

// The quiet measurement hides the log view and must give it back whatever happens.
class TShowLogKeeper {
public:
    explicit TShowLogKeeper(TEventLog& log) : log_(log), saved_(log.ShowLog) {}
    ~TShowLogKeeper() { log_.ShowLog = saved_; }
    TShowLogKeeper(const TShowLogKeeper&) = delete;
    TShowLogKeeper& operator=(const TShowLogKeeper&) = delete;

private:
    TEventLog& log_;
    bool saved_;
};

// Switched on (or at start-up), the first measurement comes after 11 ticks.
constexpr int kFirstMeasurementEarlier = 10;

}  // namespace

std::function<TVisitStart()> VisitDescription(std::string programVersion, std::string bench,
                                              std::string serial) {
    return [version = std::move(programVersion), bench = std::move(bench),
            serial = std::move(serial)] {
        TVisitStart start;
        start.bench = bench.empty() ? ThisBench() : bench;
        start.programVersion = version;
        start.label = serial;
        return start;
    };
}

// A command under way. The port may close under it (its line went down, the operator closed
// it from a nested event loop): what it got is still recorded in the visit it began in, and
// the visit ends once the outermost command has recorded it.
class TDeviceSession::TCommandScope {
public:
    explicit TCommandScope(TDeviceSession& s) : s_(s) { ++s_.commandDepth_; }
    ~TCommandScope() {
        if (--s_.commandDepth_ > 0) return;
        if (s_.closedUnderCommand_) {
            s_.closedUnderCommand_ = false;
            s_.EndVisit();
        }
        s_.ChangePortIfPending();
    }
    TCommandScope(const TCommandScope&) = delete;
    TCommandScope& operator=(const TCommandScope&) = delete;

private:
    TDeviceSession& s_;
};

// A configuration's transfer, from the read to the write: a port change asked meanwhile (the
// waits pump events, the Port dialog can run) waits for its end, so that the block read is
// written back to the port it came from.
class TDeviceSession::TPortHold {
public:
    explicit TPortHold(TDeviceSession& s) : s_(s) { ++s_.portHolds_; }
    ~TPortHold() {
        --s_.portHolds_;
        s_.ChangePortIfPending();
    }
    TPortHold(const TPortHold&) = delete;
    TPortHold& operator=(const TPortHold&) = delete;

private:
    TDeviceSession& s_;
};

// The open of the port a transfer's first half went to: the number of closes the link had told
// of by then.
struct TDeviceSession::TOpenGuard {
    bool started = false;
    unsigned long closes = 0;
};

TDeviceSession::TDeviceSession(TDeviceLink& link, TEventLog& log, TReadingsHistory* readings)
    : link_(link), log_(log), readings_(readings) {
    link_.onPortClosed = [this](TPortClose why) { PortClosed(why); };
}

TDeviceSession::~TDeviceSession() { link_.onPortClosed = nullptr; }

void TDeviceSession::PortClosed(TPortClose why) {
    ++portCloses_;
    if (commandDepth_ > 0) {
        closedUnderCommand_ = true;
        return;
    }
    // A dead line let go while no command waited on it: the visit says so before it ends.
    if (why == TPortClose::LineGone && recorder_ && recorder_->InVisit())
        recorder_->Error({std::time(nullptr), TErrorKind::Port, "the line went down"});
    EndVisit();
}

// ---- Start-up ----

void TDeviceSession::ApplyStartupSettings(const TStartupSettings& s) {
    autoOpen_ = s.AutoOpen;
    log_.LogLines = s.LogLines;
    log_.SaveLog = s.SaveLog;
    if (readings_) readings_->SaveFile = s.SaveLog;  // the readings file lives with the log
    timerPeriod_ = s.TimerPeriod;                    // already at least kTimerPeriodMin
    timerCount_ = timerPeriod_ - kFirstMeasurementEarlier;
    measureOn_ = s.EnableTimer;
}

TStartupStep TDeviceSession::Activated() {
    if (!firstActivation_) return TStartupStep::None;
    firstActivation_ = false;
    if (!autoOpen_) return TStartupStep::None;
    if (choosePortFirst_) {
        choosePortFirst_ = false;
        return TStartupStep::ChoosePort;
    }
    link_.OpenPort();
    return TStartupStep::None;
}

void TDeviceSession::PortChosen(bool saved) {
    if (saved && !link_.PortOpen()) link_.OpenPort();
}

// ---- The port ----

bool TDeviceSession::OpenPort() { return link_.OpenPort(); }

void TDeviceSession::ClosePort() {
    link_.ClosePort();
    EndVisit();
}

void TDeviceSession::Shutdown() {
    link_.Shutdown();
    EndVisit();
}

bool TDeviceSession::ChangePort(const std::string& iniFileName, const TPortSettings& chosen,
                                std::string& error) {
    if (!SavePortSettings(iniFileName, chosen, error)) return false;
    if (commandDepth_ > 0 || portHolds_ > 0)
        portChangePending_ = true;
    else
        ChangePortNow();
    return true;
}

void TDeviceSession::LetGoOfPort() {
    if (portHolds_ > 0) --portHolds_;
    ChangePortIfPending();
}

void TDeviceSession::ChangePortIfPending() {
    if (!portChangePending_ || commandDepth_ > 0 || portHolds_ > 0) return;
    portChangePending_ = false;
    ChangePortNow();
}

void TDeviceSession::ChangePortNow() {
    // The visit was on the port that closes now, whatever the new one answers.
    EndVisit();
    ReopenOnNewPort(link_);
}

bool TDeviceSession::PortGone() const { return link_.LineDown() || !link_.PortOpen(); }

// ---- The service record ----

void TDeviceSession::SetRecorder(TVisitRecorder* recorder, std::function<TVisitStart()> describe) {
    EndVisit();
    recorder_ = recorder;
    describe_ = std::move(describe);
}

void TDeviceSession::SetSerial(std::string serial) {
    if (recorder_) recorder_->SetLabel(std::move(serial));
}

void TDeviceSession::EndVisit() {
    const bool ended = recorder_ && recorder_->InVisit();
    if (ended) recorder_->End(std::time(nullptr));
    identity_.reset();
    lastRead_.reset();
    if (ended && onVisitEnded) onVisitEnded();
}

void TDeviceSession::Answered(std::time_t when) {
    if (!recorder_ || recorder_->InVisit()) return;
    TVisitStart start = describe_ ? describe_() : TVisitStart{};
    // The visit's port is the one that answered, as it was opened; not the settings file's,
    // which a port change may have moved on meanwhile. Its line may have gone down with the
    // answer, and the link closed it before the command returned: the last open still names it.
    if (const auto open = link_.LastOpenSettings()) {
        start.port = open->port;
        start.baud = open->baud;
    }
    start.started = when;
    recorder_->Begin(start);
}

void TDeviceSession::Record(const TExchangeResult& exchange, std::time_t when) {
    if (!recorder_) return;
    if (exchange.Count() > 0) Answered(when);
    switch (exchange.outcome) {
        case TExchangeOutcome::Complete:
        case TExchangeOutcome::Refused:
        case TExchangeOutcome::Abandoned: break;
        case TExchangeOutcome::TimedOut:
            recorder_->Error({when, TErrorKind::Receive, "Receive error!"});
            break;
        case TExchangeOutcome::LineGone:
            recorder_->Error({when, TErrorKind::Receive, "Receive error!"});
            recorder_->Error({when, TErrorKind::Port, "the line went down"});
            break;  // the link has closed the dead port: the visit ends after the command
        case TExchangeOutcome::WriteFailed:
            recorder_->Error({when, TErrorKind::Port, "the frame could not be written"});
            break;
        case TExchangeOutcome::NotOpen:
            recorder_->Error({when, TErrorKind::Port, "the port could not be opened"});
            break;
    }
}

void TDeviceSession::RecordCommand(const TCommandResult& r, int kind, const char* name) {
    if (!recorder_ || r.Abandoned() || r.exchange.outcome == TExchangeOutcome::Refused) return;
    TCommandRecord c;
    c.when = std::time(nullptr);
    c.kind = static_cast<TCommandKind>(kind);
    c.name = name;
    c.answered = r.ok;
    c.reply = std::string(r.exchange.reply.begin(), r.exchange.reply.end());
    recorder_->Command(c);
}

void TDeviceSession::RecordBlock(const TBlockTransfer& t, bool write, std::time_t when) {
    if (!recorder_) return;
    TConfigVerdict verdict = TConfigVerdict::Ok;
    switch (t.verdict) {
        case TBlockVerdict::Abandoned: return;
        case TBlockVerdict::PortChanged:
            // Nothing went out for the half refused. A write whose first half was answered
            // and whose second was not sent is recorded as one whose second half got no
            // answer: the device holds half of the new block.
            if (!write || t.half == 0) return;
            verdict = TConfigVerdict::ShortReply;
            break;
        case TBlockVerdict::Ok: verdict = TConfigVerdict::Ok; break;
        case TBlockVerdict::CrcMismatch: verdict = TConfigVerdict::CrcMismatch; break;
        case TBlockVerdict::ShortReply: verdict = TConfigVerdict::ShortReply; break;
        case TBlockVerdict::Refused: verdict = TConfigVerdict::Refused; break;
    }
    // Each half went through Exchange, which began the visit and recorded its errors.
    if (write) {
        recorder_->ConfigWrite({when, lastRead_, t.block, verdict});
        if (t.verdict == TBlockVerdict::Ok) lastRead_ = t.block;
    } else if (t.verdict != TBlockVerdict::Refused) {
        recorder_->ConfigRead({when, t.block, verdict});
        if (t.verdict == TBlockVerdict::Ok) lastRead_ = t.block;
    }
}

// ---- Device commands ----

TCommandResult TDeviceSession::Exchange(const std::vector<std::uint8_t>& frame,
                                        std::uint8_t expected, TRxShowMode render) {
    TCommandResult r;
    r.exchange = link_.SendCmd(frame, expected, render);
    r.expected = expected;
    r.ok = r.exchange.Count() == expected;
    r.portGone = PortGone();
    Record(r.exchange, std::time(nullptr));
    return r;
}

TCommandResult TDeviceSession::Info() {
    TCommandScope scope(*this);
    TCommandResult r = Exchange(FrameInfo(), ReplyInfo, TRxShowMode::Text);
    if (recorder_ && r.ok) {
        // The device's own text, as it gave it. Another device on the same port is a new
        // visit; the first Info of a visit names its device.
        const std::string text(r.exchange.reply.begin(), r.exchange.reply.end());
        if (identity_ && *identity_ != text) {
            EndVisit();
            Answered(std::time(nullptr));
        }
        identity_ = text;
        recorder_->Identity(text);
    }
    RecordCommand(r, static_cast<int>(TCommandKind::Info), "Info");
    return r;
}

TPortsStatusResult TDeviceSession::PortsStatus() {
    TCommandScope scope(*this);
    TPortsStatusResult r;
    static_cast<TCommandResult&>(r) = Exchange(FramePortsStatus(), ReplyPortsStatus);
    const auto& rx = r.exchange.reply;
    r.lines = PortsStatusLines(rx.data(), r.Count());
    r.ok = !r.lines.empty();
    for (const auto& line : r.lines) log_.AddLog(line);
    RecordCommand(r, static_cast<int>(TCommandKind::PortsStatus), "Ports Status");
    return r;
}

TAdcResult TDeviceSession::AdcData() {
    TCommandScope scope(*this);
    TAdcResult r;
    static_cast<TCommandResult&>(r) = Exchange(FrameAdcData(), ReplyAdcData);
    const auto& rx = r.exchange.reply;
    r.message = AdcMessage(rx.data(), r.Count());
    r.ok = !r.message.empty();
    if (r.ok) log_.AddLog(r.message);
    RecordCommand(r, static_cast<int>(TCommandKind::AdcData), "Get ADC Data");
    return r;
}

TValuesResult TDeviceSession::GetValues() { return GetValuesMarked(nullptr); }

TValuesResult TDeviceSession::GetValuesMarked(const std::function<bool(const TReading&)>* testGas) {
    TCommandScope scope(*this);
    TValuesResult r;
    static_cast<TCommandResult&>(r) = Exchange(FrameGetValues(), ReplyGetValues);
    const auto& rx = r.exchange.reply;
    r.texts = ReadingTexts(rx.data(), r.Count());
    r.ok = ReadingFromReply(rx.data(), r.Count(), std::time(nullptr), r.reading);
    if (r.ok && readings_) readings_->Add(r.reading);
    const bool mark = r.ok && testGas && *testGas ? (*testGas)(r.reading) : testGas_;
    if (r.ok && recorder_) recorder_->Reading(r.reading, mark);
    return r;
}

TCommandResult TDeviceSession::Show(std::uint8_t selector) {
    TCommandScope scope(*this);
    TCommandResult r = Exchange(FrameShow(selector), ReplyShow);
    struct Named {
        std::uint8_t selector;
        TCommandKind kind;
        const char* name;
    };
    static constexpr Named kShows[] = {
        {ShowMethane, TCommandKind::ShowMethane, "Show CH4"},
        {ShowLpg, TCommandKind::ShowLpg, "Show LPG"},
        {ShowBattery, TCommandKind::ShowBattery, "Show battery voltage"},
        {ShowTemperature, TCommandKind::ShowTemperature, "Show temperature"},
    };
    for (const Named& n : kShows)
        if (n.selector == selector) RecordCommand(r, static_cast<int>(n.kind), n.name);
    return r;
}

TCommandResult TDeviceSession::Calibrate() {
    TCommandScope scope(*this);
    TCommandResult r = Exchange(FrameShow(ShowCalibrate), ReplyShow);
    RecordCommand(r, static_cast<int>(TCommandKind::Calibration), "Calibration");
    return r;
}

TRestartResult TDeviceSession::Restart() {
    TCommandScope scope(*this);
    TRestartResult r;
    static_cast<TCommandResult&>(r) = Exchange(FrameRestart(), ReplyRestart);
    r.error = RestartError(r.Count());
    r.ok = r.error.empty();
    RecordCommand(r, static_cast<int>(TCommandKind::Restart), "Restart");
    return r;
}

TSendHalf TDeviceSession::SendOnSameOpen(TOpenGuard& open) {
    return [this, &open](const std::vector<std::uint8_t>& frame,
                         std::uint8_t expected) -> std::optional<TExchangeResult> {
        // Every half after the first goes only where the first went. A close since (whoever
        // closed: the operator, a port change, a dead line let go, a measurement opening
        // afresh) may have put another device behind the same name.
        if (open.started) {
            if (!link_.PortOpen() || link_.LineDown() || portCloses_ != open.closes)
                return std::nullopt;
            return Exchange(frame, expected).exchange;
        }
        // The first half may open the port (a dead line's afresh): it is bound to that open.
        open.started = true;
        const bool up = link_.PortOpen() && !link_.LineDown();
        open.closes = portCloses_;
        TExchangeResult r = Exchange(frame, expected).exchange;
        if (!up) open.closes = portCloses_;
        return r;
    };
}

TBlockTransfer TDeviceSession::ReadBlock(TOpenGuard& open) {
    TCommandScope scope(*this);
    TBlockTransfer t = ReadConfigBlock(SendOnSameOpen(open));
    t.portGone = PortGone();
    RecordBlock(t, false, std::time(nullptr));
    return t;
}

TBlockTransfer TDeviceSession::WriteBlock(const TConfigBlock& block, TOpenGuard& open) {
    TCommandScope scope(*this);
    TBlockTransfer t = WriteConfigBlock(SendOnSameOpen(open), block);
    t.portGone = PortGone();
    RecordBlock(t, true, std::time(nullptr));
    return t;
}

TBlockTransfer TDeviceSession::ReadConfig() {
    TOpenGuard open;
    return ReadBlock(open);
}

TBlockTransfer TDeviceSession::WriteConfig(const TConfigBlock& block) {
    TOpenGuard open;
    return WriteBlock(block, open);
}

TConfigEditResult TDeviceSession::EditConfig(TConfigEditor& editor) {
    TPortHold hold(*this);
    TOpenGuard open;
    TConfigEditResult r;
    auto portChanged = [this, &r] {
        log_.AddLog(kPortChangedText);
        r.error = kPortChangedText;
        return r;
    };
    // A refusal, a reply of the wrong length or a close: the exchange has said what went
    // wrong, or nothing may be shown any more.
    r.read = ReadBlock(open);
    if (r.read.verdict == TBlockVerdict::PortChanged) return portChanged();
    if (r.read.verdict != TBlockVerdict::Ok && r.read.verdict != TBlockVerdict::CrcMismatch)
        return r;
    // A block failing its check byte may be a late answer to an earlier command.
    if (r.read.verdict == TBlockVerdict::CrcMismatch && !editor.EditDespiteCrc(r.read.block))
        return r;
    const std::optional<TConfigBlock> edited = editor.Edit(r.read.block);
    if (!edited) return r;
    r.write = WriteBlock(*edited, open);
    if (r.write->verdict == TBlockVerdict::PortChanged) return portChanged();
    // A refused write gives no box: the link has logged the refusal.
    if (r.write->verdict == TBlockVerdict::ShortReply) r.error = kWriteErrorText;
    return r;
}

TConfigChangeResult TDeviceSession::ChangeConfig(const TConfigChanges& changes, bool force) {
    TCommandScope scope(*this);
    TPortHold hold(*this);
    TOpenGuard open;
    TConfigChangeResult r;
    auto arrived = [](const TBlockTransfer& t) {
        return t.verdict == TBlockVerdict::Ok || t.verdict == TBlockVerdict::CrcMismatch;
    };
    auto fail = [&r](TConfigChangeStep step, bool portGone) {
        r.failed = step;
        r.portGone = portGone;
        return r;
    };
    auto portChanged = [this, &fail](const TBlockTransfer& t) {
        log_.AddLog(kPortChangedText);
        return fail(TConfigChangeStep::PortChanged, t.portGone);
    };
    r.read = ReadBlock(open);
    if (r.read.verdict == TBlockVerdict::PortChanged) return portChanged(r.read);
    if (!arrived(r.read)) return fail(TConfigChangeStep::Read, r.read.portGone);
    // A reply that came late to an earlier command has the length of a half too: a block
    // that fails its CRC may be one, and is only written over when asked to.
    if (r.read.verdict == TBlockVerdict::CrcMismatch && !force)
        return fail(TConfigChangeStep::CrcMismatch, false);
    r.written = ChangeConfigValues(r.read.block, changes);
    r.write = WriteBlock(r.written, open);
    if (r.write.verdict == TBlockVerdict::PortChanged) return portChanged(r.write);
    if (r.write.verdict != TBlockVerdict::Ok)
        return fail(TConfigChangeStep::Write, r.write.portGone);
    r.back = ReadBlock(open);
    if (r.back.verdict == TBlockVerdict::PortChanged) return portChanged(r.back);
    if (!arrived(r.back)) return fail(TConfigChangeStep::ReadBack, r.back.portGone);
    r.difference = FirstDifference(r.written, r.back.block);
    if (r.difference >= 0) return fail(TConfigChangeStep::Differs, false);
    return r;
}

// ---- The periodic measurement ----

void TDeviceSession::SetMeasureTimer(bool on) {
    measureOn_ = on;
    timerCount_ = timerPeriod_ - kFirstMeasurementEarlier;
}

TDeviceSession::TTick TDeviceSession::Tick() {
    TTick t;
    t.countdown = " " + std::to_string(timerPeriod_ - timerCount_);
    if (timerPeriod_ <= 0) return t;
    if (timerCount_ < timerPeriod_) {
        ++timerCount_;
        return t;
    }
    timerCount_ = 0;
    t.measure = true;
    return t;
}

TValuesResult TDeviceSession::MeasureQuietly() {
    TShowLogKeeper keep(log_);
    log_.ShowLog = false;
    return GetValues();
}

TValuesResult TDeviceSession::MeasureQuietly(const std::function<bool(const TReading&)>& testGas) {
    TShowLogKeeper keep(log_);
    log_.ShowLog = false;
    return GetValuesMarked(&testGas);
}
