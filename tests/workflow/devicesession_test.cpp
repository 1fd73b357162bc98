// The device session against the simulator: each command's result as a value, what it logs
// beside the exchange, the periodic measurement's schedule tick by tick, and the start-up
// policy.
#include "workflow/devicesession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "device/protocol.h"
#include "link/devicelink.h"
#include "link/eventpump.h"
#include "readings/history.h"
#include "records/recorder.h"
#include "records/recordsfile.h"
#include "shell/eventlog.h"
#include "sim/devicesim.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"
#include "workflow/configeditor.h"
#include "workflow/portflow.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The log view, told of every line shown.
class TLineWatch : public TMemoryLogView {
public:
    std::function<void(const std::string&)> onLine;
    void InsertTop(const std::string& text) override {
        TMemoryLogView::InsertTop(text);
        if (onLine) onLine(text);
    }
};

class DeviceSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Start()) << device.Error();
        log.SetView(&view);
        MakeLink([this] { return TPortSettings{device.SlavePath(), 19200}; });
    }
    void MakeLink(std::function<TPortSettings()> port) {
        session.reset();
        link = std::make_unique<TDeviceLink>(pump, log, op, std::move(port));
        link->Timings.replyLimit = 600ms;  // the waits themselves are the link's tests
        link->Timings.replyPoll = 10ms;
        link->Timings.readerStopPauseMs = 50;
        link->Timings.openSettle = 10ms;
        session = std::make_unique<TDeviceSession>(*link, log, &readings);
    }
    // The file's lines without their time stamps.
    std::vector<std::string> FileLines() const {
        std::vector<std::string> out;
        for (const std::string& line : Lines(ReadFileText(dir.File("vorlane.log")))) {
            std::string l = line;
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (l.size() >= kStampShape.size()) l = l.substr(kStampShape.size());
            out.push_back(l);
        }
        return out;
    }

    TTempDir dir;
    sim::DeviceSim device;
    TRecordingOperator op;
    TEventLog log{dir.File("vorlane.log"), op};
    TReadingsHistory readings{"", op};
    TSendWatch view;
    TPlainEventPump pump;
    std::unique_ptr<TDeviceLink> link;
    std::unique_ptr<TDeviceSession> session;
};

// ---- Each command's result ----

TEST_F(DeviceSession, GetValuesGivesTheTextsAndTheReadingAndKeepsIt) {
    ASSERT_TRUE(session->OpenPort());
    const TValuesResult r = session->GetValues();
    EXPECT_EQ(r.exchange.outcome, TExchangeOutcome::Complete);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.Count(), 11);
    EXPECT_EQ(r.expected, 11);
    EXPECT_EQ(r.texts.pwr, "3.71V");
    EXPECT_EQ(r.texts.gc, "1.25% CH4");
    EXPECT_EQ(r.texts.temp, "-17.5\u00B0C");
    EXPECT_DOUBLE_EQ(r.reading.battery, 3.71);
    EXPECT_DOUBLE_EQ(r.reading.gas, 1.25);
    EXPECT_DOUBLE_EQ(r.reading.temperature, -17.5);
    EXPECT_FALSE(r.reading.lpg);
    ASSERT_EQ(readings.Size(), 1u);
    EXPECT_DOUBLE_EQ(readings.Rows()[0].temperature, -17.5);
    EXPECT_EQ(device.TakeFrames(), (std::vector<Bytes>{PadFrame(FrameGetValues())}));
    // The exchange's own lines and nothing decoded.
    EXPECT_EQ(FileLines(), (std::vector<std::string>{"COM port opened", "S: 10B",
                                                     "R: 03 71 01 25 11 05 00 08 08 0D 0A "}));
}

TEST_F(DeviceSession, AShortReadingGivesTheUnknownTextsAndIsNotKept) {
    ASSERT_TRUE(session->OpenPort());
    device.SetBehaviour({sim::Mode::Short, 300ms, 16, 1});
    const TValuesResult r = session->GetValues();
    EXPECT_EQ(r.exchange.outcome, TExchangeOutcome::TimedOut);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.Count(), 10);
    EXPECT_EQ(r.texts.pwr, "??? V");
    EXPECT_EQ(r.texts.gc, "??? %");
    EXPECT_EQ(r.texts.temp, "??? \u00B0C");
    EXPECT_EQ(readings.Size(), 0u);
    EXPECT_EQ(FileLines().back(), "Receive error!");
    EXPECT_EQ(op.beeps, 1);
}

TEST_F(DeviceSession, PortsStatusLogsItsSixLinesAfterTheReply) {
    ASSERT_TRUE(session->OpenPort());
    device.SetPortsReply({0x81, 0x42, 0x24, 0x18, 0x00, 0xFF, 0x0D, 0x0A});
    const TPortsStatusResult r = session->PortsStatus();
    EXPECT_TRUE(r.ok);
    const std::vector<std::string> lines = {"Flags0: 00011000", "Flags1: 00000000",
                                            "Flags2: 11111111", "Port A: 00100100",
                                            "Port B: 01000010", "Port C: 10000001"};
    EXPECT_EQ(r.lines, lines);
    std::vector<std::string> want = {"COM port opened", "S: 10B", "R: 81 42 24 18 00 FF 0D 0A "};
    want.insert(want.end(), lines.begin(), lines.end());
    EXPECT_EQ(FileLines(), want);

    device.SetBehaviour({sim::Mode::Long, 300ms, 16, 1});
    const TPortsStatusResult longer = session->PortsStatus();
    EXPECT_EQ(longer.exchange.outcome, TExchangeOutcome::Complete);
    EXPECT_FALSE(longer.ok);  // nine bytes: judged, not decoded
    EXPECT_TRUE(longer.lines.empty());
    EXPECT_EQ(FileLines().size(), want.size() + 2);  // "S:" and "R:" only
}

