/*
 * Both functions reach the port only through the callables passed in.
 */
#include "link/portcalls.h"

bool WriteWhole(std::size_t count, const TWriteSome& writeSome) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t took = 0;
        if (!writeSome(done, count - done, took)) return false;
        if (took == 0) return true;  // stalled: the reply's time-out tells the operator
        // Capped at what was left, since done past count would wrap count - done: with 2 bytes
        // left, a took of 5 adds 2.
        done += took < count - done ? took : count - done;
    }
    return true;
}

bool RetryAfterAbort(const std::function<bool()>& call, const std::function<bool()>& aborted,
                     const std::function<void()>& clearError) {
    if (call()) return true;
    if (!aborted()) return false;
    clearError();
    return call();
}
