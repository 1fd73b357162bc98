/*
 * Runs one gas test from start to finish on a background thread and hands over an outcome at the
 * end. Body() builds the log, recorder, link, session and run as locals, runs the test only if the
 * port opened, and tears them all down before it reports. Other threads reach in through cancel_,
 * answer_ and cancelRun_; the mutex and condition variable let a cancel or an answer wake the
 * thread while it waits on the calibration question.
 */
#include "workflow/gastestport.h"

#include <chrono>
#include <utility>

#include "link/eventpump.h"
#include "records/recorder.h"
#include "shell/eventlog.h"
#include "shell/operator.h"
#include "workflow/devicesession.h"
#include "workflow/gastestrun.h"

namespace {

using namespace std::chrono_literals;

// The port's boxes have no one to show them on its thread: kept for the outcome.
class TKeptBoxes final : public TOperator {
public:
    explicit TKeptBoxes(std::vector<std::string>& kept) : kept_(kept) {}
    TAnswer InfoBox(const std::string& text) override { return Keep(text, TAnswer::Ok); }
    TAnswer ErrorBox(const std::string& text) override { return Keep(text, TAnswer::Ok); }
    // No one is there to agree, so a question gets No.
    TAnswer QuestionBox(const std::string& text) override { return Keep(text, TAnswer::No); }
    void Beep() override {}

private:
    TAnswer Keep(const std::string& text, TAnswer a) {
        kept_.push_back(text);
        return a;
    }
    std::vector<std::string>& kept_;
};

// How long the records of a port's test may wait for a file another program holds.
constexpr auto kRecordsWait = 10s;

}  // namespace

TGasTestPort::TGasTestPort(TGasTestPortSetup setup, TGasTestPortEvents events)
    : setup_(std::move(setup)), events_(std::move(events)) {}

TGasTestPort::~TGasTestPort() {
    // Without the cancel first, the join would last as long as the test does.
    Cancel();
    Join();
}

void TGasTestPort::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Body(); });
}

void TGasTestPort::Cancel() {
    // Calling cancelRun_ under the lock keeps the run alive during the call: Body() clears it
    // under the same lock before the run is destroyed.
    std::lock_guard<std::mutex> lock(m_);
    cancel_.store(true);
    if (cancelRun_) cancelRun_();
    cv_.notify_all();
}

void TGasTestPort::Answer(bool calibrate) {
    std::lock_guard<std::mutex> lock(m_);
    answer_ = calibrate;
    cv_.notify_all();
}

void TGasTestPort::Join() {
    if (thread_.joinable()) thread_.join();
}

bool TGasTestPort::AwaitAnswer() {
    std::unique_lock<std::mutex> lock(m_);
    // Cleared before asking, so an old answer cannot count and one given inside the callback is
    // kept. The lock is dropped around the callback because Answer() takes the same mutex and
    // would deadlock.
    answer_.reset();
    if (events_.askCalibrate) {
        lock.unlock();
        events_.askCalibrate();
        lock.lock();
    } else {
        return false;
    }
    cv_.wait(lock, [this] { return answer_.has_value() || cancel_.load(); });
    return answer_.value_or(false) && !cancel_.load();
}

void TGasTestPort::Body() {
    TGasTestPortOutcome out;
    {
        TKeptBoxes kept(out.messages);
        TOperator& op = events_.op ? *events_.op : kept;
        TPlainEventPump pump;
        TEventLog log(setup_.logFile, op);
        log.SaveLog = !setup_.logFile.empty();
        log.Prefix = setup_.port + ": ";
        TVisitRecorder recorder(setup_.recordsFile, [this, &out](const std::string& m) {
            if (events_.records)
                events_.records(m);
            else
                out.messages.push_back(m);
        });
        TDeviceLink link(pump, log, op, [this] { return TPortSettings{setup_.port, setup_.baud}; });
        link.Timings = setup_.timings;
        TDeviceSession session(link, log);
        session.SetRecorder(&recorder, VisitDescription(setup_.programVersion, setup_.bench));

        TGasTestRunEvents events;
        events.say = events_.say;
        events.step = events_.step;
        events.reading = events_.reading;
        events.askCalibrate = [this] { return AwaitAnswer(); };
        TGasTestRun run(session, PlainPumpWait(pump), setup_.settings, setup_.gas, setup_.kind,
                        setup_.today, std::move(events));
        {
            std::lock_guard<std::mutex> lock(m_);
            cancelRun_ = [&run] { run.Cancel(); };
            // A cancel that came before cancelRun_ was set found nothing to call, but left cancel_
            // set; it is passed on here.
            if (cancel_.load()) run.Cancel();
        }
        out.opened = !run.Cancelled() && session.OpenPort();
        if (!out.opened && !run.Cancelled()) {
            if (events_.openFailed)
                out.openError = events_.openFailed();
            else
                out.openError =
                    out.messages.empty() ? "cannot open port " + setup_.port : out.messages.back();
        }
        run.SetStop(setup_.stop);
        if (out.opened) run.Run();
        {
            std::lock_guard<std::mutex> lock(m_);
            cancelRun_ = nullptr;
        }
        out.result = run.Test().Result();
        // A run cancelled before the open never entered Run(), so its own result cannot tell of
        // the cancel.
        out.result.cancelled = out.result.cancelled || (!out.opened && run.Cancelled());
        if (setup_.shutDown)
            session.Shutdown();
        else
            session.ClosePort();
        session.SetRecorder(nullptr, {});
        recorder.Finish(kRecordsWait);
        out.visit = recorder.GasTestVisit();
    }
    // The outcome is a local of this thread: a handler must copy what it wants to keep.
    if (events_.done) events_.done(out);
}