TEST_F(DeviceSession, AdcDataLogsItsMessage) {
    ASSERT_TRUE(session->OpenPort());
    device.SetAdcReply({0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A});
    const TAdcResult r = session->AdcData();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message,
              "Batt: 0x012C-300\r\nGas : 0x0FA0-4000 Zero offset 0x0010-16\r\nTemp: 0x0258-600");
    const auto lines = FileLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Batt: 0x012C-300");
    EXPECT_EQ(lines.back(), "Temp: 0x0258-600");

    device.SetBehaviour({sim::Mode::Silent, 300ms, 16, 1});
    const std::size_t before = FileLines().size();
    const TAdcResult none = session->AdcData();
    EXPECT_EQ(none.exchange.outcome, TExchangeOutcome::TimedOut);
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(none.message.empty());
    EXPECT_EQ(FileLines().size(), before + 2);  // "S: 10B", "Receive error!"
}

TEST_F(DeviceSession, InfoShowAndCalibrateAreJudgedByTheirLength) {
    ASSERT_TRUE(session->OpenPort());
    const TCommandResult info = session->Info();
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.Count(), ReplyInfo);
    EXPECT_TRUE(session->Show(ShowLpg).ok);
    EXPECT_TRUE(session->Calibrate().ok);
    EXPECT_EQ(device.TakeFrames(),
              (std::vector<Bytes>{PadFrame(FrameInfo()), PadFrame(FrameShow(ShowLpg)),
                                  PadFrame(FrameShow(ShowCalibrate))}));
    device.SetBehaviour({sim::Mode::Short, 300ms, 16, 1});
    const TCommandResult shortShow = session->Show(ShowBattery);
    EXPECT_FALSE(shortShow.ok);
    EXPECT_EQ(shortShow.exchange.outcome, TExchangeOutcome::TimedOut);
}

TEST_F(DeviceSession, RestartsVerdictIsTwoBytesOrMore) {
    ASSERT_TRUE(session->OpenPort());
    const TRestartResult done = session->Restart();
    EXPECT_TRUE(done.ok);
    EXPECT_TRUE(done.error.empty());
    device.SetBehaviour({sim::Mode::Short, 300ms, 16, 1});
    const TRestartResult one = session->Restart();
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.Count(), 1);
    EXPECT_EQ(one.error, "Restart error!");
    EXPECT_TRUE(op.boxes.empty());  // the verdict's box is the caller's to show
}

TEST_F(DeviceSession, ConfigurationReadAndWrite) {
    ASSERT_TRUE(session->OpenPort());
    TConfigBlock block = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                          0x14, 0x01, 100,  110,  120,  130,  140,  0x00};
    block[15] = CalcCrc(block);
    device.SetConfig(block);
    const TBlockTransfer read = session->ReadConfig();
    EXPECT_EQ(read.verdict, TBlockVerdict::Ok);
    EXPECT_EQ(read.block, block);
    const TConfigBlock changed = ChangeConfigValues(block, {{TConfigField::Ht, 45}});
    EXPECT_EQ(session->WriteConfig(changed).verdict, TBlockVerdict::Ok);
    EXPECT_EQ(device.Config(), changed);
}

// ---- The outcomes ----

TEST_F(DeviceSession, ACommandStartedWhileAnotherWaitsIsRefusedWithNoBytes) {
    // The reply comes 300 ms late, so that the second command starts before any byte of it;
    // the first waits for it far longer than that, so that a loaded machine cannot make it
    // miss (the wait ends when the reply is in).
    link->Timings.replyLimit = 10s;
    ASSERT_TRUE(session->OpenPort());
    device.SetBehaviour({sim::Mode::Late, 300ms, 16, 1});
    TValuesResult inner;
    std::unique_ptr<TPumpTimer> menu;
    view.onSend = [&](int n) {
        if (n == 1)
            menu = std::make_unique<TPumpTimer>(pump, 0ms, [&] { inner = session->GetValues(); });
    };
    const TAdcResult outer = session->AdcData();
    EXPECT_EQ(inner.exchange.outcome, TExchangeOutcome::Refused);
    EXPECT_TRUE(inner.exchange.reply.empty());
    EXPECT_FALSE(inner.ok);
    EXPECT_EQ(inner.texts.pwr, "??? V");
    EXPECT_EQ(outer.exchange.outcome, TExchangeOutcome::Complete);
    EXPECT_EQ(readings.Size(), 0u);
    EXPECT_EQ(device.TakeFrames().size(), 1u);
}

// The second Get Values pressed when the first "R:" line shows, the first reply split in two:
// the second is refused with no bytes of its own (the first's are not its), and the first
// still completes with its whole reading. Pressed at once (from the line's own logging) and
// at the next event.
TEST_F(DeviceSession, ACommandRefusedAfterTheFirstReplyBeganHasNoBytes) {
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "at once" : "at the next event");
        ASSERT_TRUE(session->OpenPort());
        device.TakeFrames();
        const std::size_t before = readings.Size();
        device.SetBehaviour({sim::Mode::Split, 200ms, 16, 1});
        TValuesResult inner;
        bool pressed = false;
        std::unique_ptr<TPumpTimer> menu;
        TLineWatch lines;
        log.SetView(&lines);
        lines.onLine = [&](const std::string& line) {
            if (pressed || line.rfind("R: ", 0) != 0) return;
            pressed = true;
            if (atOnce)
                inner = session->GetValues();
            else
                menu =
                    std::make_unique<TPumpTimer>(pump, 0ms, [&] { inner = session->GetValues(); });
        };
        const TValuesResult outer = session->GetValues();
        lines.onLine = nullptr;
        log.SetView(&view);
        ASSERT_TRUE(pressed);
        if (!atOnce) {
            ASSERT_TRUE(WaitUntil(
                pump, [&] { return inner.exchange.outcome == TExchangeOutcome::Refused; }));
        }
        EXPECT_EQ(inner.exchange.outcome, TExchangeOutcome::Refused);
        EXPECT_TRUE(inner.exchange.reply.empty()) << inner.Count();
        EXPECT_FALSE(inner.ok);
        EXPECT_EQ(inner.texts.gc, "??? %");
        EXPECT_EQ(outer.exchange.outcome, TExchangeOutcome::Complete);
        EXPECT_TRUE(outer.ok);
        EXPECT_EQ(outer.Count(), ReplyGetValues);
        EXPECT_EQ(readings.Size(), before + 1) << "the first reading only";
        EXPECT_EQ(device.TakeFrames().size(), 1u);
        session->ClosePort();
    }
}

