#pragma once
// The sync's gas tests: a visit's tests and their step logs, sent with its other records.
#include <vector>

#include "records/recordstore.h"
#include "workshop/workshopdb.h"

// The gas tests and steps of the batch's visits whose records the server has not got, in
// the transaction under way (ON CONFLICT DO NOTHING: sent twice, added once); sent counts
// the rows.
TServerStatus SendGasTests(TWorkshopDb& db, const std::vector<TPendingVisit>& batch,
                           long long& sent);
