#include "workshop/readsource.h"

#include "workshop/syncworker.h"
#include "workshop/workshopreader.h"

TReadPlan PlanRead(const std::string& server, TReader reader, const TWorkshopStatus* sync) {
    TReadPlan plan;
    plan.reader = reader;
    if (server.empty()) return plan;
    if (sync &&
        (sync->state == TWorkshopState::Unreachable || sync->state == TWorkshopState::Busy ||
         sync->state == TWorkshopState::Refused || sync->state == TWorkshopState::NewerSchema)) {
        // Asked again only once the sync gets through: a server it cannot reach just now is
        // not waited for here too.
        plan.note = FallbackNote(sync->message.empty() ? WorkshopPanelText(*sync) : sync->message);
        return plan;
    }
    plan.server = server;
    return plan;
}

bool FallBack(const TReadPlan& plan, const TServerStatus& failed) {
    return plan.reader == TReader::Window || Temporary(failed.error);
}

std::string FallbackNote(const std::string& why) {
    return "The workshop server could not be read (" + why + "): this bench's records only.";
}

std::unique_ptr<TWorkshopReader> OpenReader(const TReadPlan& plan, TServerStatus& status) {
    // The window's reads connect within a shorter time (unless the connection string names
    // its own connect_timeout); every statement has its limit either way.
    return TWorkshopReader::Open(
        plan.server, status,
        plan.reader == TReader::Window ? WindowReadLimits() : DefaultServerLimits());
}