TEST_F(DeviceSession, ACommandWhoseProgramClosesMeanwhileIsAbandoned) {
    ASSERT_TRUE(session->OpenPort());
    device.SetBehaviour({sim::Mode::Silent});
    std::unique_ptr<TPumpTimer> close;
    view.onSend = [&](int n) {
        if (n == 1) close = std::make_unique<TPumpTimer>(pump, 0ms, [&] { session->Shutdown(); });
    };
    const TRestartResult r = session->Restart();
    EXPECT_TRUE(r.Abandoned());
    EXPECT_TRUE(r.exchange.reply.empty());
    EXPECT_EQ(op.beeps, 0);
    EXPECT_EQ(session->GetValues().exchange.outcome, TExchangeOutcome::Abandoned);
}

TEST_F(DeviceSession, ALineThatGoesDownUnderTheCommandIsSaidSo) {
    ASSERT_TRUE(session->OpenPort());
    device.SetBehaviour({sim::Mode::HangUp});
    const TValuesResult r = session->GetValues();
    EXPECT_EQ(r.exchange.outcome, TExchangeOutcome::LineGone);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(FileLines().back(), "COM port closed");
}

TEST_F(DeviceSession, APortThatCannotOpenIsSaidSo) {
    MakeLink([this] { return TPortSettings{dir.File("no-such-port"), 19200}; });
    const TCommandResult r = session->Info();
    EXPECT_EQ(r.exchange.outcome, TExchangeOutcome::NotOpen);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(op.Errors().size(), 2u);  // the open's box and the write's
}

// ---- The periodic measurement ----

TEST_F(DeviceSession, TheScheduleCountsDownAndMeasuresEveryPeriodPlusOneTicks) {
    TStartupSettings s;
    s.TimerPeriod = 10;
    s.EnableTimer = true;
    session->ApplyStartupSettings(s);
    EXPECT_TRUE(session->MeasureTimerOn());
    EXPECT_EQ(session->TimerCount(), 0);
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        for (int shown = 10; shown >= 1; --shown) {
            const TDeviceSession::TTick t = session->Tick();
            EXPECT_EQ(t.countdown, " " + std::to_string(shown));
            EXPECT_FALSE(t.measure);
        }
        const TDeviceSession::TTick due = session->Tick();
        EXPECT_EQ(due.countdown, " 0");
        EXPECT_TRUE(due.measure);
        EXPECT_EQ(session->TimerCount(), 0);
    }
}

TEST_F(DeviceSession, SwitchingTheMeasurementStartsTheCountAgain) {
    EXPECT_FALSE(session->MeasureTimerOn());
    EXPECT_EQ(session->TimerPeriod(), 60);
    session->SetTimerCount(3);
    session->ToggleMeasureTimer();
    EXPECT_TRUE(session->MeasureTimerOn());
    EXPECT_EQ(session->TimerCount(), 50);
    session->SetTimerCount(15);
    session->ToggleMeasureTimer();
    EXPECT_FALSE(session->MeasureTimerOn());
    EXPECT_EQ(session->TimerCount(), 50);
    // With the default period the first measurement comes after eleven ticks.
    session->SetMeasureTimer(true);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(session->Tick().measure);
    EXPECT_TRUE(session->Tick().measure);
    EXPECT_EQ(session->Tick().countdown, " 60");
}

TEST_F(DeviceSession, TheQuietMeasurementLogsToTheFileOnlyAndRestoresTheView) {
    ASSERT_TRUE(session->OpenPort());
    const auto viewBefore = view.lines;
    const TValuesResult r = session->MeasureQuietly();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(view.lines, viewBefore);
    EXPECT_EQ(FileLines().back(), "R: 03 71 01 25 11 05 00 08 08 0D 0A ");
    EXPECT_TRUE(log.ShowLog);
    log.ShowLog = false;
    session->MeasureQuietly();
    EXPECT_FALSE(log.ShowLog);
    EXPECT_EQ(readings.Size(), 2u);
}

TEST(WatchSchedule, ReadingsAreTimedFromTheStartAndALateOneIsFollowedAtOnce) {
    using Clock = TWatchSchedule::Clock;
    const Clock::time_point t0{};
    TWatchSchedule s(1000ms, t0);
    EXPECT_EQ(s.Due(), t0);
    s.Started();
    s.Ended(t0 + 200ms);
    EXPECT_EQ(s.Due(), t0 + 1000ms);  // not 1200 ms: no drift
    s.Started();
    s.Ended(t0 + 1300ms);
    EXPECT_EQ(s.Due(), t0 + 2000ms);
    // An exchange that took longer than the period: the next follows at once, and the
    // period counts from there, with no burst to catch up.
    s.Started();
    s.Ended(t0 + 5500ms);
    EXPECT_EQ(s.Due(), t0 + 5500ms);
    s.Started();
    s.Ended(t0 + 5600ms);
    EXPECT_EQ(s.Due(), t0 + 6500ms);
}

