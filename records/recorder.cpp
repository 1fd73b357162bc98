/*
 * Turns the session's calls into queued records on the caller's thread and writes them to the
 * store on the writer's thread. Each call posts an item, which comes back to Write() with its
 * sequence number; Current() sees to an open store and a begun visit, and Settle() turns the
 * store's answer into Done, Busy or Off for the writer. Messages and the ids of what has been
 * written travel back under m_, to be fetched by Poll(), Visit() and GasTestVisit(). The store and
 * the visit's state in it are used without a lock, so they belong to the writer's thread until
 * Finish() has stopped it.
 */
#include "records/recorder.h"

#include <type_traits>

TVisitRecorder::TVisitRecorder(std::string fileName, TReport report, TWake wake,
                               TRecorderTimes times)
    : fileName_(std::move(fileName)),
      report_(std::move(report)),
      wake_(std::move(wake)),
      times_(times) {
    // The members Write() uses are initialised before this body runs, so the callback finds them
    // ready. With an empty name writer_ stays null, which Off() takes as recording off.
    if (!fileName_.empty())
        writer_ = std::make_unique<TRecordWriter>(
            [this](const TRecordItem& item, std::uint64_t seq) { return Write(item, seq); });
}

TVisitRecorder::~TVisitRecorder() { Finish(times_.finish); }

// ---- The caller's side ----

bool TVisitRecorder::Off() const { return !writer_ || finished_ || writer_->Off(); }

std::uint64_t TVisitRecorder::BusyTries() const { return writer_ ? writer_->BusyTries() : 0; }

TVisitId TVisitRecorder::Visit() const {
    // The sequence numbers tell an older visit from this one: with visit A begun by record 1 and
    // in the file, and B begun by record 9 still queued, 1 differs from 9 and the answer is 0, not
    // A's id.
    if (!inVisit_ || !beginSeq_) return 0;
    std::lock_guard lock(m_);
    return writtenBegin_ == beginSeq_ ? writtenVisit_ : 0;
}

void TVisitRecorder::Post(TRecordItem item) {
    // Polled before the tests, so that a message already waiting is reported even when this record
    // is then dropped, and a report function that ends the visit is taken into account.
    Poll();
    if (!inVisit_ || Off()) return;
    writer_->Post(std::move(item));
}

void TVisitRecorder::Begin(const TVisitStart& start) {
    // The old visit's end is queued ahead of the new start; Write() relies on that order, since a
    // start makes it forget the visit it had.
    if (inVisit_) End(start.started);
    Poll();
    inVisit_ = true;
    beginSeq_ = Off() ? 0 : writer_->Post(start);
}

void TVisitRecorder::End(std::time_t when) {
    // Posted while inVisit_ is still set, as Post() drops items without a visit.
    Post(TVisitEnd{when});
    inVisit_ = false;
    beginSeq_ = 0;
}

void TVisitRecorder::Identity(const std::string& infoText) { Post(TIdentityRecord{infoText}); }
void TVisitRecorder::SetLabel(std::string label) { Post(TLabelRecord{std::move(label)}); }
void TVisitRecorder::Reading(const TReading& reading, bool testGas) {
    Post(TReadingRecord{reading, testGas});
}
void TVisitRecorder::ConfigRead(const TConfigReadRecord& read) { Post(read); }
void TVisitRecorder::ConfigWrite(const TConfigWriteRecord& write) { Post(write); }
void TVisitRecorder::Command(const TCommandRecord& command) { Post(command); }
void TVisitRecorder::Error(const TErrorRecord& error) { Post(error); }

TVisitId TVisitRecorder::GasTestVisit() const {
    std::lock_guard lock(m_);
    return gasTestVisit_;
}

