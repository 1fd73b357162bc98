#pragma once
// The window's background sync: a thread of its own that syncs the bench's records file to
// the workshop server when nudged (a visit ended or was edited), every few minutes besides
// (visits vorlane-cli recorded into the same file), and after a failure to reach the server
// again with a growing pause (1 s, doubling up to 5 minutes). A server that refused the bench
// (its password, its certificate) is not asked again until the settings change (a new worker)
// or a sync is asked for by hand (SyncNow). The thread sleeps on a condition variable between
// syncs, never spins, and the destructor stops it promptly, cancelling a statement under way.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/settings.h"
#include "workshop/sync.h"

enum class TWorkshopState { Off, UpToDate, Waiting, Syncing, Unreachable, Refused, NewerSchema };

struct TWorkshopStatus {
    TWorkshopState state = TWorkshopState::Off;
    int visitsWaiting = 0;
    std::string message;  // the last failure's, for a tooltip
};

// "Workshop: up to date", "Workshop: 3 visits waiting", "Workshop: syncing",
// "Workshop: server unreachable (3 visits waiting)", "Workshop: refused", ...; empty when off.
std::string WorkshopPanelText(const TWorkshopStatus& s);

// The pause before the next try after `failures` failures in a row to reach the server.
std::chrono::milliseconds SyncBackoff(int failures);

class TSyncWorker {
public:
    // No thread when settings.server is empty (Off). wake: from the worker's thread whenever
    // the status changed or a message waits; it must only post (the window's event loop).
    // options: each sync's batch sizes (the defaults unless a test asks otherwise).
    TSyncWorker(TWorkshopSettings settings, std::string recordsFile, std::function<void()> wake,
                TSyncOptions options = {});
    ~TSyncWorker();
    TSyncWorker(const TSyncWorker&) = delete;
    TSyncWorker& operator=(const TSyncWorker&) = delete;

    void Nudge();    // a visit ended or was edited: sync soon (not before a back-off ends)
    void SyncNow();  // asked for by hand: at once, a refused server asked again too
    TWorkshopStatus Status() const;
    std::vector<std::string> TakeMessages();  // each said once, for the log

    int SyncsDone() const;
    // Waits until pred(Status(), SyncsDone()) holds or the time passes; pred's last result.
    bool WaitFor(const std::function<bool(const TWorkshopStatus&, int syncsDone)>& pred,
                 std::chrono::milliseconds timeout) const;

private:
    void Loop();
    void Set(const TWorkshopStatus& s, const std::string& message);

    TWorkshopSettings settings_;
    std::string recordsFile_;
    std::function<void()> wake_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // for the thread: a nudge, a stop
    mutable std::condition_variable statusChanged_;
    bool stopFlag_ = false;
    bool nudged_ = false;
    bool byHand_ = false;
    int syncs_ = 0;
    TWorkshopStatus status_;
    std::vector<std::string> messages_;
    TSyncOptions options_;
    TWorkshopDb* live_ = nullptr;  // the connection of the sync under way, for a cancel
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