// ---- Start-up ----

TEST_F(DeviceSession, TheStartUpSettingsGoToTheLogAndTheReadings) {
    TStartupSettings s;
    s.LogLines = 7;
    s.SaveLog = false;
    s.TimerPeriod = 20;
    session->ApplyStartupSettings(s);
    EXPECT_EQ(log.LogLines, 7);
    EXPECT_FALSE(log.SaveLog);
    EXPECT_FALSE(readings.SaveFile);
    EXPECT_EQ(session->TimerPeriod(), 20);
    EXPECT_EQ(session->TimerCount(), 10);
    EXPECT_FALSE(session->MeasureTimerOn());
}

TEST_F(DeviceSession, TheFirstActivationOpensThePortOnce) {
    EXPECT_TRUE(session->FirstActivationPending());
    EXPECT_EQ(session->Activated(), TStartupStep::None);
    EXPECT_TRUE(link->PortOpen());
    EXPECT_FALSE(session->FirstActivationPending());
    session->ClosePort();
    EXPECT_EQ(session->Activated(), TStartupStep::None);
    EXPECT_FALSE(link->PortOpen());
}

TEST_F(DeviceSession, WithoutAutoOpenTheFirstActivationOpensNothing) {
    TStartupSettings s;
    s.AutoOpen = false;
    session->ApplyStartupSettings(s);
    session->SetChoosePortFirst(true);
    EXPECT_EQ(session->Activated(), TStartupStep::None);
    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(session->FirstActivationPending());
}

TEST_F(DeviceSession, NoPortEverChosenAsksForOneFirst) {
    session->SetChoosePortFirst(true);
    EXPECT_EQ(session->Activated(), TStartupStep::ChoosePort);
    EXPECT_FALSE(link->PortOpen());
    session->PortChosen(false);  // cancelled: stays closed
    EXPECT_FALSE(link->PortOpen());
    EXPECT_EQ(session->Activated(), TStartupStep::None);

    MakeLink([this] { return TPortSettings{device.SlavePath(), 19200}; });
    session->SetChoosePortFirst(true);
    EXPECT_EQ(session->Activated(), TStartupStep::ChoosePort);
    session->PortChosen(true);
    EXPECT_TRUE(link->PortOpen());
}

}  // namespace

// ---- The service record ----

namespace {

const std::string kInfoText = "SENSOR-7 V2.1 ok";  // the device's 16 bytes

class DeviceSessionRecords : public DeviceSession {
protected:
    void SetUp() override {
        DeviceSession::SetUp();
        device.SetInfoReply(Bytes(kInfoText.begin(), kInfoText.end()));
        recorder = std::make_unique<TVisitRecorder>(
            dir.File("vorlane-records.db"),
            [this](const std::string& m) { messages.push_back(m); });
        session->SetRecorder(recorder.get(), [this] {
            TVisitStart s;
            s.port = device.SlavePath();
            s.bench = "bench-1";
            s.programVersion = "test";
            return s;
        });
    }
    void TearDown() override { session->SetRecorder(nullptr, {}); }
    std::vector<TVisitSummary> Visits() {
        EXPECT_TRUE(recorder->Flush(30s));  // the recorder writes on its own thread
        TStoreStatus st;
        auto store = TRecordStore::Open(dir.File("vorlane-records.db"), st, {TStoreAccess::Read});
        EXPECT_TRUE(store) << st.message;
        if (!store) return {};
        return store->ListVisits({}).value;
    }
    TVisit Load(TVisitId id) {
        EXPECT_TRUE(recorder->Flush(30s));
        return recordstest::LoadOrFail(dir.File("vorlane-records.db"), id);
    }

    std::unique_ptr<TVisitRecorder> recorder;
    std::vector<std::string> messages;
};

// A visit from the first answer to the port's close: the device's identity, its readings (the
// one taken with the test gas marked), a configuration write with the block before it, a
// calibration, and a reply that never came; nothing sent that the operator did not ask for.
TEST_F(DeviceSessionRecords, AVisitIsRecordedFromTheFirstAnswerToTheClose) {
    ASSERT_TRUE(session->OpenPort());
    EXPECT_FALSE(recorder->InVisit()) << "opening the port is no answer";
    ASSERT_TRUE(session->GetValues().ok);
    EXPECT_TRUE(recorder->InVisit());
    ASSERT_TRUE(session->Info().ok);
    session->SetTestGas(true);
    ASSERT_TRUE(session->GetValues().ok);
    session->SetTestGas(false);
    const TBlockTransfer read = session->ReadConfig();
    ASSERT_EQ(read.verdict, TBlockVerdict::Ok);
    const TConfigBlock changed = ChangeConfigValues(read.block, {{TConfigField::Ht, 45}});
    ASSERT_EQ(session->WriteConfig(changed).verdict, TBlockVerdict::Ok);
    ASSERT_TRUE(session->Calibrate().ok);
    device.SetBehaviour({sim::Mode::Silent, 0ms, 0, 1});
    EXPECT_FALSE(session->GetValues().ok);
    session->ClosePort();
    EXPECT_FALSE(recorder->InVisit());
    EXPECT_TRUE(messages.empty()) << messages.front();

    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 1u);
    const TVisit v = Load(visits[0].id);
    ASSERT_TRUE(v.start.identity.has_value());
    EXPECT_EQ(*v.start.identity, kInfoText);
    EXPECT_EQ(v.start.bench, "bench-1");
    EXPECT_TRUE(v.ended.has_value());
    ASSERT_EQ(v.readings.size(), 2u);
    EXPECT_FALSE(v.readings[0].testGas);
    EXPECT_TRUE(v.readings[1].testGas);
    ASSERT_EQ(v.configReads.size(), 1u);
    ASSERT_EQ(v.configWrites.size(), 1u);
    ASSERT_TRUE(v.configWrites[0].before.has_value());
    EXPECT_EQ(*v.configWrites[0].before, read.block);
    EXPECT_EQ(v.configWrites[0].after, changed);
    EXPECT_EQ(v.configWrites[0].verdict, TConfigVerdict::Ok);
    std::vector<std::pair<TCommandKind, bool>> commands;
    for (const auto& c : v.commands) commands.emplace_back(c.kind, c.answered);
    EXPECT_EQ(commands, (std::vector<std::pair<TCommandKind, bool>>{
                            {TCommandKind::Info, true}, {TCommandKind::Calibration, true}}));
    ASSERT_EQ(v.errors.size(), 1u);
    EXPECT_EQ(v.errors[0].text, "Receive error!");
    EXPECT_EQ(device.TakeFrames().size(), 9u) << "2 values, info, 2 reads, 2 writes, "
                                                 "calibration, values";
}

