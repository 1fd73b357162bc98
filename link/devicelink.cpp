#include "link/devicelink.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "device/protocol.h"
#include "device/render.h"
#include "link/eventpump.h"
#include "link/handover.h"
#include "link/pause.h"
#include "link/portaccess.h"
#include "link/reader.h"
#include "link/serialport.h"
#include "link/stopsignal.h"
#include "shell/eventlog.h"
#include "shell/operator.h"
#include "shell/settings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReadIntervalMs = 100;
constexpr int kReadTotalMultiplierMs = 1;
constexpr int kDrainMax = 1000;
// How long the reply wait sleeps at a time for a hand-over it knows is on its way.
constexpr auto kHandOverWait = 5ms;

std::string Decimal(std::size_t n) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, res.ptr);
}

}  // namespace

TDeviceLink::TDeviceLink(TEventPump& pump, TEventLog& log, TOperator& op,
                         std::function<TPortSettings()> portSettings)
    : pump_(pump),
      log_(log),
      op_(op),
      portSettings_(std::move(portSettings)),
      port_(std::make_unique<TSerialPort>()),
      waker_(pump.MakeWaker([this] { OnHandOverWake(); })),
      handOver_(std::make_unique<THandOver>([w = waker_.get()] { w->Wake(); })),
      rx_(std::make_unique<TRxBuffer>()) {}

TDeviceLink::~TDeviceLink() { Shutdown(); }

bool TDeviceLink::ReaderRunning() const { return reader_ && !reader_->Finished(); }

std::optional<TPortSettings> TDeviceLink::OpenSettings() const {
    if (!state_.PortOpen()) return std::nullopt;
    return openSettings_;
}

bool TDeviceLink::LineDown() const { return state_.PortState() == TLinkState::LineDown; }

TRxShowMode TDeviceLink::RxShowMode() const {
    std::lock_guard lock(rx_->m);
    return rx_->mode;
}

int TDeviceLink::RxCount() const {
    std::lock_guard lock(rx_->m);
    return rx_->count;
}

bool TDeviceLink::ReplyComplete(std::uint8_t expected) const {
    std::lock_guard lock(rx_->m);
    return expected <= rx_->count && rx_->chunksLogged == rx_->chunksStored;
}

bool TDeviceLink::ReplyInBuffer(std::uint8_t expected) const {
    std::lock_guard lock(rx_->m);
    return expected <= rx_->count;
}

std::vector<std::uint8_t> TDeviceLink::RxBytes() const {
    std::lock_guard lock(rx_->m);
    return std::vector<std::uint8_t>(rx_->buf.begin(), rx_->buf.begin() + rx_->count);
}

void TDeviceLink::ServeHandOvers() {
    handOver_->Serve([this](const THandOverItem& item) {
        switch (item.kind) {
            case THandOverItem::Kind::Error: op_.ErrorBox(item.text); break;
            case THandOverItem::Kind::LineDown:
                // Only the reader of the port open now speaks for it.
                if (item.reader == state_.Epoch()) state_.LineLost();
                break;
            case THandOverItem::Kind::Rx: {
                // Counted even when logging fails, so that no reply waits on it for ever.
                struct Logged {
                    TRxBuffer& rx;
                    bool chunk;
                    ~Logged() {
                        if (chunk) rx.ChunkLogged();
                    }
                } logged{*rx_, item.chunk};
                if (!item.text.empty()) log_.AddLog("R: " + item.text);
                break;
            }
        }
    });
}

void TDeviceLink::OnHandOverWake() {
    ServeHandOvers();
    // A dead line while nothing waits on it: let the handle go at once. A USB adapter's node
    // lives on while a program holds it, so one plugged in again meanwhile would come back
    // under another name (ttyUSB1 for ttyUSB0). A command under way ends its own wait and
    // closes it; a close or open under way lets it go anyway.
    if (state_.PortState() == TLinkState::LineDown && !state_.Waiting() && endingReader_ == 0)
        CloseFor(TPortClose::LineGone);
}

