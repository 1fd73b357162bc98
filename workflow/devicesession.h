#pragma once
// The device session: everything the window and vorlane-cli do with the device, free of
// widgets. It works through the link it is given, logs to the event log and keeps the
// readings history (the window's; vorlane-cli keeps none). Each device command is one call
// that runs the exchange, logs what the command logs beside the exchange's own lines (Ports
// Status's six register lines, Get ADC Data's three-line message) and returns what came of it:
// the exchange's outcome and bytes, the decoded values and texts, and the verdict. Boxes the
// exchange itself raises (an open that fails, a write that fails) and its beeps stay the
// link's; the boxes a command's verdict calls for ("Restart error!", "Write error!") are the
// caller's to show.
//
// It also holds the window's periodic measurement (one quiet Get Values every TimerPeriod + 1
// ticks of one second, the countdown shown meanwhile, on or off) and its start-up policy (the
// settings read at start-up; at the first activation the port opens, or the Port dialog comes
// first when no port was ever chosen). The ticks come from the caller's timer.
//
// It also owns the port change (the Port dialog only gives the settings chosen) and the
// configuration's transfers: the window's read, edit and write (EditConfig, the dialog handed
// in as the editor) and the change vorlane-cli's "config set" runs, each one call that holds
// the port from the read to the write. A block goes only to the port it was read from, with
// no close of that port in between (the link tells the session of every close); a port
// change asked meanwhile waits until the call ends.
//
// It also keeps the service record (records/): a visit of a device on a port from its first
// answered command until the port closes (whoever closes it: the operator, a port change, the
// link letting a dead line go, the program's end), or another device answers, with
// every valid reading, configuration read and write, command and receive or port error. It
// sends no command of its own for that: the frames and the log stay as the operator's
// commands make them.
//
// Main thread only, as the link.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/configblock.h"
#include "device/commands.h"
#include "device/readings.h"
#include "link/devicelink.h"
#include "shell/settings.h"
#include "workflow/configeditor.h"
#include "workflow/configflow.h"

class TEventLog;
class TOperator;
class TReadingsHistory;
class TVisitRecorder;
struct TVisitStart;

// A command's result: the exchange's outcome and bytes, and whether exactly the expected reply
// came (what Info, Show, Calibrate and vorlane-cli's commands are judged by).
struct TCommandResult {
    TExchangeResult exchange;
    int expected = 0;  // the reply's length
    bool ok = false;
    // The port went away under the command (its line went down) or could not be opened: the
    // port failed, not the device.
    bool portGone = false;

    bool Abandoned() const { return exchange.outcome == TExchangeOutcome::Abandoned; }
    int Count() const { return exchange.Count(); }
};

// Get Values: the label texts (the "???" ones unless a valid reading came) and the reading.
struct TValuesResult : TCommandResult {
    TReadingTexts texts = UnknownReadingTexts();
    TReading reading;  // valid when ok
};

// Ports Status: the six register lines (empty unless ok), already logged.
struct TPortsStatusResult : TCommandResult {
    std::vector<std::string> lines;
};

// Get ADC Data: the three-line converter message (empty unless ok), already logged.
struct TAdcResult : TCommandResult {
    std::string message;
};

// Restart: the verdict, "Restart error!" when fewer than two bytes came, else empty. Not to be
// shown when abandoned.
struct TRestartResult : TCommandResult {
    std::string error;
};

// vorlane-cli's watch: one Get Values every period, timed from the start so that the readings
// do not drift; after an exchange that took longer than the period the next one follows at
// once, with no burst to catch up.
class TWatchSchedule {
public:
    using Clock = std::chrono::steady_clock;
    TWatchSchedule(Clock::duration period, Clock::time_point start)
        : period_(period), next_(start) {}
    Clock::time_point Due() const { return next_; }  // when the next reading is due
    void Started() { next_ += period_; }             // a reading starts, at Due() or later
    void Ended(Clock::time_point now) {              // and has ended now
        if (next_ < now) next_ = now;
    }

private:
    Clock::duration period_;
    Clock::time_point next_;
};

// What the first activation of the window asks of it.
enum class TStartupStep {
    None,        // nothing (not the first, no AutoOpen, or the port was opened)
    ChoosePort,  // run the Port dialog, then call PortChosen
};