// The serial typed during a visit goes to the visit under way; none is sent to the device,
// and the next visit begins without it. VisitDescription's bench: the settings' name, else
// the host's.
TEST_F(DeviceSessionRecords, TheSerialGoesToTheVisitUnderWay) {
    session->SetSerial("SN-BEFORE");  // no visit yet: nothing
    ASSERT_TRUE(session->OpenPort());
    ASSERT_TRUE(session->GetValues().ok);
    session->SetSerial("SN-0042");
    ASSERT_TRUE(session->GetValues().ok);
    session->ClosePort();
    ASSERT_TRUE(session->OpenPort());
    ASSERT_TRUE(session->GetValues().ok);
    session->Shutdown();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1].label, "SN-0042");
    EXPECT_EQ(visits[1].readings, 2);
    EXPECT_EQ(visits[0].label, "");
    EXPECT_EQ(device.TakeFrames().size(), 3u);
    EXPECT_TRUE(messages.empty()) << messages.front();

    EXPECT_EQ(VisitDescription("v", "Bench 4", "SN-9")().bench, "Bench 4");
    EXPECT_EQ(VisitDescription("v", "Bench 4", "SN-9")().label, "SN-9");
    EXPECT_EQ(VisitDescription("v")().bench, ThisBench());
}

// Another device answers Info on the same port: the first visit ends, a new one begins.
TEST_F(DeviceSessionRecords, AnotherDevicesAnswerBeginsANewVisit) {
    ASSERT_TRUE(session->OpenPort());
    ASSERT_TRUE(session->Info().ok);
    ASSERT_TRUE(session->GetValues().ok);
    Bytes other(ReplyInfo, 'B');
    device.SetInfoReply(other);
    ASSERT_TRUE(session->Info().ok);
    ASSERT_TRUE(session->GetValues().ok);
    session->Shutdown();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(*visits[0].identity, std::string(other.begin(), other.end()));  // newest first
    EXPECT_EQ(visits[0].readings, 1);
    EXPECT_EQ(visits[1].readings, 1);
    EXPECT_TRUE(visits[1].ended.has_value());
}

// ---- A visit ends whenever its port closes ----

// A second device with its own Info on a port of its own, and the link's port as `port` says.
class DeviceSessionTwoPorts : public DeviceSessionRecords {
protected:
    void SetUp() override {
        DeviceSessionRecords::SetUp();
        ASSERT_TRUE(other.Start()) << other.Error();
        other.SetInfoReply(Bytes(kOtherInfo.begin(), kOtherInfo.end()));
        dir.Write("vorlane.ini", "[init]\nport=" + device.SlavePath() + "\n");
        MakeLink(SettingsFileAt(Ini()));
        session->SetRecorder(recorder.get(), [] {
            TVisitStart s;
            s.port = "not the port";  // the session takes the one that answered
            s.bench = "bench-1";
            return s;
        });
    }
    // The port change as the Port dialog's OK asks it: the settings file names the port the
    // link opens.
    void ChangeTo(const std::string& path) {
        std::string error;
        ASSERT_TRUE(session->ChangePort(Ini(), {path, 19200}, error)) << error;
        EXPECT_EQ(ReadPortSettings(Ini()).port, path);
    }
    std::string Ini() const { return dir.File("vorlane.ini"); }

    // Info and Get Values on the port open now, both answered.
    void InfoAndValues() {
        ASSERT_TRUE(session->Info().ok);
        ASSERT_TRUE(session->GetValues().ok);
    }
    // The two visits, oldest first: each on its own port, with its own identity (none for
    // the second, which gave no Info) and its own reading.
    void ExpectTwoVisits(const std::string& firstPort, const std::string& secondPort) {
        const auto visits = Visits();
        ASSERT_EQ(visits.size(), 2u);
        const TVisit first = Load(visits[1].id), second = Load(visits[0].id);
        EXPECT_EQ(first.start.port, firstPort);
        EXPECT_EQ(second.start.port, secondPort);
        ASSERT_TRUE(first.start.identity.has_value());
        EXPECT_EQ(*first.start.identity, kInfoText);
        EXPECT_FALSE(second.start.identity.has_value()) << *second.start.identity;
        EXPECT_EQ(first.readings.size(), 1u);
        EXPECT_EQ(second.readings.size(), 1u);
        EXPECT_TRUE(first.ended.has_value());
    }

    const std::string kOtherInfo = "OTHER-9 V1.0 ok ";
    sim::DeviceSim other;
};

