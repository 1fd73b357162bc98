#pragma once
// One sync of a bench's records file to the workshop server: the ended visits the server has
// not committed (TRecordStore::PendingSync), oldest first, in batches, each batch ONE
// transaction (INSERT ... ON CONFLICT: a batch sent twice, after a drop between the commit
// and its answer, adds nothing twice; a record's key is its visit's UUID and its row id in
// the bench's file); the bench's file marked (MarkSynced) only after the commit. Then the
// bench's reserve of certificate numbers is topped up from the server's sequence.
//
// A visit whose records the server has is sent again as its row alone after an edit (its
// readings' test-gas marks with it). A certificate number once on the server is the visit's;
// a visit given one on the bench (offline: "bench1-000042") keeps it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "workshop/workshopdb.h"

struct TSyncOptions {
    int batchVisits = 200;
    int batchRecords = 20000;
    int reserveNumbers = 20;                  // certificate numbers a bench keeps in reserve
    const std::atomic<bool>* stop = nullptr;  // polled between batches and while connecting
    // Called with the connection once made (the worker's Cancel), and with none at its end.
    std::function<void(TWorkshopDb*)> connected;
    // Called with the batch's number (from 1) after its statements, before its COMMIT (tests
    // stop the server there).
    std::function<void(int)> beforeCommit;
};

struct TSyncResult {
    TServerStatus status;  // the first failure; what was committed before it stays committed
    int visitsSent = 0;
    long long recordsSent = 0;  // readings, configuration reads and writes, commands, errors
    int visitsWaiting = 0;      // after the sync (from the bench's file)
    int numbersAdded = 0;       // certificate numbers reserved for this bench
    std::string localFailure;   // the records file could not be read or marked: why
};

// Syncs recordsFile to the server of conninfo.
TSyncResult SyncRecords(const std::string& conninfo, const std::string& recordsFile,
                        const TSyncOptions& options = {});

// "12 visits sent to the workshop server (3,400 records)", "up to date"; a failure's message.
std::string SyncSummary(const TSyncResult& r);
// 3400 -> "3,400".
std::string GroupedNumber(long long n);