// What a visit says of its bench and program when a device first answers (the session adds
// the port and speed the answer came on): the same for the window and vorlane-cli.
// programVersion: ProgramVersionText() (shell/version.h), "vorlane 1.0"; bench: the settings'
// [workshop] bench, empty for the machine's host name; serial: the device's serial number
// when it is known before it answers (vorlane-cli --serial).
std::function<TVisitStart()> VisitDescription(std::string programVersion, std::string bench = {},
                                              std::string serial = {});

class TDeviceSession {
public:
    // readings: the history Get Values adds to, or none.
    // It listens to the link's port closes (onPortClosed) until it goes.
    TDeviceSession(TDeviceLink& link, TEventLog& log, TReadingsHistory* readings = nullptr);
    ~TDeviceSession();
    TDeviceSession(const TDeviceSession&) = delete;
    TDeviceSession& operator=(const TDeviceSession&) = delete;

    // ---- Start-up ----

    // The settings read at start-up: the log's line cap and saving (the readings file goes
    // with the log), the measurement period and whether the measurement is on.
    void ApplyStartupSettings(const TStartupSettings& s);
    // No port was ever chosen (an installed program's first start): the first activation
    // asks for one instead of opening the default \\.\COM1 (/dev/ttyS0).
    void SetChoosePortFirst(bool on) { choosePortFirst_ = on; }
    bool FirstActivationPending() const { return firstActivation_; }
    bool AutoOpen() const { return autoOpen_; }
    // The window was activated: the first time (with AutoOpen) the port opens here, or the
    // caller is asked to run the Port dialog first; later ones do nothing.
    TStartupStep Activated();
    // After the Port dialog asked for at start-up: saved, the chosen port opens (unless the
    // dialog opened it already); cancelled, the port stays closed and the next start asks
    // again.
    void PortChosen(bool saved);

    // ---- The port ----

    bool OpenPort();
    void ClosePort();
    void Shutdown();  // at program end, or the window closed: nothing opens the port again
    // "Port...": the chosen port and speed are saved into the settings file (every other
    // line kept); false with the reason in `error`, and nothing else changes. Saved, the
    // visit ends and a port that was open is opened again on them. Asked while a command
    // waits for its reply (its wait pumps events), the change waits for that command to
    // end, so that its answer is judged on the port it was sent to; asked during EditConfig or
    // ChangeConfig, it waits for that to end.
    bool ChangePort(const std::string& iniFileName, const TPortSettings& chosen,
                    std::string& error);

    // ---- Device commands ----

    TCommandResult Info();  // its reply is logged as text
    TPortsStatusResult PortsStatus();
    TAdcResult AdcData();
    // Also adds a valid reading, stamped with the time it came, to the readings history.
    TValuesResult GetValues();
    TCommandResult Show(std::uint8_t selector);  // ShowMethane .. ShowTemperature
    TCommandResult Calibrate();
    TRestartResult Restart();
    // The block's halves, each transfer on one open of the port: a second half that would go
    // to a port closed since the first is not sent (PortChanged).
    TBlockTransfer ReadConfig();
    TBlockTransfer WriteConfig(const TConfigBlock& block);
    // The "Configuration" command: the block read, handed to the editor (a block failing its
    // CRC only once the editor has said to edit it anyway), and the block it gives written
    // back (the second half only once the first was answered), all on the one open the read
    // began on: closed since (the line went down, another device plugged in under its name, a
    // measurement opened it afresh), nothing is written and the result's error says why. A
    // port change asked meanwhile runs once the write is done (or the edit given up).
    TConfigEditResult EditConfig(TConfigEditor& editor);
    // vorlane-cli's "config set": the block read, the changes made to it, written (as the
    // window writes it: the second half only once the first was answered) and read back,
    // compared byte by byte, all on the one open the read began on (otherwise PortChanged).
    // A block read that fails its CRC is written over only with force (it may be a late
    // answer to an earlier command).
    TConfigChangeResult ChangeConfig(const TConfigChanges& changes, bool force);
    // A gas test holds the port from its first command to its last (workflow/gastestrun.h):
    // a port change asked meanwhile waits until the last hold is let go, as during the
    // configuration's transfers.
    void HoldPort() { ++portHolds_; }
    void LetGoOfPort();

    // ---- The periodic measurement ----