TEST_F(DeviceSessionTwoPorts, APortChangeEndsTheVisitAndTheNextReadingIsTheNewPorts) {
    ASSERT_TRUE(session->OpenPort());
    InfoAndValues();
    ChangeTo(other.SlavePath());
    ASSERT_TRUE(session->GetValues().ok);
    EXPECT_EQ(other.TakeFrames().size(), 1u);
    session->Shutdown();
    ExpectTwoVisits(device.SlavePath(), other.SlavePath());
}

// The line goes down while nothing waits on it (the link lets the dead port go by itself),
// and another device answers under the same name.
TEST_F(DeviceSessionTwoPorts, ALineGoneEndsTheVisitAndADevicePluggedInUnderTheSameNameIsNew) {
    device.Stop();
    other.Stop();
    const std::string name = dir.File("ttyUSB0");
    ASSERT_TRUE(device.Start(name)) << device.Error();
    dir.Write("vorlane.ini", "[init]\nport=" + name + "\n");
    ASSERT_TRUE(session->OpenPort());
    InfoAndValues();
    device.Stop();  // the adapter pulled
    ASSERT_TRUE(WaitUntil(pump, [&] { return !link->PortOpen(); }));
    EXPECT_FALSE(recorder->InVisit());
    ASSERT_TRUE(other.Start(name)) << other.Error();
    ASSERT_TRUE(session->GetValues().ok);
    session->Shutdown();
    ExpectTwoVisits(name, name);
    const TVisit first = Load(Visits()[1].id);
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_EQ(first.errors[0].text, "the line went down");
}

// A configuration transfer is a command as the others: its answer begins the visit on the
// port that gave it, and it closes with the port.
TEST_F(DeviceSessionTwoPorts, AConfigurationReadBeginsTheVisitOfItsPort) {
    ASSERT_TRUE(session->OpenPort());
    ASSERT_EQ(session->ReadConfig().verdict, TBlockVerdict::Ok);
    EXPECT_TRUE(recorder->InVisit());
    ASSERT_TRUE(session->Info().ok);
    ChangeTo(other.SlavePath());
    EXPECT_FALSE(recorder->InVisit());
    ASSERT_EQ(session->ReadConfig().verdict, TBlockVerdict::Ok);
    session->Shutdown();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 2u);
    const TVisit first = Load(visits[1].id), second = Load(visits[0].id);
    EXPECT_EQ(first.start.port, device.SlavePath());
    EXPECT_EQ(first.configReads.size(), 1u);
    EXPECT_EQ(second.start.port, other.SlavePath());
    EXPECT_EQ(second.configReads.size(), 1u);
    EXPECT_FALSE(second.start.identity.has_value());
}

// A configuration write started while another command waits is refused by the link: the
// record says refused, and no receive error the log never showed.
TEST_F(DeviceSessionRecords, ARefusedConfigurationWriteIsRecordedAsRefused) {
    ASSERT_TRUE(session->OpenPort());
    ASSERT_TRUE(session->GetValues().ok);
    device.SetBehaviour({sim::Mode::Late, 300ms, 16, 1});
    TBlockTransfer inner;
    std::unique_ptr<TPumpTimer> menu;
    view.onSend = [&](int n) {
        if (n == 1)
            menu = std::make_unique<TPumpTimer>(
                pump, 0ms, [&] { inner = session->WriteConfig(device.Config()); });
    };
    ASSERT_TRUE(session->GetValues().ok);
    EXPECT_EQ(inner.verdict, TBlockVerdict::Refused);
    session->Shutdown();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 1u);
    const TVisit v = Load(visits[0].id);
    ASSERT_EQ(v.configWrites.size(), 1u);
    EXPECT_EQ(v.configWrites[0].verdict, TConfigVerdict::Refused);
    EXPECT_TRUE(v.errors.empty()) << v.errors[0].text;
    EXPECT_EQ(v.readings.size(), 2u);
}

// The line goes down right behind the visit's first answer, and the link closes the dead port
// before the command returns: the visit still names the port and speed that answered. A short
// reply with the hang-up behind it ends the wait on the line gone every time; a whole reply
// may or may not be judged before the hang-up is seen.
TEST_F(DeviceSessionTwoPorts, AVisitWhoseLineGoesDownWithItsFirstAnswerNamesItsPort) {
    std::vector<std::string> ports;  // oldest first
    for (const sim::Mode mode : {sim::Mode::Short, sim::Mode::Normal}) {
        SCOPED_TRACE(mode == sim::Mode::Short ? "short reply" : "whole reply");
        if (!device.Running()) {
            ASSERT_TRUE(device.Start()) << device.Error();
        }
        ports.push_back(device.SlavePath());
        dir.Write("vorlane.ini", "[init]\nport=" + ports.back() + "\n");
        ASSERT_TRUE(session->OpenPort());
        ASSERT_FALSE(recorder->InVisit());
        device.SetBehaviour({mode, 0ms, 0, 1});
        device.HangUpAfter(1);
        const TValuesResult r = session->GetValues();
        ASSERT_GT(r.Count(), 0);
        if (mode == sim::Mode::Short) {
            EXPECT_EQ(r.exchange.outcome, TExchangeOutcome::LineGone);
            EXPECT_FALSE(link->PortOpen());
        }
        ASSERT_TRUE(WaitUntil(pump, [&] { return !link->PortOpen(); }));
        EXPECT_FALSE(recorder->InVisit());
        device.Stop();
    }
    session->Shutdown();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 2u);
    for (std::size_t i = 0; i < visits.size(); ++i) {
        const TVisit v = Load(visits[visits.size() - 1 - i].id);  // newest first
        EXPECT_EQ(v.start.port, ports[i]);
        EXPECT_EQ(v.start.baud, 19200);
        EXPECT_TRUE(v.ended.has_value());
    }
}

