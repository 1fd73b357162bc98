#pragma once
// What the device session holds: the visit under way and the store it goes into, with the
// policy for a store that fails in one place. The store is opened on the first visit; one
// that cannot be opened is reported once and recording is off from then on (the file left
// as it is), while the program goes on with its log and readings file. A record that cannot
// be written (a full disk, a lock held too long) is reported once for a run of the same
// failure; later records are tried again, so recording resumes by itself once there is room.
// Calls without a visit under way, or with recording off, do nothing. One thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/recordstore.h"

class TVisitRecorder {
public:
    using TReport = std::function<void(const std::string& message)>;
    // fileName empty: recording off (a program run without a log, say).
    TVisitRecorder(std::string fileName, TReport report, TStoreOptions options = {});
    ~TVisitRecorder();
    TVisitRecorder(const TVisitRecorder&) = delete;
    TVisitRecorder& operator=(const TVisitRecorder&) = delete;

    // A device answered: a new visit (a visit still under way ends at start.started first).
    void Begin(const TVisitStart& start);
    // The port closed, the program ends, or another device answered.
    void End(std::time_t when);
    bool InVisit() const { return visit_ != 0 || pending_.has_value(); }
    TVisitId Visit() const { return visit_; }  // 0 without one (or without a store)
    bool Off() const { return off_; }          // the store could not be opened

    void Identity(const std::string& infoText);
    void Reading(const TReading& reading, bool testGas = false);
    void ConfigRead(const TConfigReadRecord& read);
    void ConfigWrite(const TConfigWriteRecord& write);
    void Command(const TCommandRecord& command);
    void Error(const TErrorRecord& error);

    // The store itself, for the history and the notes (null while off or before the first
    // visit).
    TRecordStore* Store() { return store_.get(); }

private:
    bool Ready();
    bool Current();  // a visit in the store to record into, begun now if it has to be
    void Check(const TStoreStatus& status);

    std::string fileName_;
    TReport report_;
    TStoreOptions options_;
    std::unique_ptr<TRecordStore> store_;
    TVisitId visit_ = 0;
    std::optional<TVisitStart> pending_;  // begun, but not yet in the store
    bool off_ = false;
};
