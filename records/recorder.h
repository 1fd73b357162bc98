#pragma once
// What the device session holds: the visit under way and the store it goes into, with the
// policy for a store that fails in one place.
//
// The calls only queue: a writer thread of the recorder's own (records/recordwriter.h) owns
// the connection to the file and writes the records in order, so the caller's thread (the
// window's) never waits for the file. While another program holds the file (vorlane-cli, a
// backup) the records wait in the queue and are written, none lost, none reordered, once it
// is free.
//
// The store is opened on the first visit; one that cannot be opened is reported once and
// recording is off from then on (the file left as it is), while the program goes on with its
// log and readings file. A record that cannot be written (a full disk) is reported once for a
// run of the same failure; later records are tried again, so recording resumes by itself once
// there is room. A file found damaged (or no longer a database) while recording turns
// recording off for the rest of the run, with one message, and is not written again. Calls
// without a visit under way, or with recording off, do nothing.
//
// Messages reach the report function on the caller's thread only: from the calls themselves,
// from Poll(), Flush() and Finish(). The wake function (any thread) says that a message waits,
// so that the caller can Poll soon. Used from one thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/recordstore.h"
#include "records/recordwriter.h"

struct TRecorderTimes {
    // How long one write waits inside SQLite for another program's lock before the writer
    // pauses and tries it again.
    std::chrono::milliseconds attempt{100};
    // How long the end of the run waits for a held file before giving up its records.
    std::chrono::milliseconds finish{3000};
};

class TVisitRecorder {
public:
    using TReport = std::function<void(const std::string& message)>;
    using TWake = std::function<void()>;
    // fileName empty: recording off (a program run without a log, say).
    TVisitRecorder(std::string fileName, TReport report, TWake wake = {},
                   TRecorderTimes times = {});
    ~TVisitRecorder();  // Finish(times.finish)
    TVisitRecorder(const TVisitRecorder&) = delete;
    TVisitRecorder& operator=(const TVisitRecorder&) = delete;

    // A device answered: a new visit (a visit still under way ends at start.started first).
    void Begin(const TVisitStart& start);
    // The port closed, the program ends, or another device answered.
    void End(std::time_t when);
    bool InVisit() const { return inVisit_; }
    // The visit under way as it is in the file: 0 without one, or while its start is still
    // queued (Flush first to wait for it).
    TVisitId Visit() const;
    // Recording is off: no file name, the store could not be opened, or the file is damaged.
    bool Off() const;
    // How many times the writer found the file held by another program so far.
    std::uint64_t BusyTries() const;
    const std::string& FileName() const { return fileName_; }

    void Identity(const std::string& infoText);
    // The device's serial number, typed by the technician: the visit under way gets it as
    // its label (nothing without one).
    void SetLabel(std::string label);
    void Reading(const TReading& reading, bool testGas = false);
    void ConfigRead(const TConfigReadRecord& read);
    void ConfigWrite(const TConfigWriteRecord& write);
    void Command(const TCommandRecord& command);
    void Error(const TErrorRecord& error);
    // A gas test on the visit's device: begun in the visit under way (nothing without one),
    // its steps and its end recorded into that test even when the visit has ended meanwhile
    // (the line went down mid-test, which ends the visit before the test can say so).
    void GasTestBegan(const TGasTestRecord& test);
    void GasTestStep(const TGasTestStepRecord& step);
    void GasTestEnded(const TGasTestRecord& test);
    bool InGasTest() const { return inGasTest_; }
    // The visit the last gas test was begun in, once it is in the file (Flush first to wait
    // for it); 0 before. Kept after that visit ends.
    TVisitId GasTestVisit() const;

    // Delivers the messages waiting for the report function; how many.
    int Poll();
    // Waits up to timeout until everything queued so far is written (or settled), then
    // delivers the messages. true when it is: the file then holds the visit under way as far
    // as it went, for a reader's own connection.
    bool Flush(std::chrono::milliseconds timeout);
    // The end of the run: waits up to `wait` for a held file, then stops the writer and says
    // how many records could not be written. Later calls do nothing; nothing is recorded
    // after it.
    void Finish(std::chrono::milliseconds wait);

private:
    // The caller's side.
    void Post(TRecordItem item);
    // The writer thread's side.
    TWriteOutcome Write(const TRecordItem& item, std::uint64_t seq);
    TWriteOutcome Current();  // a visit in the store to record into, begun now if it has to be
    TWriteOutcome Settle(const TStoreStatus& status);
    void Say(const std::string& message);

    std::string fileName_;
    TReport report_;
    TWake wake_;
    TRecorderTimes times_;

    // The caller's thread only.
    bool inVisit_ = false;
    std::uint64_t beginSeq_ = 0;  // the record that began the visit under way
    bool finished_ = false;
    bool inGasTest_ = false;

    // Both sides, under m_.
    mutable std::mutex m_;
    std::vector<std::string> messages_;  // for the caller's thread
    std::uint64_t writtenBegin_ = 0;     // the begin record whose visit is in the file...
    TVisitId writtenVisit_ = 0;          // ...and its id
    TVisitId gasTestVisit_ = 0;          // the visit the last gas test was begun in

    // The writer thread only.
    std::unique_ptr<TRecordStore> store_;
    TVisitId visit_ = 0;
    std::optional<TVisitStart> pending_;  // begun, but not yet in the store
    std::uint64_t pendingSeq_ = 0;
    std::int64_t gasTest_ = 0;  // the gas test under way in the file; 0: none

    std::unique_ptr<TRecordWriter> writer_;  // last: its thread goes first
};
