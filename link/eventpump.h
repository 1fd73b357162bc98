#pragma once
// What the link needs of the thread it runs on: to run that thread's pending events while a
// command waits (the window stays alive: menu commands, timer ticks, the reader's
// hand-overs), and to be called back on that thread soon after the reader hands something
// over. The window fills it with Qt's event loop (qtloop/), vorlane-cli and the core's tests
// with TPlainEventPump below, which needs nothing but the standard library.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Made by a pump for one callback. Wake() may be called from any thread, any number of
// times: the callback then runs once, soon, on the pump's thread. Destroyed on that thread,
// it runs no more.
class TWaker {
public:
    virtual ~TWaker() = default;
    virtual void Wake() = 0;
};

class TEventPump {
public:
    virtual ~TEventPump() = default;
    // Runs what is pending for this thread, without blocking.
    virtual void ProcessEvents() = 0;
    virtual std::unique_ptr<TWaker> MakeWaker(std::function<void()> onWake) = 0;
};

// A pump with no event loop of its own: the wakes' callbacks run in ProcessEvents and
// WaitEvents, on the thread that calls them.
class TPlainEventPump : public TEventPump {
public:
    TPlainEventPump() = default;
    TPlainEventPump(const TPlainEventPump&) = delete;
    TPlainEventPump& operator=(const TPlainEventPump&) = delete;

    void ProcessEvents() override;
    std::unique_ptr<TWaker> MakeWaker(std::function<void()> onWake) override;
    // Sleeps until a wake comes or timeout passes, then runs what is due.
    void WaitEvents(std::chrono::milliseconds timeout);

private:
    class TPlainWaker;
    void Remove(TPlainWaker* w);
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<TPlainWaker*> wakers_;
    bool anyDue_ = false;
};
