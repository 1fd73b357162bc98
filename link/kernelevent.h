#pragma once
// A flag one thread sets and another waits on, as a kernel object, so that a wait in the
// system (the serial port's poll, an event loop) ends on it: on Linux an eventfd, readable
// while set; on Windows an event. kernelevent_posix.cpp and kernelevent_win.cpp, the build
// picks one. The reader's stop signal (link/stopsignal.h) and the Qt event loop's waker
// (qtloop/) are both one of these.

// The kernel object as the waits take it: a descriptor that becomes readable (-1: none), on
// Windows an event handle that becomes signalled (nullptr: none).
#ifdef _WIN32
using TCancelHandle = void*;
inline constexpr TCancelHandle kNoCancel = nullptr;
#else
using TCancelHandle = int;
inline constexpr TCancelHandle kNoCancel = -1;
#endif

class TKernelEvent {
public:
    enum class TKind {
        // Once set it stays set, whoever waits on it: a stop request.
        Stop,
        // For an event loop to watch: Clear() re-arms it. On Windows the loop's own wait takes
        // the event back as well (an auto-reset event).
        Wake,
    };

    // Without a handle (none could be made) Set() does nothing and Wait() only sleeps.
    explicit TKernelEvent(TKind kind);
    ~TKernelEvent();
    TKernelEvent(const TKernelEvent&) = delete;
    TKernelEvent& operator=(const TKernelEvent&) = delete;

    TCancelHandle Handle() const { return handle_; }
    bool Valid() const { return handle_ != kNoCancel; }
    // One system call, nothing else touched: safe from any thread.
    void Set();
    // Back to not set.
    void Clear();
    // Sleeps ms, or less once set.
    void Wait(int ms) const;

private:
    TCancelHandle handle_ = kNoCancel;
};
