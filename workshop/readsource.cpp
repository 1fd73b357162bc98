#include "workshop/readsource.h"

#include "workshop/syncworker.h"
#include "workshop/workshopreader.h"

namespace {

// The window's reads: a connection that gets no answer in this many seconds is given up
// (unless the connection string names its own connect_timeout).
constexpr const char* kWindowConnectTimeout = "3";

std::string WithWindowTimeout(const std::string& conninfo) {
    if (conninfo.find("connect_timeout") != std::string::npos) return conninfo;
    const bool uri =
        conninfo.rfind("postgres://", 0) == 0 || conninfo.rfind("postgresql://", 0) == 0;
    if (!uri) return conninfo + " connect_timeout=" + kWindowConnectTimeout;
    return conninfo + (conninfo.find('?') == std::string::npos ? "?" : "&") +
           "connect_timeout=" + kWindowConnectTimeout;
}

}  // namespace

TReadPlan PlanRead(const std::string& server, TReader reader, const TWorkshopStatus* sync) {
    TReadPlan plan;
    plan.reader = reader;
    if (server.empty()) return plan;
    if (sync && (sync->state == TWorkshopState::Unreachable ||
                 sync->state == TWorkshopState::Refused ||
                 sync->state == TWorkshopState::NewerSchema)) {
        // Asked again only once the sync gets through: a server it cannot reach just now is
        // not waited for here too.
        plan.note = FallbackNote(sync->message.empty() ? WorkshopPanelText(*sync) : sync->message);
        return plan;
    }
    plan.server = server;
    return plan;
}

std::string FallbackNote(const std::string& why) {
    return "The workshop server could not be read (" + why + "): this bench's records only.";
}

std::unique_ptr<TWorkshopReader> OpenReader(const TReadPlan& plan, TServerStatus& status) {
    return TWorkshopReader::Open(
        plan.reader == TReader::Window ? WithWindowTimeout(plan.server) : plan.server, status);
}
