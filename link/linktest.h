#pragma once
// Faults the tests can inject into the reader: while FailReaderPasses is above zero, each
// reader pass takes one and fails with an exception carrying ReaderFaultText. A
// HandOverDelayMs above zero holds the reader that long between storing a chunk and handing
// its text over, the window in which the main thread already sees the bytes.
#include <atomic>

namespace linktest {
extern std::atomic<int> FailReaderPasses;
extern const char* const ReaderFaultText;
extern std::atomic<int> HandOverDelayMs;
// Above zero: the reader is that long in going on after its hand-over was served, as a reader
// the scheduler has not woken yet.
extern std::atomic<int> AfterHandOverDelayMs;
}  // namespace linktest
