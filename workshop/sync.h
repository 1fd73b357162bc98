#pragma once
// One sync of a bench's records file to the workshop server: the ended visits the server has
// not committed (TRecordStore::PendingSync), oldest first, in batches, each batch ONE
// transaction (INSERT ... ON CONFLICT: a batch sent twice, after a drop between the commit
// and its answer, adds nothing twice; a record's key is its visit's UUID and its row id in
// the bench's file); the bench's file marked (MarkSyncedBatch, one short local transaction)
// only after the commit. Then the bench's reserve of certificate numbers is topped up from
// the server.
//
// A batch the server refuses (a rule of its own, a value it cannot hold: told by SQLSTATE)
// is sent again one visit to a transaction: the visits it takes go, the one it refuses is
// set aside in the bench's file with the server's reason (TRecordStore::MarkSyncRefused),
// not sent again until it is edited or a sync is asked for by hand (retryRefused). A server
// that cannot be reached or is busy ends the sync: what was committed stays committed.
//
// A visit whose records the server has is sent again as its row alone after an edit (its
// readings' test-gas marks with it). A send never overwrites what a newer rev of the visit
// put on the server (two syncers of one file may commit out of order). A certificate number
// once on the server is the visit's; the bench's file takes it.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "records/recordstore.h"
#include "workshop/workshopdb.h"

struct TSyncOptions {
    int batchVisits = 200;
    int batchRecords = 20000;
    int reserveNumbers = 20;                  // certificate numbers a bench keeps in reserve
    const std::atomic<bool>* stop = nullptr;  // polled while connecting and statements wait
    bool retryRefused = false;  // asked for by hand: the visits set aside are sent again too
    TServerLimits limits = DefaultServerLimits();
};

struct TSyncResult {
    TServerStatus status;  // the first failure; what was committed before it stays committed
    int visitsSent = 0;
    long long recordsSent = 0;  // readings, configuration reads and writes, commands, errors
    int visitsWaiting = 0;      // after the sync (from the bench's file)
    int numbersAdded = 0;       // certificate numbers reserved for this bench
    std::string localFailure;   // the records file could not be read or marked: why
    int visitsRefused = 0;      // refused by the server in this sync
    std::vector<TRefusedVisit> setAside;  // every visit set aside after the sync
};

// Syncs recordsFile to the server of conninfo.
TSyncResult SyncRecords(const std::string& conninfo, const std::string& recordsFile,
                        const TSyncOptions& options = {});

// "12 visits sent to the workshop server (3,400 records)", "up to date"; a failure's message.
std::string SyncSummary(const TSyncResult& r);
// A visit set aside, one line: "refused by the workshop server: the visit of GS-200 v2.1
// [SN-4711] of 2026-12-01 09:30: <the server's reason>".
std::string RefusedVisitText(const TRefusedVisit& v);
// 3400 -> "3,400".
std::string GroupedNumber(long long n);