// Asked while a command waits for its reply (from the wait's events), the port change waits
// for it: the command's answer from the old port is judged and recorded in the old port's
// visit, and only then the port opens on the new one. Nothing reaches the old port after.
TEST_F(DeviceSessionTwoPorts, APortChangeAskedDuringACommandWaitsForItsAnswer) {
    ASSERT_TRUE(session->OpenPort());
    InfoAndValues();
    device.TakeFrames();
    device.SetBehaviour({sim::Mode::Late, 200ms, 16, 1});
    bool changed = false;
    std::unique_ptr<TPumpTimer> menu;
    view.onSend = [&](int n) {
        if (n == 1)
            menu = std::make_unique<TPumpTimer>(pump, 0ms, [&] {
                std::string error;
                changed = session->ChangePort(Ini(), {other.SlavePath(), 19200}, error);
            });
    };
    const TValuesResult r = session->GetValues();
    view.onSend = nullptr;
    EXPECT_TRUE(changed);
    EXPECT_TRUE(r.ok) << "the answer is judged, not thrown away";
    EXPECT_EQ(r.exchange.outcome, TExchangeOutcome::Complete);
    EXPECT_EQ(FileLines().back(), "COM port opened");
    ASSERT_TRUE(link->OpenSettings().has_value());
    EXPECT_EQ(link->OpenSettings()->port, other.SlavePath());
    EXPECT_FALSE(recorder->InVisit());
    ASSERT_TRUE(session->GetValues().ok);
    EXPECT_EQ(device.TakeFrames().size(), 1u);
    EXPECT_EQ(other.TakeFrames().size(), 1u);
    session->Shutdown();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1].readings, 2);
    EXPECT_EQ(visits[0].readings, 1);
    EXPECT_EQ(Load(visits[0].id).start.port, other.SlavePath());
}

