#pragma once
// The whole workshop's visits, read from the server: every bench's, each naming its bench.
// The same filter as the local history (a device's text or label, a start), a visit loaded
// whole by its UUID (so a report can be made of any bench's visit), and the devices' facts
// for what is due.
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/due.h"
#include "records/records.h"
#include "workshop/workshopdb.h"

// Where a page of the visits ends, in their order (newest first): the next page starts after
// it.
struct TVisitKey {
    std::time_t started = 0;
    std::string bench;
    long long localId = 0;
};

struct TVisitPage {
    std::vector<TVisitSummary> visits;
    std::optional<TVisitKey> next;  // after the last of them; none: nothing more
};

class TWorkshopReader {
public:
    // Connected within the limits and the schema checked, or none with the status saying why.
    static std::unique_ptr<TWorkshopReader> Open(
        const std::string& conninfo, TServerStatus& status,
        const TServerLimits& limits = DefaultServerLimits());

    // Newest first; TVisitSummary::id is the visit's row id in its bench's file, uuid and
    // bench say which visit it is.
    TServerResult<std::vector<TVisitSummary>> ListVisits(const TVisitFilter& filter = {});
    // The same list a page at a time: at most pageSize (at least 1) visits after `after`
    // (none: from the newest). Each page is one short statement, read along the server's
    // index of the visits' order, however many visits there are.
    TServerResult<TVisitPage> ListVisitsPage(const TVisitFilter& filter,
                                             const std::optional<TVisitKey>& after, int pageSize);
    // NoSuchVisit is Failed with "no visit ..." in the message.
    TServerResult<TVisit> LoadVisit(const std::string& uuid);

    // One entry per device as TRecordStore::DeviceFacts sums up the bench's: a device by its
    // serial (the visit's label, spaces and tabs at its ends left out), visits without one a
    // device per identity; every bench's visits.
    TServerResult<std::vector<TDeviceFacts>> DeviceFacts();

private:
    TServerResult<std::vector<TVisitSummary>> List(const TVisitFilter& filter,
                                                   const std::optional<TVisitKey>& after,
                                                   long long limit, std::optional<TVisitKey>* last);
    explicit TWorkshopReader(std::unique_ptr<TWorkshopDb> db) : db_(std::move(db)) {}
    std::unique_ptr<TWorkshopDb> db_;
};
