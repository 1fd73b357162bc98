#include "workflow/devicesession.h"

#include <ctime>

#include "device/protocol.h"
#include "readings/history.h"
#include "shell/eventlog.h"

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

TDeviceSession::TDeviceSession(TDeviceLink& link, TEventLog& log, TReadingsHistory* readings)
    : link_(link), log_(log), readings_(readings) {}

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

void TDeviceSession::ClosePort() { link_.ClosePort(); }

void TDeviceSession::Shutdown() { link_.Shutdown(); }

// ---- Device commands ----

TCommandResult TDeviceSession::Exchange(const std::vector<std::uint8_t>& frame,
                                        std::uint8_t expected, TRxShowMode render) {
    TCommandResult r;
    r.exchange = link_.SendCmd(frame, expected, render);
    r.expected = expected;
    r.ok = r.exchange.Count() == expected;
    return r;
}

TCommandResult TDeviceSession::Info() {
    return Exchange(FrameInfo(), ReplyInfo, TRxShowMode::Text);
}

TPortsStatusResult TDeviceSession::PortsStatus() {
    TPortsStatusResult r;
    static_cast<TCommandResult&>(r) = Exchange(FramePortsStatus(), ReplyPortsStatus);
    const auto& rx = r.exchange.reply;
    r.lines = PortsStatusLines(rx.data(), r.Count());
    r.ok = !r.lines.empty();
    for (const auto& line : r.lines) log_.AddLog(line);
    return r;
}

TAdcResult TDeviceSession::AdcData() {
    TAdcResult r;
    static_cast<TCommandResult&>(r) = Exchange(FrameAdcData(), ReplyAdcData);
    const auto& rx = r.exchange.reply;
    r.message = AdcMessage(rx.data(), r.Count());
    r.ok = !r.message.empty();
    if (r.ok) log_.AddLog(r.message);
    return r;
}

TValuesResult TDeviceSession::GetValues() {
    TValuesResult r;
    static_cast<TCommandResult&>(r) = Exchange(FrameGetValues(), ReplyGetValues);
    const auto& rx = r.exchange.reply;
    r.texts = ReadingTexts(rx.data(), r.Count());
    r.ok = ReadingFromReply(rx.data(), r.Count(), std::time(nullptr), r.reading);
    if (r.ok && readings_) readings_->Add(r.reading);
    return r;
}

TCommandResult TDeviceSession::Show(std::uint8_t selector) {
    return Exchange(FrameShow(selector), ReplyShow);
}

TCommandResult TDeviceSession::Calibrate() { return Exchange(FrameShow(ShowCalibrate), ReplyShow); }

TRestartResult TDeviceSession::Restart() {
    TRestartResult r;
    static_cast<TCommandResult&>(r) = Exchange(FrameRestart(), ReplyRestart);
    r.error = RestartError(r.Count());
    r.ok = r.error.empty();
    return r;
}

TBlockTransfer TDeviceSession::ReadConfig() { return ReadConfigBlock(link_); }

TBlockTransfer TDeviceSession::WriteConfig(const TConfigBlock& block) {
    return WriteConfigBlock(link_, block);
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
