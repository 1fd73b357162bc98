#pragma once
// The window's background sync: a thread of its own that syncs the bench's records file to
// the workshop server when nudged (a visit ended or was edited), every few minutes besides
// (visits vorlane-cli recorded into the same file), and after a failure to reach the server
// (unreachable, or busy: too many connections, starting up, a time limit) again with a
// growing pause (1 s, doubling up to 5 minutes). A server that refused the bench (its
// password, its certificate, no or an older schema) is asked again when the settings change
// (SetSettings), when a sync is asked for by hand (SyncNow) and rarely besides (every hour).
// A visit the server refused is set aside (SyncRecords) and said once in the messages.
//
// The thread sleeps on a condition variable between syncs, never spins. The destructor never
// blocks for long, whatever the server, the network or the records file do: it tells the
// thread to stop (a statement under way is given up within a moment, its connection closed)
// and waits a short while for it; a thread still busy then (a name lookup, a records file
// held by another program) is left to end by itself, touching nothing of the worker's owner:
// what it uses it shares with the worker, and its wake is taken from it first.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/settings.h"
#include "workshop/sync.h"

enum class TWorkshopState {
    Off,
    UpToDate,
    Waiting,
    Syncing,
    Unreachable,
    Busy,
    Refused,
    NewerSchema
};

struct TWorkshopStatus {
    TWorkshopState state = TWorkshopState::Off;
    int visitsWaiting = 0;
    std::string message;     // the last failure's, for a tooltip
    int visitsRefused = 0;   // set aside: the server refused them
};

// "Workshop: up to date", "Workshop: 3 visits waiting", "Workshop: syncing",
// "Workshop: server unreachable (3 visits waiting)", "Workshop: server busy", "Workshop:
// refused by the server", ...; "(1 visit refused by the server)" after it when one is set
// aside; empty when off.
std::string WorkshopPanelText(const TWorkshopStatus& s);

// The pause before the next try after `failures` failures in a row to reach the server.
std::chrono::milliseconds SyncBackoff(int failures);

// How often the worker looks by itself, and how long its destructor waits for its thread.
struct TSyncPace {
    std::chrono::milliseconds idleLook = std::chrono::minutes(5);
    std::chrono::milliseconds refusedRetry = std::chrono::hours(1);
    std::chrono::milliseconds closeWait = std::chrono::milliseconds(500);
};

class TSyncWorker {
public:
    // No thread when settings.server is empty (Off). wake: from the worker's thread whenever
    // the status changed or a message waits; it must only post (the window's event loop),
    // and is never called once the destructor has begun. options: each sync's batch sizes
    // and limits (the defaults unless a test asks otherwise).
    TSyncWorker(TWorkshopSettings settings, std::string recordsFile, std::function<void()> wake,
                TSyncOptions options = {}, TSyncPace pace = {});
    ~TSyncWorker();
    TSyncWorker(const TSyncWorker&) = delete;
    TSyncWorker& operator=(const TSyncWorker&) = delete;

    void Nudge();    // a visit ended or was edited: sync soon (not before a back-off ends)
    void SyncNow();  // asked for by hand: at once, a refused server and refused visits too
    // The settings changed: a refused server is asked again with them at once.
    void SetSettings(const TWorkshopSettings& settings);
    const std::string& Server() const { return server_; }
    TWorkshopStatus Status() const;
    std::vector<std::string> TakeMessages();  // each said once, for the log

    int SyncsDone() const;
    // Waits until pred(Status(), SyncsDone()) holds or the time passes; pred's last result.
    bool WaitFor(const std::function<bool(const TWorkshopStatus&, int syncsDone)>& pred,
                 std::chrono::milliseconds timeout) const;

private:
    struct TShared;
    static void Loop(const std::shared_ptr<TShared>& shared);

    std::string server_;  // as last given (the window compares its settings with it)
    std::shared_ptr<TShared> shared_;
    std::thread thread_;
};