void TVisitRecorder::GasTestBegan(const TGasTestRecord& test) {
    // Cleared first, so that a test that cannot be begun does not leave an earlier test's flag set
    // and let its steps through. The flag is set again only when the begin record got a sequence
    // number other than 0.
    inGasTest_ = false;
    Poll();
    if (!inVisit_ || Off()) return;
    inGasTest_ = writer_->Post(TGasTestBegin{test}) != 0;
}

void TVisitRecorder::GasTestStep(const TGasTestStepRecord& step) {
    Poll();
    if (inGasTest_ && !Off()) writer_->Post(step);
}

void TVisitRecorder::GasTestEnded(const TGasTestRecord& test) {
    Poll();
    if (inGasTest_ && !Off()) writer_->Post(TGasTestEnd{test});
    inGasTest_ = false;
}

int TVisitRecorder::Poll() {
    std::vector<std::string> messages;
    {
        std::lock_guard lock(m_);
        messages.swap(messages_);
    }
    // Outside the lock: the report function may do anything, the writer goes on.
    if (report_)
        for (const std::string& m : messages) report_(m);
    // Counts the messages taken from the queue, also when there is no report function to hand them
    // to.
    return static_cast<int>(messages.size());
}

bool TVisitRecorder::Flush(std::chrono::milliseconds timeout) {
    const bool done = !writer_ || writer_->WaitDone(writer_->Posted(), timeout);
    Poll();
    return done;
}

void TVisitRecorder::Finish(std::chrono::milliseconds wait) {
    if (finished_) return;
    // Set before the closing Poll(), so a report function that calls back in finds recording off,
    // and the destructor's call after an explicit Finish() returns at once.
    finished_ = true;
    if (writer_) {
        const std::size_t left = writer_->Stop(wait);
        if (left > 0)
            Say(std::to_string(left) + (left == 1 ? " service record" : " service records") +
                " could not be written to " + fileName_ + ": another program holds it");
        store_.reset();  // the writer has ended: closed here
    }
    Poll();
}

// ---- The writer thread's side ----

void TVisitRecorder::Say(const std::string& message) {
    {
        std::lock_guard lock(m_);
        messages_.push_back(message);
    }
    // Called with the lock released, because waking the caller can lead straight to a Poll(),
    // which takes m_.
    if (wake_) wake_();
}

// Done means the writer may go on to the next record, whether this one was stored or lost; only
// Busy keeps it for another try.
TWriteOutcome TVisitRecorder::Settle(const TStoreStatus& status) {
    switch (status.error) {
        case TStoreError::None: return TWriteOutcome::Done;
        case TStoreError::Busy: return TWriteOutcome::Busy;  // the same record again
        case TStoreError::Damaged:
        case TStoreError::NotADatabase:
            // A file that opened as ours and now answers as damaged: never written again.
            Say(status.error == TStoreError::Damaged
                    ? status.message
                    : status.message + "; no service records are kept");
            store_.reset();
            return TWriteOutcome::Off;
        default:
            // Lost, said once for a run of the same failure; the next record is tried.
            if (!status.repeated) Say(status.message);
            return TWriteOutcome::Done;
    }
}

TWriteOutcome TVisitRecorder::Current() {
    // Nothing to do when the visit is already in the file, or when no start is waiting. In the
    // second case visit_ stays 0 and the caller has to check it.
    if (visit_ || !pending_) return TWriteOutcome::Done;
    if (!store_) {
        TStoreStatus st;
        // Each attempt waits only a short time for a lock: the writer pauses between them
        // and can be stopped.
        store_ = TRecordStore::Open(
            fileName_, st, {TStoreAccess::Record, static_cast<int>(times_.attempt.count())});
        if (!store_) {
            if (st.error == TStoreError::Busy) return TWriteOutcome::Busy;
            Say(st.error == TStoreError::Damaged ? st.message
                                                 : st.message + "; no service records are kept");
            return TWriteOutcome::Off;
        }
    }
    // A visit whose start could not be written (a full disk) is begun with its next record
    // that can be: its records from then on are kept.
    const auto begun = store_->BeginVisit(*pending_);
    const TWriteOutcome outcome = Settle(begun.status);
    if (begun.Ok()) {
        visit_ = begun.value;
        pending_.reset();
        std::lock_guard lock(m_);
        // The start's own number, not that of the record being written: if start 5 fails on a full
        // disk and reading 6 begins the visit, 5 is published, which is what Visit() compares with
        // beginSeq_. Both values change under one lock, so a reader never pairs a new number with
        // an old id.
        writtenBegin_ = pendingSeq_;
        writtenVisit_ = visit_;
    }
    return outcome;
}

