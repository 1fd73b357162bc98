#pragma once
// The reader's gas tests: a visit's tests with their step logs, as the bench's file has them.
#include <string>
#include <vector>

#include "records/records.h"
#include "workshop/workshopdb.h"

// The gas tests of the visit uuid, in the order they began, each with its steps in order.
TServerStatus ReadGasTests(TWorkshopDb& db, const std::string& uuid,
                           std::vector<TGasTestRecord>& out);