// Settings that cannot be saved change nothing: the reason comes back, the visit goes on and
// the port stays open on the device it was open on.
TEST_F(DeviceSessionTwoPorts, APortChangeThatCannotBeSavedChangesNothing) {
    ASSERT_TRUE(session->OpenPort());
    InfoAndValues();
    std::string error;
    EXPECT_FALSE(session->ChangePort(dir.Path(), {other.SlavePath(), 19200}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(recorder->InVisit());
    EXPECT_EQ(link->OpenSettings()->port, device.SlavePath());
    ASSERT_TRUE(session->GetValues().ok);
    EXPECT_TRUE(other.TakeFrames().empty());
}

// ---- The configuration's edit: one call, one open of the port ----

// The dialog's part, scripted: what happens while the block is shown, and the block given back
// (the preheat time set to 45), or none.
class TScriptedEditor : public TConfigEditor {
public:
    std::function<void()> whileShown;
    bool cancel = false;
    std::optional<TConfigBlock> shown;
    bool EditDespiteCrc(const TConfigBlock&) override { return false; }
    std::optional<TConfigBlock> Edit(const TConfigBlock& block) override {
        shown = block;
        if (whileShown) whileShown();
        if (cancel) return std::nullopt;
        return ChangeConfigValues(block, {{TConfigField::Ht, 45}});
    }
};

// The block goes back only to the open it was read from: a close in between, even of the port
// opened again on the same device, and nothing is written; the error says why.
TEST_F(DeviceSessionTwoPorts, AnEditWritesOnlyToTheOpenTheBlockWasReadFrom) {
    const TConfigBlock stored = device.Config();
    const TConfigBlock edited = ChangeConfigValues(stored, {{TConfigField::Ht, 45}});
    struct Case {
        const char* name;
        std::function<void()> whileShown;
        bool cancel;
        bool written;
        bool openAfter;
    };
    const Case cases[] = {
        {"nothing", nullptr, false, true, true},
        {"cancelled", nullptr, true, false, true},
        {"closed", [this] { session->ClosePort(); }, false, false, false},
        {"closed and opened again",
         [this] {
             session->ClosePort();
             ASSERT_TRUE(session->OpenPort());
         },
         false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.SetConfig(stored);
        if (!link->PortOpen()) {
            ASSERT_TRUE(session->OpenPort());
        }
        device.TakeFrames();
        TScriptedEditor editor;
        editor.whileShown = c.whileShown;
        editor.cancel = c.cancel;
        const TConfigEditResult r = session->EditConfig(editor);
        ASSERT_TRUE(editor.shown.has_value());
        EXPECT_EQ(*editor.shown, stored);
        EXPECT_EQ(r.read.verdict, TBlockVerdict::Ok);
        EXPECT_EQ(r.write.has_value(), !c.cancel);
        EXPECT_EQ(device.TakeFrames().size(), c.written ? 4u : 2u);
        EXPECT_EQ(device.Config(), c.written ? edited : stored);
        const bool refused = !c.written && !c.cancel;
        EXPECT_EQ(r.error, refused ? kPortChangedText : "");
        if (refused) {
            EXPECT_EQ(r.write->verdict, TBlockVerdict::PortChanged);
            EXPECT_EQ(r.write->half, 0);
            EXPECT_EQ(FileLines().back(), kPortChangedText);
        }
        EXPECT_EQ(link->PortOpen(), c.openAfter) << "the write opens nothing";
    }
}

// "Port..." chosen while the block is shown: the change waits for the write, which goes to the
// device the block came from.
TEST_F(DeviceSessionTwoPorts, APortChangeDuringAnEditWaitsForTheWrite) {
    ASSERT_TRUE(session->OpenPort());
    TScriptedEditor editor;
    editor.whileShown = [this] { ChangeTo(other.SlavePath()); };
    const TConfigEditResult r = session->EditConfig(editor);
    EXPECT_TRUE(r.error.empty()) << r.error;
    ASSERT_TRUE(r.write.has_value());
    EXPECT_EQ(r.write->verdict, TBlockVerdict::Ok);
    EXPECT_EQ(device.TakeFrames().size(), 4u);
    EXPECT_TRUE(other.TakeFrames().empty());
    ASSERT_TRUE(link->OpenSettings().has_value());
    EXPECT_EQ(link->OpenSettings()->port, other.SlavePath());
}

// While the block is shown the line goes down, another device is plugged in under the same
// name and the periodic measurement opens the port afresh on it: the block is not written into
// it, and each visit keeps its own.
TEST_F(DeviceSessionTwoPorts, AnotherDeviceUnderThePortsNameDuringAnEditGetsNoBlock) {
    device.Stop();
    other.Stop();
    const std::string name = dir.File("ttyUSB0");
    ASSERT_TRUE(device.Start(name)) << device.Error();
    dir.Write("vorlane.ini", "[init]\nport=" + name + "\n");
    const TConfigBlock otherBlock = ChangeConfigValues(device.Config(), {{TConfigField::Zgo, 5}});
    other.SetConfig(otherBlock);
    ASSERT_TRUE(session->OpenPort());
    TScriptedEditor editor;
    editor.whileShown = [&] {
        device.Stop();  // the adapter pulled
        ASSERT_TRUE(WaitUntil(pump, [&] { return !link->PortOpen(); }));
        ASSERT_TRUE(other.Start(name)) << other.Error();
        ASSERT_TRUE(session->MeasureQuietly().ok);
    };
    const TConfigEditResult r = session->EditConfig(editor);
    EXPECT_EQ(r.error, kPortChangedText);
    ASSERT_TRUE(r.write.has_value());
    EXPECT_EQ(r.write->verdict, TBlockVerdict::PortChanged);
    EXPECT_EQ(other.TakeFrames(), (std::vector<Bytes>{PadFrame(FrameGetValues())}));
    EXPECT_EQ(other.Config(), otherBlock);
    session->Shutdown();
    const auto visits = Visits();
    ASSERT_EQ(visits.size(), 2u);
    const TVisit first = Load(visits[1].id), second = Load(visits[0].id);
    EXPECT_EQ(first.configReads.size(), 1u);
    EXPECT_TRUE(first.configWrites.empty());
    EXPECT_EQ(second.readings.size(), 1u);
    EXPECT_TRUE(second.configWrites.empty());
}

// The port closed and opened again while the block's first half waited: its second half is
// not asked of whatever answers there now.
TEST_F(DeviceSessionTwoPorts, AReadsHalvesComeFromOneOpen) {
    ASSERT_TRUE(session->OpenPort());
    device.SetBehaviour({sim::Mode::Late, 200ms, 16, 1});
    std::unique_ptr<TPumpTimer> menu;
    view.onSend = [&](int n) {
        if (n == 1)
            menu = std::make_unique<TPumpTimer>(pump, 0ms, [&] {
                session->ClosePort();
                session->OpenPort();
            });
    };
    const TBlockTransfer read = session->ReadConfig();
    view.onSend = nullptr;
    EXPECT_EQ(read.verdict, TBlockVerdict::PortChanged);
    EXPECT_EQ(read.half, 1);
    EXPECT_EQ(device.TakeFrames(), (std::vector<Bytes>{PadFrame(FrameReadConfig(0x00))}));
}

// "config set" as one call: read, change, write, read back, compare; each way it stops says
// where, with the transfers up to there.
TEST_F(DeviceSessionRecords, TheConfigurationChangeIsOneCallWithItsResult) {
    TConfigBlock stored = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                           0x14, 0x01, 100,  110,  120,  130,  140,  0x00};
    stored[15] = CalcCrc(stored);
    const TConfigChanges ht45 = {{TConfigField::Ht, 45}};
    ASSERT_TRUE(session->OpenPort());

    device.SetConfig(stored);
    const TConfigChangeResult done = session->ChangeConfig(ht45, false);
    EXPECT_TRUE(done.Ok());
    EXPECT_EQ(done.written, ChangeConfigValues(stored, ht45));
    EXPECT_EQ(done.back.block, done.written);
    EXPECT_EQ(device.Config(), done.written);

    TConfigBlock damaged = stored;
    damaged[15] ^= 0xFF;
    device.SetConfig(damaged);
    const TConfigChangeResult crc = session->ChangeConfig(ht45, false);
    EXPECT_EQ(crc.failed, TConfigChangeStep::CrcMismatch);
    EXPECT_EQ(device.Config(), damaged) << "nothing written";
    EXPECT_TRUE(session->ChangeConfig(ht45, true).Ok()) << "force writes over it";

    device.SetConfig(stored);
    device.SetConfigWritable(false);
    const TConfigChangeResult differs = session->ChangeConfig(ht45, false);
    EXPECT_EQ(differs.failed, TConfigChangeStep::Differs);
    EXPECT_EQ(differs.difference, 2);  // ht
    EXPECT_FALSE(differs.portGone);
    device.SetConfigWritable(true);

    device.SetBehaviour({sim::Mode::Silent, 0ms, 0, 1});
    const TConfigChangeResult unread = session->ChangeConfig(ht45, false);
    EXPECT_EQ(unread.failed, TConfigChangeStep::Read);
    EXPECT_EQ(unread.read.verdict, TBlockVerdict::ShortReply);
    EXPECT_FALSE(unread.portGone);

    device.HangUpAfter(0);
    const TConfigChangeResult gone = session->ChangeConfig(ht45, false);
    EXPECT_EQ(gone.failed, TConfigChangeStep::Read);
    EXPECT_TRUE(gone.portGone);
}

}  // namespace