bool TDeviceLink::SetupComPort() {
    const TPortSettings settings = portSettings_ ? portSettings_() : TPortSettings{};
    openSettings_ = settings;
    const std::string path = MapPortName(settings.port);
    if (!port_->Create(path)) {
        // The port's path on a line of its own: "COM1" in the settings is /dev/ttyS0 here.
        op_.ErrorBox("CreateFile INVALID_HANDLE_VALUE\r" + port_->LastError() + "\r" + path +
                     PortAccessHint(port_->LastSystemError(), path));
        return false;
    }
    // A handle that cannot be set up is closed again: it is no serial line to write
    // command frames to, and another program may want the port.
    auto fail = [this](const char* what) {
        const std::string text = port_->LastError();
        port_->Close();
        op_.ErrorBox(what + text + "\r" + text);
        return false;
    };
    if (!port_->GetState()) return fail("ComHandle GetCommState ");
    if (!port_->SetState(settings.baud)) return fail("ComHandle SetCommState ");
    port_->SetDtr(true);
    port_->SetRts(true);
    if (!port_->GetTimeouts()) return fail("ComHandle GetCommTimeOuts ");
    if (!port_->SetTimeouts(kReadIntervalMs, kReadTotalMultiplierMs))
        return fail("ComHandle SetCommTimeOuts ");
    return true;
}

bool TDeviceLink::OpenPort() {
    if (state_.IsShutDown()) return false;
    ++opening_;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } depth{opening_};
    const bool wasOpen = state_.PortOpen();
    StopReader();
    if (state_.IsShutDown()) return false;  // the program was closed while the reader stopped
    port_->Close();                         // whatever handle there is (none: a harmless failure)
    // Until this open succeeds there is no reader: the next command must try again.
    const bool stillOpen = state_.PortOpen();  // not closed meanwhile (a nested close told it)
    state_.Closed();
    if (wasOpen && stillOpen && onPortClosed) onPortClosed(TPortClose::Reopened);
    if (state_.IsShutDown()) return false;
    if (!SetupComPort()) return false;
    if (!port_->SetEventMask(true)) {
        const std::string text = port_->LastError();
        op_.ErrorBox("ComHandle SetCommMask " + text + "\r" + text);
        if (state_.IsShutDown()) return false;
    }
    std::this_thread::sleep_for(Timings.openSettle);
    // Whatever the device sent before the open belongs to no command.
    int waiting = 0;
    if (port_->BytesWaiting(waiting) && waiting > 0) {
        std::array<std::uint8_t, kDrainMax> scratch;
        std::size_t got = 0;
        port_->Read(scratch.data(), scratch.size(), got);
    }
    try {
        reader_ = std::make_unique<TReadThread>(*port_, *rx_, *handOver_, faults_);
        state_.Opened();
        reader_->Start(state_.Epoch());
    } catch (const std::system_error& e) {
        reader_.reset();
        port_->Close();
        state_.Closed();
        op_.ErrorBox(std::string("Thread ") + e.what());
        return false;
    }
    lastOpened_ = openSettings_;
    log_.AddLog("COM port opened");
    return true;
}

void TDeviceLink::ClosePort() { CloseFor(TPortClose::Asked); }

void TDeviceLink::CloseFor(TPortClose reason) {
    StopReader();
    port_->Close();
    const bool wasOpen = state_.PortOpen();
    state_.Closed();
    log_.AddLog("COM port closed");
    if (wasOpen && onPortClosed) onPortClosed(reason);
}

void TDeviceLink::StopReader() { EndReader(true); }

void TDeviceLink::EndReader(bool pause) {
    ++endingReader_;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } depth{endingReader_};
    // Serving a hand-over may show a box, and a box (like the pause) runs events: a nested
    // call may end this reader, or start another. Loop until none is left.
    // The reader is known by its number, not its address: one started meanwhile may well
    // have taken the memory of the one stopped meanwhile.
    while (reader_) {
        const std::uint64_t epoch = state_.Epoch();
        TReadThread* r = reader_.get();
        r->RequestStop();
        port_->SetEventMask(false);
        if (pause) Pause(pump_, Timings.readerStopPauseMs);
        auto same = [&] { return state_.Epoch() == epoch && reader_; };
        while (same() && !r->Finished()) {
            ServeHandOvers();
            if (same() && !r->Finished()) handOver_->WaitPending(10ms);
        }
        if (!same()) continue;
        std::unique_ptr<TReadThread> ended = std::move(reader_);
        ended->Join();
        ended.reset();
        ServeHandOvers();  // what it handed over on its way out
    }
}

void TDeviceLink::Shutdown() {
    if (state_.IsShutDown()) return;
    const bool wasOpen = state_.PortOpen();
    state_.ShutDown();
    EndReader(false);
    // A command still waiting is abandoned: it finds no reply to judge.
    if (state_.Waiting()) rx_->Clear();
    port_->SetRts(false);
    port_->SetDtr(false);
    port_->Close();
    if (wasOpen && onPortClosed) onPortClosed(TPortClose::ShutDown);
}

