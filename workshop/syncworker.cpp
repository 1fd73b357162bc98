/*
 * Runs the syncs of a bench's records file on a thread of its own and tells the owner how they
 * went. The owner's calls only set flags or settings in the shared state under its mutex and
 * notify the thread. Loop sleeps until one of them or the clock gives it a reason, copies what it
 * needs, and runs SyncRecords with the mutex free, so the owner is not held up by the network. The
 * result becomes a status, new messages and the time of the next try. Set publishes the first two
 * and calls the owner's wake, after which the owner can fetch them with Status and TakeMessages.
 */
#include "workshop/syncworker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

std::string Visits(int n, const char* what) {
    return (n == 1 ? std::string("1 visit ") : std::to_string(n) + " visits ") + what;
}

}  // namespace

// The states that return at once show no counts; the others get them as notes in brackets.
// Unreachable with 3 waiting and 1 refused gives "Workshop: server unreachable (3 visits waiting,
// 1 refused by the server)": the word "visits" is left out of the second note because the first
// has said it.
std::string WorkshopPanelText(const TWorkshopStatus& s) {
    std::string text;
    bool countWaiting = false;
    switch (s.state) {
        case TWorkshopState::Off: return {};
        case TWorkshopState::UpToDate: text = "Workshop: up to date"; break;
        case TWorkshopState::Waiting:
            text = s.visitsWaiting > 0 ? "Workshop: " + Visits(s.visitsWaiting, "waiting")
                                       : "Workshop: up to date";
            break;
        case TWorkshopState::Syncing: text = "Workshop: syncing"; break;
        case TWorkshopState::Unreachable:
            text = "Workshop: server unreachable";
            countWaiting = true;
            break;
        case TWorkshopState::Busy:
            text = "Workshop: server busy";
            countWaiting = true;
            break;
        case TWorkshopState::Refused: return "Workshop: refused by the server";
        case TWorkshopState::NewerSchema:
            return "Workshop: server too new; records kept on this bench";
    }
    std::vector<std::string> notes;
    if (countWaiting && s.visitsWaiting > 0) notes.push_back(Visits(s.visitsWaiting, "waiting"));
    if (s.visitsRefused > 0)
        notes.push_back(notes.empty() ? Visits(s.visitsRefused, "refused by the server")
                                      : std::to_string(s.visitsRefused) + " refused by the server");
    if (notes.empty()) return text;
    text += " (" + notes[0];
    for (std::size_t i = 1; i < notes.size(); ++i) text += ", " + notes[i];
    return text + ")";
}

// Doubles from one second with each failure in a row, up to five minutes: 1 failure gives 1000 ms,
// 2 give 2000, 9 give 256000, and 10 would give 512000 but are cut to 300000. The loop stops once
// the cap is passed, so a long run of failures cannot overflow.
milliseconds SyncBackoff(int failures) {
    if (failures <= 0) return milliseconds(0);
    const long long cap = 5 * 60 * 1000;
    long long ms = 1000;
    for (int i = 1; i < failures && ms < cap; ++i) ms *= 2;
    return milliseconds(std::min(ms, cap));
}

// What the worker and its thread share: the thread keeps it alive as long as it runs, so a
// thread left to end by itself touches nothing freed.
struct TSyncWorker::TShared {
    std::mutex mutex;
    std::condition_variable changed;        // for the thread: a nudge, a stop, new settings
    std::condition_variable statusChanged;  // for WaitFor and the destructor
    bool stopping = false;
    bool finished = false;  // the thread is out of its loop
    bool nudged = false;
    bool byHand = false;
    bool newSettings = false;
    int syncs = 0;
    TWorkshopStatus status;
    std::vector<std::string> messages;
    std::function<void()> wake;  // taken away by the destructor
    TWorkshopSettings settings;
    std::string recordsFile;
    TSyncOptions options;
    TSyncPace pace;
    std::atomic<bool> stop{false};  // what the sync polls

