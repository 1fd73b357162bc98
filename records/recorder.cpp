#include "records/recorder.h"

TVisitRecorder::TVisitRecorder(std::string fileName, TReport report, TStoreOptions options)
    : fileName_(std::move(fileName)), report_(std::move(report)), options_(options) {
    options_.access = TStoreAccess::Record;
    off_ = fileName_.empty();
}

TVisitRecorder::~TVisitRecorder() = default;

bool TVisitRecorder::Ready() {
    if (off_) return false;
    if (store_) return true;
    TStoreStatus st;
    store_ = TRecordStore::Open(fileName_, st, options_);
    if (!store_) {
        off_ = true;
        if (report_) report_(st.message + "; no service records are kept");
    }
    return !off_;
}

void TVisitRecorder::Check(const TStoreStatus& status) {
    if (!status.Ok() && !status.repeated && report_) report_(status.message);
}

void TVisitRecorder::Begin(const TVisitStart& start) {
    if (visit_ || pending_) End(start.started);
    pending_ = start;
    Current();
}

bool TVisitRecorder::Current() {
    if (visit_) return true;
    if (!pending_ || !Ready()) return false;
    // A visit whose start could not be written (a full disk) is begun with its next record
    // that can be: its records from then on are kept.
    const auto begun = store_->BeginVisit(*pending_);
    Check(begun.status);
    visit_ = begun.value;
    if (visit_) pending_.reset();
    return visit_ != 0;
}

void TVisitRecorder::End(std::time_t when) {
    pending_.reset();
    if (!visit_ || !store_) return;
    Check(store_->EndVisit(visit_, when));
    visit_ = 0;
}

void TVisitRecorder::Identity(const std::string& infoText) {
    if (Current()) Check(store_->SetIdentity(visit_, infoText));
}
void TVisitRecorder::Reading(const TReading& reading, bool testGas) {
    if (Current()) Check(store_->AddReading(visit_, reading, testGas));
}
void TVisitRecorder::ConfigRead(const TConfigReadRecord& read) {
    if (Current()) Check(store_->AddConfigRead(visit_, read));
}
void TVisitRecorder::ConfigWrite(const TConfigWriteRecord& write) {
    if (Current()) Check(store_->AddConfigWrite(visit_, write));
}
void TVisitRecorder::Command(const TCommandRecord& command) {
    if (Current()) Check(store_->AddCommand(visit_, command));
}
void TVisitRecorder::Error(const TErrorRecord& error) {
    if (Current()) Check(store_->AddError(visit_, error));
}
