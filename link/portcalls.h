#pragma once
// How the Win32 form of the serial port treats what the driver answers its calls, kept pure
// so that the rules are tested on both systems: Wine can make neither a driver that aborts a
// call after a line error nor a write that stalls.
#include <cstddef>
#include <functional>

// One write call: false when it failed, otherwise how many of `left` bytes from `offset` it
// took.
using TWriteSome = std::function<bool(std::size_t offset, std::size_t left, std::size_t& took)>;

// Writes count bytes through writeSome, going on after a partial count. A call that takes
// nothing (the driver's write time-out passed) ends the write without an error: the frame
// did not all go out, and the exchange's own reply time-out reports that ("Receive error!"
// and the beep), as a device that does not answer; it is no error box. False only when a
// call failed.
bool WriteWhole(std::size_t count, const TWriteSome& writeSome);

// Runs call once more when it failed because the driver aborted it (aborted() tells, from the
// call's own error). With the abort-on-error flag on, one framing or overrun error on a live
// line makes the next call fail so until the error is cleared (clearError): that is no line
// gone. A second failure stands.
bool RetryAfterAbort(const std::function<bool()>& call, const std::function<bool()>& aborted,
                     const std::function<void()>& clearError);
