#include "workshop/syncworker.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

// Visits vorlane-cli recorded into the same file are not nudged: looked for this often.
constexpr auto kIdleLook = std::chrono::minutes(5);

std::string Waiting(int n) {
    return n == 1 ? "1 visit waiting" : std::to_string(n) + " visits waiting";
}

}  // namespace

std::string WorkshopPanelText(const TWorkshopStatus& s) {
    switch (s.state) {
        case TWorkshopState::Off: return {};
        case TWorkshopState::UpToDate: return "Workshop: up to date";
        case TWorkshopState::Waiting: return "Workshop: " + Waiting(s.visitsWaiting);
        case TWorkshopState::Syncing: return "Workshop: syncing";
        case TWorkshopState::Unreachable:
            return s.visitsWaiting > 0
                       ? "Workshop: server unreachable (" + Waiting(s.visitsWaiting) + ")"
                       : "Workshop: server unreachable";
        case TWorkshopState::Refused: return "Workshop: refused by the server";
        case TWorkshopState::NewerSchema:
            return "Workshop: server too new; records kept on this bench";
    }
    return {};
}

milliseconds SyncBackoff(int failures) {
    if (failures <= 0) return milliseconds(0);
    const long long cap = 5 * 60 * 1000;
    long long ms = 1000;
    for (int i = 1; i < failures && ms < cap; ++i) ms *= 2;
    return milliseconds(std::min(ms, cap));
}

TSyncWorker::TSyncWorker(TWorkshopSettings settings, std::string recordsFile,
                         std::function<void()> wake, TSyncOptions options)
    : settings_(std::move(settings)),
      recordsFile_(std::move(recordsFile)),
      wake_(std::move(wake)),
      options_(std::move(options)) {
    if (settings_.server.empty() || recordsFile_.empty()) return;
    status_.state = TWorkshopState::Waiting;
    nudged_ = true;  // a first sync at the start
    thread_ = std::thread([this] { Loop(); });
}

TSyncWorker::~TSyncWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopFlag_ = true;
        stop_.store(true);
        if (live_) live_->Cancel();  // a statement under way ends at once
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TSyncWorker::Nudge() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nudged_ = true;
    }
    changed_.notify_all();
}

void TSyncWorker::SyncNow() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nudged_ = true;
        byHand_ = true;
    }
    changed_.notify_all();
}

TWorkshopStatus TSyncWorker::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::vector<std::string> TSyncWorker::TakeMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
}

int TSyncWorker::SyncsDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncs_;
}

bool TSyncWorker::WaitFor(const std::function<bool(const TWorkshopStatus&, int)>& pred,
                          milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return statusChanged_.wait_for(lock, timeout, [&] { return pred(status_, syncs_); });
}

void TSyncWorker::Set(const TWorkshopStatus& s, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (s.state != TWorkshopState::Syncing && status_.state == TWorkshopState::Syncing)
            ++syncs_;
        status_ = s;
        if (!message.empty()) messages_.push_back(message);
    }
    statusChanged_.notify_all();
    if (wake_) wake_();
}

void TSyncWorker::Loop() {
    int failures = 0;
    bool refused = false;
    std::string lastFailure;  // said once until something else happens
    auto nextLook = std::chrono::steady_clock::now();
    for (;;) {
        TSyncOptions options;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Sleeps until a nudge (not while refused or backing off, unless by hand), the
            // back-off's end or the idle look's time.
            for (;;) {
                if (stopFlag_) return;
                const auto now = std::chrono::steady_clock::now();
                if (byHand_) break;
                if (!refused && now >= nextLook) break;
                if (!refused && nudged_ && failures == 0) break;
                if (refused)
                    changed_.wait(lock);
                else
                    changed_.wait_until(lock, nextLook);
            }
            const bool handAsked = byHand_;
            byHand_ = false;
            nudged_ = false;
            if (handAsked) {
                refused = false;
                lastFailure.clear();
            }
            options = options_;
        }
        {
            TWorkshopStatus s = Status();
            s.state = TWorkshopState::Syncing;
            Set(s, {});
        }
        options.stop = &stop_;
        options.connected = [this](TWorkshopDb* db) {
            std::lock_guard<std::mutex> lock(mutex_);
            live_ = db;
        };
        const TSyncResult r = SyncRecords(settings_.server, recordsFile_, options);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopFlag_) return;
        }
        TWorkshopStatus s;
        s.visitsWaiting = r.visitsWaiting;
        std::string message;
        const auto now = std::chrono::steady_clock::now();
        switch (r.status.error) {
            case TServerError::None:
                if (failures > 0 || !lastFailure.empty()) message = "workshop server reached again";
                failures = 0;
                lastFailure.clear();
                s.state = r.visitsWaiting > 0 ? TWorkshopState::Waiting : TWorkshopState::UpToDate;
                if (!r.localFailure.empty()) {
                    s.message = r.localFailure;
                    message = r.localFailure;
                }
                if (r.visitsSent > 0 && message.empty()) message = SyncSummary(r);
                nextLook = now + (r.visitsWaiting > 0 && r.localFailure.empty()
                                      ? std::chrono::steady_clock::duration(0)
                                      : std::chrono::steady_clock::duration(kIdleLook));
                break;
            case TServerError::Unreachable:
            case TServerError::Failed:
                ++failures;
                s.state = TWorkshopState::Unreachable;
                s.message = r.status.message;
                if (r.status.message != lastFailure) message = r.status.message;
                lastFailure = r.status.message;
                nextLook = now + SyncBackoff(failures);
                break;
            case TServerError::Refused:
            case TServerError::NewerSchema:
                refused = true;
                failures = 0;
                s.state = r.status.error == TServerError::Refused ? TWorkshopState::Refused
                                                                  : TWorkshopState::NewerSchema;
                s.message = r.status.message;
                if (r.status.message != lastFailure) message = r.status.message;
                lastFailure = r.status.message;
                break;
        }
        Set(s, message);
    }
}