TWriteOutcome TVisitRecorder::Write(const TRecordItem& item, std::uint64_t seq) {
    if (const auto* start = std::get_if<TVisitStart>(&item)) {
        // The caller ended the visit before (a TVisitEnd came first).
        visit_ = 0;
        // Kept until BeginVisit succeeds, so a later record of the visit can still begin it. A
        // retry after Busy simply sets the same start again.
        pending_ = *start;
        pendingSeq_ = seq;
        return Current();
    }
    if (const auto* end = std::get_if<TVisitEnd>(&item)) {
        // A visit that never got into the file is dropped here, not begun just to be ended.
        if (!visit_) {
            pending_.reset();
            return TWriteOutcome::Done;
        }
        const TWriteOutcome outcome = Settle(store_->EndVisit(visit_, end->when));
        // On Busy the same end comes again and needs the id; after any other outcome the visit is
        // over, even if its end was lost.
        if (outcome != TWriteOutcome::Busy) visit_ = 0;
        return outcome;
    }
    // A gas test's steps and end go to the test, whether or not its visit is still under way.
    if (const auto* step = std::get_if<TGasTestStepRecord>(&item))
        return gasTest_ && store_ ? Settle(store_->AddGasTestStep(gasTest_, *step))
                                  : TWriteOutcome::Done;
    if (const auto* end = std::get_if<TGasTestEnd>(&item)) {
        if (!gasTest_ || !store_) return TWriteOutcome::Done;
        const TWriteOutcome outcome = Settle(store_->EndGasTest(gasTest_, end->test));
        // As with a visit's end, the id is kept only for a retry.
        if (outcome != TWriteOutcome::Busy) gasTest_ = 0;
        return outcome;
    }
    const TWriteOutcome begun = Current();
    if (begun != TWriteOutcome::Done) return begun;
    if (!visit_) return TWriteOutcome::Done;  // its visit's start could not be written
    // Each record type is compiled with its own branch alone, as their members differ. A type
    // added to TRecordItem without a branch here still compiles, but falls to the last one and is
    // not stored.
    return Settle(std::visit(
        [&](const auto& r) -> TStoreStatus {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, TIdentityRecord>)
                return store_->SetIdentity(visit_, r.text);
            else if constexpr (std::is_same_v<T, TLabelRecord>)
                return store_->SetLabel(visit_, r.label);
            else if constexpr (std::is_same_v<T, TReadingRecord>)
                return store_->AddReading(visit_, r.reading, r.testGas);
            else if constexpr (std::is_same_v<T, TConfigReadRecord>)
                return store_->AddConfigRead(visit_, r);
            else if constexpr (std::is_same_v<T, TConfigWriteRecord>)
                return store_->AddConfigWrite(visit_, r);
            else if constexpr (std::is_same_v<T, TCommandRecord>)
                return store_->AddCommand(visit_, r);
            else if constexpr (std::is_same_v<T, TErrorRecord>)
                return store_->AddError(visit_, r);
            else if constexpr (std::is_same_v<T, TGasTestBegin>) {
                const auto test = store_->BeginGasTest(visit_, r.test);
                gasTest_ = test.value;
                if (test.Ok()) {
                    std::lock_guard lock(m_);
                    gasTestVisit_ = visit_;
                }
                return test.status;
            }
            else
                return {};  // a start or an end: dealt with above
        },
        item));
}