bool TDeviceLink::WritePort(const std::vector<std::uint8_t>& frame, TRxShowMode render) {
    rx_->Clear(render);
    if (!port_->Write(frame.data(), frame.size())) {
        const bool lineGone = port_->LastErrorIsLineGone();
        const std::string text = port_->LastError();
        // The "S:" line is already in the log: say right after it that the frame never left.
        log_.AddLog(text);
        op_.ErrorBox(text);
        // The line is gone (an adapter pulled, the device's end closed): close our end, so
        // that the next command opens the port afresh once the device is back instead of
        // failing on the dead handle until the operator re-opens it by hand.
        if (state_.PortOpen() && lineGone) CloseFor(TPortClose::LineGone);
        return false;
    }
    return true;
}

bool TDeviceLink::WaitReply(std::uint8_t expected) {
    const auto deadline = Clock::now() + Timings.replyLimit;
    for (;;) {
        std::this_thread::sleep_for(Timings.replyPoll);
        const bool late = Clock::now() > deadline;
        pump_.ProcessEvents();
        if (state_.IsShutDown()) return false;
        // The bytes are in but their text is not logged yet: the reader hands it over right
        // after storing it, so serve it now rather than a whole poll later.
        while (!late && ReplyInBuffer(expected) && !ReplyComplete(expected) &&
               Clock::now() <= deadline) {
            handOver_->WaitPending(kHandOverWait);
            ServeHandOvers();
            if (state_.IsShutDown()) return false;
        }
        switch (JudgeReplyWait(ReplyComplete(expected), state_.PortState() == TLinkState::LineDown,
                               late)) {
            case TReplyWait::Waiting: break;
            case TReplyWait::Complete: return true;
            case TReplyWait::CompleteLate:
            case TReplyWait::LineGone:  // an adapter pulled under the command
            case TReplyWait::TimedOut: return false;
        }
    }
}

TExchangeResult TDeviceLink::SendCmd(const std::vector<std::uint8_t>& frame, std::uint8_t expected,
                                     TRxShowMode render) {
    TExchangeResult result;
    auto abandoned = [&result] {
        result.outcome = TExchangeOutcome::Abandoned;
        return result;
    };
    // Once the program is closing no command may open the port again.
    if (state_.IsShutDown()) return abandoned();
    // A port being opened or closed (the reader's stop pauses with events pumped) is as busy
    // as one a command waits on: a frame written now would reach the port on its way out,
    // whose reader no longer reads the answer.
    if (PortChanging() || !state_.BeginCommand()) {
        op_.Beep();
        log_.AddLogShown("Cmd in progress...");
        result.outcome = TExchangeOutcome::Refused;
        return result;
    }
    // Ends the command on every way out; what arrives afterwards is hex again.
    struct Command {
        TDeviceLink& link;
        ~Command() {
            link.state_.EndCommand();
            link.rx_->SetMode(TRxShowMode::Hex);
        }
    } command{*this};
    rx_->SetMode(render);

    auto status = [this](const std::string& text) {
        if (onStatusText) onStatusText(text);
    };
    status("");
    // The reader found the line gone (an adapter pulled, the device's end closed): the
    // handle is dead for good. Let it go and open the port afresh, so that the first
    // command after the device is back works.
    ServeHandOvers();  // what the reader has found meanwhile, the line gone among it
    if (state_.IsShutDown()) return abandoned();
    if (state_.PortState() == TLinkState::LineDown) CloseFor(TPortClose::LineGone);
    if (state_.IsShutDown()) return abandoned();
    const bool opened = state_.PortOpen() || OpenPort();
    if (state_.IsShutDown()) return abandoned();
    const std::vector<std::uint8_t> padded = PadFrame(frame);
    status("Sending data...");
    const std::string dump = FrameDump(padded.data(), padded.size());
    log_.AddLog("S: " + Decimal(padded.size()) + "B");
    if (!WritePort(padded, render)) {
        result.outcome = opened ? TExchangeOutcome::WriteFailed : TExchangeOutcome::NotOpen;
    } else if (!WaitReply(expected)) {
        if (state_.IsShutDown()) return abandoned();
        // The wait ends early only for a close or a line gone; otherwise it ran out.
        result.outcome = state_.PortState() == TLinkState::LineDown ? TExchangeOutcome::LineGone
                                                                    : TExchangeOutcome::TimedOut;
        log_.AddLog("Receive error!");
        op_.Beep();
    }
    if (state_.IsShutDown()) return abandoned();
    // Its line went down meanwhile: the dead handle goes now, not at the next command.
    if (state_.PortState() == TLinkState::LineDown) CloseFor(TPortClose::LineGone);
    status(dump);
    if (state_.IsShutDown()) return abandoned();
    result.reply = RxBytes();  // one snapshot: the count and the bytes agree
    return result;
}