    // The status and a message, said to the owner (under the lock: the destructor takes
    // the wake away under it).
    void Set(const TWorkshopStatus& s, const std::vector<std::string>& said) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A sync is counted when the state leaves Syncing, so the Set that announces a sync
            // adds nothing and the one with its result adds one.
            if (s.state != TWorkshopState::Syncing && status.state == TWorkshopState::Syncing)
                ++syncs;
            status = s;
            messages.insert(messages.end(), said.begin(), said.end());
            // Called with the mutex held, so wake must not call back into a method that locks it,
            // such as Status or TakeMessages; it should only signal the owner to do so later.
            if (wake) wake();
        }
        statusChanged.notify_all();
    }
};

TSyncWorker::TSyncWorker(TWorkshopSettings settings, std::string recordsFile,
                         std::function<void()> wake, TSyncOptions options, TSyncPace pace)
    : server_(settings.server), shared_(std::make_shared<TShared>()) {
    shared_->settings = std::move(settings);
    shared_->recordsFile = std::move(recordsFile);
    shared_->wake = std::move(wake);
    shared_->options = std::move(options);
    shared_->pace = pace;
    if (shared_->settings.server.empty() || shared_->recordsFile.empty()) return;
    // Set before the thread exists, so no lock is needed, and the owner sees Syncing from the
    // start.
    shared_->status.state = TWorkshopState::Syncing;  // a first sync at once
    shared_->nudged = true;
    thread_ = std::thread([shared = shared_] { Loop(shared); });
}

// Ends the thread but waits no longer than closeWait. Both flags are needed: stopping ends the
// sleep in Loop, while stop is polled by a sync under way. The lock is let go before the join.
TSyncWorker::~TSyncWorker() {
    if (!thread_.joinable()) return;
    bool finished;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        shared_->stop.store(true);
        shared_->wake = nullptr;
        shared_->changed.notify_all();
        // A statement under way is given up within a slice of its wait; the records file's
        // marks are one short transaction.
        finished = shared_->statusChanged.wait_for(lock, shared_->pace.closeWait,
                                                   [&] { return shared_->finished; });
    }
    if (finished)
        thread_.join();
    else
        thread_.detach();  // it ends by itself, on what it shares alone
}

void TSyncWorker::Nudge() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->nudged = true;
    }
    shared_->changed.notify_all();
}

// Unlike a nudge, this cuts short a back-off or the wait after a refusal, and has the visits set
// aside sent again.
void TSyncWorker::SyncNow() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->nudged = true;
        shared_->byHand = true;
    }
    shared_->changed.notify_all();
}

// A sync under way goes on with the server it copied at its start; the new settings count from the
// next round.
void TSyncWorker::SetSettings(const TWorkshopSettings& settings) {
    server_ = settings.server;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->settings = settings;
        shared_->newSettings = true;
    }
    shared_->changed.notify_all();
}

TWorkshopStatus TSyncWorker::Status() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->status;
}

std::vector<std::string> TSyncWorker::TakeMessages() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::vector<std::string> out;
    out.swap(shared_->messages);
    return out;
}

int TSyncWorker::SyncsDone() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->syncs;
}

// The predicate runs with the mutex held, so it must use the status and count it is given and not
// call the worker. The result is false if the time runs out first.
bool TSyncWorker::WaitFor(const std::function<bool(const TWorkshopStatus&, int)>& pred,
                          milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->statusChanged.wait_for(lock, timeout,
                                           [&] { return pred(shared_->status, shared_->syncs); });
}

