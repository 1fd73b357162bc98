#pragma once
// The recorder's writer thread. Records are queued in order on the caller's thread, which
// never waits for the file, and written in that order on a thread of this object's own. A
// write that finds the file held by another program (Busy) is tried again after a pause that
// grows to a limit: nothing is lost, nothing overtakes, nothing spins. Stopped, it goes on
// writing what it can and gives up only what a held file keeps from it, and says how much
// that was. Each record carries a sequence number, so the caller can wait for "everything up
// to here is written". No Qt, no SQLite: what a write does is the function given.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "records/records.h"

struct TVisitEnd {
    std::time_t when = 0;
};
struct TIdentityRecord {
    std::string text;
};
struct TLabelRecord {
    std::string label;
};
struct TReadingRecord {
    TReading reading;
    bool testGas = false;
};
// A gas test's begin and end (the same record, its figures set at the end) and a step.
struct TGasTestBegin {
    TGasTestRecord test;
};
struct TGasTestEnd {
    TGasTestRecord test;
};
using TRecordItem =
    std::variant<TVisitStart, TVisitEnd, TIdentityRecord, TLabelRecord, TReadingRecord,
                 TConfigReadRecord, TConfigWriteRecord, TCommandRecord, TErrorRecord,
                 TGasTestBegin, TGasTestStepRecord, TGasTestEnd>;

enum class TWriteOutcome {
    Done,  // written, or settled without writing (a failure reported): the next one
    Busy,  // the file is held: the same record again after a pause
    Off,   // recording is off for good: this record and all later ones are dropped
};

// The writer's pauses between tries of a record the file is held from.
struct TWriterPauses {
    std::chrono::milliseconds first{10};  // after the first Busy of a record
    std::chrono::milliseconds most{250};  // doubled up to this
};

class TRecordWriter {
public:
    // Runs on the writer thread, one record at a time, in order; seq is the record's number.
    using TWrite = std::function<TWriteOutcome(const TRecordItem& item, std::uint64_t seq)>;
    explicit TRecordWriter(TWrite write, TWriterPauses pauses = {});
    ~TRecordWriter();  // Stop(0)
    TRecordWriter(const TRecordWriter&) = delete;
    TRecordWriter& operator=(const TRecordWriter&) = delete;

    // Caller: queues the record and returns its number at once (0 once stopped: not queued).
    std::uint64_t Post(TRecordItem item);
    std::uint64_t Posted() const;
    // Caller: waits up to timeout until every record up to seq is dealt with (written, or
    // settled by the write function). true when they are.
    bool WaitDone(std::uint64_t seq, std::chrono::milliseconds timeout);
    bool Off() const;
    // How many times a record found the file held (what a test waits on).
    std::uint64_t BusyTries() const;

    // Caller: waits up to `wait` for the queue to be written, then stops the thread; a record
    // the file is still held from is given up, with those after it. Returns how many records
    // were given up. Later calls return 0 and Post queues nothing.
    std::size_t Stop(std::chrono::milliseconds wait);

private:
    void Run();

    TWrite write_;
    TWriterPauses pauses_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<std::uint64_t, TRecordItem>> queue_;
    std::uint64_t posted_ = 0;  // the number of the last record queued
    std::uint64_t done_ = 0;    // records up to this number are dealt with
    std::uint64_t busyTries_ = 0;
    bool stopping_ = false;  // write what can be written, then end
    bool stopped_ = false;
    bool off_ = false;
    std::thread thread_;  // last: started once the rest is made
};
