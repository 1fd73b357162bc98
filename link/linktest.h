#pragma once
// A fault the tests can inject into the reader: while FailReaderPasses is above zero, each
// reader pass takes one and fails with an exception carrying ReaderFaultText.
#include <atomic>

namespace linktest {
extern std::atomic<int> FailReaderPasses;
extern const char* const ReaderFaultText;
}  // namespace linktest