    bool MeasureTimerOn() const { return measureOn_; }
    // Switches it; either way the count starts again, the first measurement due 11 ticks on.
    void SetMeasureTimer(bool on);
    void ToggleMeasureTimer() { SetMeasureTimer(!measureOn_); }
    int TimerPeriod() const { return timerPeriod_; }
    int TimerCount() const { return timerCount_; }
    void SetTimerCount(int count) { timerCount_ = count; }

    struct TTick {
        std::string countdown;  // status panel 0: " " and the ticks left
        bool measure = false;   // a measurement is due now (MeasureQuietly)
    };
    // One tick of the one-second timer: the count moves on, and every TimerPeriod + 1 ticks a
    // measurement is due.
    TTick Tick();
    // The periodic Get Values: its lines go to the log file but not to the view (a refusal
    // the operator must see still shows it); the view's setting is as it was afterwards.
    TValuesResult MeasureQuietly();
    // The same, for a gas test: testGas is told each valid reading before it is recorded and
    // answers whether it was taken with the test gas applied (the reading's mark), whatever
    // SetTestGas says.
    TValuesResult MeasureQuietly(const std::function<bool(const TReading&)>& testGas);
    // The port's line went down or the port is closed: a command now would open it afresh
    // (a gas test, which must stay with its device, stops instead).
    bool PortLost() const { return PortGone(); }

    // ---- The service record ----

    // Records into recorder from now on (null: nothing is recorded); describe tells the bench
    // and program version when a visit begins (VisitDescription), the session the port and
    // speed the answer came on. The recorder must outlive the
    // session or be taken away first.
    void SetRecorder(TVisitRecorder* recorder, std::function<TVisitStart()> describe);
    TVisitRecorder* Recorder() { return recorder_; }
    // The device's serial number: the visit under way gets it (queued, as every record).
    void SetSerial(std::string serial);
    // The technician has the test gas applied: the valid readings from now on are marked so.
    void SetTestGas(bool on) { testGas_ = on; }
    bool TestGas() const { return testGas_; }
    // The visit under way ends (the port closed, the program ending).
    void EndVisit();
    // Told after a visit under way has ended, on the session's thread (the window's sync and
    // its title follow it).
    std::function<void()> onVisitEnded;

private:
    class TCommandScope;  // a command under way: the visit ends after it, not inside it
    class TPortHold;      // a configuration's transfer: a port change waits for its end
    struct TOpenGuard;    // the open a configuration's transfer is bound to
    void PortClosed(TPortClose why);
    void ChangePortNow();
    void ChangePortIfPending();  // once no command or transfer holds the port any more
    // A half goes only to the port the guard's first half went to, with no close between.
    TSendHalf SendOnSameOpen(TOpenGuard& open);
    TBlockTransfer ReadBlock(TOpenGuard& open);
    TBlockTransfer WriteBlock(const TConfigBlock& block, TOpenGuard& open);
    bool PortGone() const;
    TValuesResult GetValuesMarked(const std::function<bool(const TReading&)>* testGas);
    TCommandResult Exchange(const std::vector<std::uint8_t>& frame, std::uint8_t expected,
                            TRxShowMode render = TRxShowMode::Hex);
    // What an exchange means for the record: the device answered (a visit begins), a receive
    // or port error, the line gone (the visit ends).
    void Record(const TExchangeResult& exchange, std::time_t when);
    void RecordCommand(const TCommandResult& r, int kind, const char* name);
    void RecordBlock(const TBlockTransfer& t, bool write, std::time_t when);
    void Answered(std::time_t when);

    TDeviceLink& link_;
    TEventLog& log_;
    TReadingsHistory* readings_;
    bool autoOpen_ = true;
    bool choosePortFirst_ = false;
    bool firstActivation_ = true;
    bool measureOn_ = false;
    int timerPeriod_ = 60;
    int timerCount_ = 50;  // timerPeriod_ - 10
    TVisitRecorder* recorder_ = nullptr;
    std::function<TVisitStart()> describe_;
    bool testGas_ = false;
    std::optional<std::string> identity_;   // the visit's device, once it gave its Info
    std::optional<TConfigBlock> lastRead_;  // the block last read whole in this visit
    int commandDepth_ = 0;                  // commands under way (a refused one nests)
    bool closedUnderCommand_ = false;       // the port closed while one was under way
    bool portChangePending_ = false;        // asked while one was under way
    int portHolds_ = 0;                     // configuration transfers under way (TPortHold)
    unsigned long portCloses_ = 0;          // every close of the port the link told of
};