void TSyncWorker::Loop(const std::shared_ptr<TShared>& sh) {
    // Marks the thread as finished on whichever return ends Loop. It is declared outside the loop
    // so that the inner locks are released before its destructor takes the same mutex.
    struct TFinished {
        TShared& sh;
        ~TFinished() {
            {
                std::lock_guard<std::mutex> lock(sh.mutex);
                sh.finished = true;
            }
            sh.statusChanged.notify_all();
        }
    } finished{*sh};
    int failures = 0;
    bool refused = false;
    std::string lastFailure;        // said once until something else happens
    std::set<std::string> refusals; // the set-aside visits said already (visit and reason)
    auto nextTry = TClock::now();
    for (;;) {
        TSyncOptions options;
        std::string server, recordsFile;
        {
            std::unique_lock<std::mutex> lock(sh->mutex);
            // Sleeps until a nudge (not while refused or backing off), a sync by hand, new
            // settings, the back-off's end or the next look by itself.
            for (;;) {
                if (sh->stopping) return;
                if (sh->byHand || sh->newSettings) break;
                if (TClock::now() >= nextTry) break;
                if (!refused && sh->nudged && failures == 0) break;
                sh->changed.wait_until(lock, nextTry);
            }
            const bool handAsked = sh->byHand;
            if (handAsked || sh->newSettings) {
                refused = false;
                failures = 0;
                lastFailure.clear();
            }
            if (handAsked) refusals.clear();  // said again if refused again
            // Cleared before the sync and not after it, so a nudge that comes while the sync runs
            // is kept and leads to another round.
            sh->byHand = sh->newSettings = sh->nudged = false;
            options = sh->options;
            options.retryRefused = handAsked;
            server = sh->settings.server;
            recordsFile = sh->recordsFile;
        }
        {
            // Starts from the last status, so the counts and message stay in view during the sync.
            // The lock ends with the lambda, since Set takes the same mutex.
            TWorkshopStatus s = [&] {
                std::lock_guard<std::mutex> lock(sh->mutex);
                return sh->status;
            }();
            s.state = TWorkshopState::Syncing;
            sh->Set(s, {});
        }
        options.stop = &sh->stop;
        const TSyncResult r = SyncRecords(server, recordsFile, options);
        // A sync cut short by the destructor is not reported.
        if (sh->stop.load()) return;

        TWorkshopStatus s;
        s.visitsWaiting = r.visitsWaiting;
        s.visitsRefused = static_cast<int>(r.setAside.size());
        std::vector<std::string> said;
        const auto now = TClock::now();
        // A visit is said again only if its reason has changed.
        for (const TRefusedVisit& v : r.setAside)
            if (refusals.insert(std::to_string(v.visit) + "\n" + v.reason).second)
                said.push_back(RefusedVisitText(v));
        switch (r.status.error) {
            case TServerError::None:
                // Put ahead of the refusals gathered above. After a sync by hand or new settings
                // both marks are clear, so a success then says nothing of this.
                if (failures > 0 || !lastFailure.empty())
                    said.insert(said.begin(), "workshop server reached again");
                failures = 0;
                lastFailure.clear();
                s.state = r.visitsWaiting > 0 ? TWorkshopState::Waiting : TWorkshopState::UpToDate;
                if (!r.localFailure.empty()) {
                    s.message = r.localFailure;
                    said.push_back(r.localFailure);
                } else if (r.visitsSent > 0) {
                    // The visits set aside have had their own lines, so the summary gets a copy
                    // without them.
                    TSyncResult sent = r;
                    sent.setAside.clear();
                    said.push_back(SyncSummary(sent));
                }
                if (s.message.empty() && !r.setAside.empty()) s.message = r.setAside.back().reason;
                // Visits still waiting start the next round at once. A local failure waits for
                // idleLook even then, so an unreadable file is not tried without pause.
                nextTry = now + (r.visitsWaiting > 0 && r.localFailure.empty()
                                     ? TClock::duration(0)
                                     : TClock::duration(sh->pace.idleLook));
                break;
            case TServerError::Unreachable:
            case TServerError::Busy:
                ++failures;
                s.state = r.status.error == TServerError::Busy ? TWorkshopState::Busy
                                                               : TWorkshopState::Unreachable;
                s.message = r.status.message;
                // The same message in a row is said once, though the status carries it each time.
                if (r.status.message != lastFailure) said.push_back(r.status.message);
                lastFailure = r.status.message;
                nextTry = now + SyncBackoff(failures);
                break;
            case TServerError::Refused:
            case TServerError::NewerSchema:
            case TServerError::Failed:  // a statement of no visit's (the numbers' reserve)
                refused = true;
                failures = 0;
                s.state = r.status.error == TServerError::NewerSchema ? TWorkshopState::NewerSchema
                                                                      : TWorkshopState::Refused;
                s.message = r.status.message;
                if (r.status.message != lastFailure) said.push_back(r.status.message);
                lastFailure = r.status.message;
                // Nudges do not shorten this wait; a sync by hand or new settings do.
                nextTry = now + sh->pace.refusedRetry;
                break;
        }
        sh->Set(s, said);
    }
}
