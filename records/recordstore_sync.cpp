// The workshop's sync as the file keeps it: what waits for the server, what it committed,
// and the certificate numbers it reserved for this bench.
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "records/schema.h"
#include "records/storeinternal.h"

using namespace storedetail;

namespace {

// An ended visit waits for the server while its rev is above the one the server committed,
// unless the server refused it at this rev (set aside).
constexpr const char* kWaiting = "ended IS NOT NULL AND rev > synced_rev AND rev > refused_rev";
// This is the other half of kWaiting: among ended visits with rev above synced_rev, each meets one
// of the two conditions. With rev 5, synced_rev 3 and refused_rev 5 the visit is set aside; an
// edit that makes rev 6 puts it back among the waiting ones without touching refused_rev.
constexpr const char* kSetAside = "ended IS NOT NULL AND rev > synced_rev AND rev <= refused_rev";

// The one number a count(*) query reads: SQLite's code, SQLITE_ROW when n was read.
int ReadCount(sqlite3* db, const std::string& sql, int& n) {
    TStmt s(db, sql.c_str());
    const int rc = s.Step();
    // n keeps what it held when no row comes, so the caller has to look at the code before using
    // it.
    if (rc == SQLITE_ROW) n = static_cast<int>(s.ColInt(0));
    return rc;
}

}  // namespace

// Works in two passes: the first picks visits by their counts until either limit is met, the
// second loads the picked ones whole. Both limits bound one call, and what is left over still
// meets kWaiting for the next.
TStoreResult<std::vector<TPendingVisit>> TRecordStore::PendingSync(int maxVisits, int maxRecords) {
    return Reading([&] {
        TStoreResult<std::vector<TPendingVisit>> r;
        struct TWaiting {
            TVisitId id;
            std::int64_t rev;
            bool recordsSent;
        };
        std::vector<TWaiting> chosen;
        {
            // Each visit's records counted from its own counts, not from the records.
            TStmt s(db_, (std::string("SELECT id, rev, records_synced, n_readings + "
                                      "n_config_reads + n_config_writes + n_commands + n_errors "
                                      "FROM visits WHERE ") +
                          kWaiting + " ORDER BY id LIMIT ?1")
                             .c_str());
            // SQLite takes a negative LIMIT as no limit and 0 as no rows, so anything below 1
            // becomes 1.
            s.Int(1, std::max(1, maxVisits));
            std::int64_t records = 0;
            int rc;
            while ((rc = s.Step()) == SQLITE_ROW) {
                const bool sent = s.ColInt(2) != 0;
                // A visit whose records were sent before weighs 1 whatever it holds, and so does
                // one without records, so every visit uses up some of the allowance.
                const std::int64_t n = sent ? 1 : std::max<std::int64_t>(1, s.ColInt(3));
                // With maxRecords 1000 and visits of 600, 300 and 200 records, the first two are
                // taken (900) and the third would make 1100. The first visit is exempt: one of
                // 5000 records goes alone, where otherwise it would block the queue for good. A
                // smaller visit further on isn't tried, which keeps the order by id.
                if (!chosen.empty() && records + n > maxRecords) break;
                records += n;
                chosen.push_back({s.ColInt(0), s.ColInt(1), sent});
            }
            // Leaving by the break has SQLITE_ROW in rc and running out of rows has SQLITE_DONE;
            // both are good ends.
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
                r.status = Judge(Fail("read", rc));
                return r;
            }
        }
        // Each visit read as of one moment. An edit that comes after its rev was read is
        // read with it: the server is then told an older rev than it got, and the visit is
        // sent once more, never the other way round.
        for (const TWaiting& w : chosen) {
            TPendingVisit p;
            auto loaded = LoadVisitNow(w.id, &p.ids);
            if (!loaded.Ok()) {
                // A visit that is gone by the time it is loaded has nothing to send and doesn't
                // spoil the batch. Other errors do: the list is emptied, so no partial batch goes
                // out with them.
                if (loaded.status.error == TStoreError::NoSuchVisit) continue;
                r.value.clear();
                r.status = loaded.status;
                return r;
            }
            p.visit = std::move(loaded.value);
            // The rev of the first pass. If it was 4 and an edit makes it 5 before the load,
            // marking 4 as synced leaves 5 > 4 and the visit still waits.
            p.rev = w.rev;
            p.recordsSent = w.recordsSent;
            r.value.push_back(std::move(p));
        }
        r.status = Judge({});
        return r;
    });
}

// Shares kWaiting with PendingSync, so the count and the batches agree on what waits; the batch
// limits play no part here.
TStoreResult<int> TRecordStore::CountPendingSync() {
    return Reading([&] {
        TStoreResult<int> r;
        if (const int rc = ReadCount(
                db_, std::string("SELECT count(*) FROM visits WHERE ") + kWaiting, r.value);
            rc != SQLITE_ROW)
            r.status = Judge(Fail("read", rc));
        return r;
    });
}

namespace {

// Never back, and never past the visit's own rev.
constexpr const char* kMarkSynced =
    "UPDATE visits SET synced_rev = max(synced_rev, min(rev, ?2)), records_synced = 1, "
    "certificate = CASE WHEN ?3 = '' THEN certificate ELSE ?3 END WHERE id = ?1";

}  // namespace

// With rev 7 and synced_rev 5, a mark of 6 gives 6 and the visit still waits, 9 is cut to 7, and 4
// leaves 5. An empty certificate keeps the number held. rev itself isn't raised, or marking would
// make the visit wait again.
TStoreStatus TRecordStore::MarkSynced(TVisitId visit, std::int64_t rev,
                                      const std::string& certificate) {
    return Write([&](TStoreStatus& st) {
        TStmt s(db_, kMarkSynced);
        const int rc = s.Int(1, visit).Int(2, rev).Text(3, certificate).Run();
        // SQLite counts the rows the WHERE matched, even when their values stay the same, so zero
        // means there is no such visit.
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0)
            st = NoVisit(fileName_, "write to", visit);
        return rc;
    });
}

// All marks share one transaction. A visit that doesn't exist is no reason to lose the other
// marks: it is noted, and reported after the write has succeeded.
TStoreStatus TRecordStore::MarkSyncedBatch(const std::vector<TSyncedMark>& marks) {
    if (marks.empty()) return {};
    std::optional<TVisitId> missing;
    TStoreStatus status = Write([&](TStoreStatus&) {
        missing.reset();  // a transaction tried again starts afresh
        for (const TSyncedMark& m : marks) {
            TStmt s(db_, kMarkSynced);
            const int rc = s.Int(1, m.visit).Int(2, m.rev).Text(3, m.certificate).Run();
            if (rc != SQLITE_OK) return rc;
            // Only the first is kept: with marks for 3, 8 and 9 where 8 and 9 don't exist, 3 is
            // marked and the status names 8.
            if (sqlite3_changes(db_) == 0 && !missing) missing = m.visit;
        }
        return SQLITE_OK;
    });
    // A write that failed keeps its own status, which matters more than a missing visit.
    if (status.Ok() && missing) status = Judge(NoVisit(fileName_, "write to", *missing));
    return status;
}

// The refusal holds for the rev the server saw: refused at 4 while an edit made it 5, the visit
// still waits. refused_rev never goes down here or passes rev, and an id without a visit is passed
// over silently.
TStoreStatus TRecordStore::MarkSyncRefused(const std::vector<TSyncRefusal>& refusals) {
    if (refusals.empty()) return {};
    return Write([&](TStoreStatus&) {
        for (const TSyncRefusal& f : refusals) {
            TStmt s(db_,
                    "UPDATE visits SET refused_rev = max(refused_rev, min(rev, ?2)), "
                    "refused_reason = ?3 WHERE id = ?1");
            const int rc = s.Int(1, f.visit).Int(2, f.rev).Text(3, f.reason).Run();
            if (rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    });
}

TStoreResult<std::vector<TRefusedVisit>> TRecordStore::SyncRefused() {
    return Reading([&] {
        TStoreResult<std::vector<TRefusedVisit>> r;
        TStmt s(db_, (std::string("SELECT id, identity, label, started, refused_reason FROM "
                                  "visits WHERE ") +
                      kSetAside + " ORDER BY id")
                         .c_str());
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            TRefusedVisit v;
            v.visit = s.ColInt(0);
            v.identity = s.ColOptText(1);
            v.label = s.ColText(2);
            v.started = static_cast<std::time_t>(s.ColInt(3));
            v.reason = s.ColText(4);
            r.value.push_back(std::move(v));
        }
        // Any code but SQLITE_DONE means the list was cut short, so the status has to be checked
        // before it is taken as complete.
        r.status = Judge(rc == SQLITE_DONE ? TStoreStatus{} : Fail("read", rc));
        return r;
    });
}

// With refused_rev at 0, visits set aside meet kWaiting again and leave SyncRefused's list. The
// old reason stays in its column until another refusal replaces it.
TStoreStatus TRecordStore::RetrySyncRefused() {
    return Write([&](TStoreStatus&) {
        TStmt s(db_, "UPDATE visits SET refused_rev = 0 WHERE refused_rev > 0");
        return s.Run();
    });
}

TStoreStatus TRecordStore::AddCertificateNumbers(const std::vector<std::string>& numbers) {
    return Write([&](TStoreStatus&) {
        for (const std::string& n : numbers) {
            // An empty number is kept out because an empty certificate stands for none given. A
            // number some visit already holds is left out too, and OR IGNORE lets the rest go on
            // when the table's uniqueness rule turns one away.
            TStmt s(db_,
                    "INSERT OR IGNORE INTO certificate_numbers (number) SELECT ?1 WHERE ?1 <> '' "
                    "AND NOT EXISTS (SELECT 1 FROM visits WHERE certificate = ?1)");
            const int rc = s.Text(1, n).Run();
            if (rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    });
}

// The reserved numbers belong to the role they were reserved under, so a change of role empties
// the pool in the same transaction that stores the new one. An empty role changes nothing.
TStoreStatus TRecordStore::SetBenchRole(const std::string& role) {
    if (role.empty()) return {};
    // Read first so that an unchanged role costs no write. A failed read isn't returned: the write
    // below is tried and its status decides.
    auto kept = Reading([&] {
        TStoreResult<std::string> r;
        TStmt s(db_, "SELECT value FROM meta WHERE key = ?1");
        const int rc = s.Text(1, std::string(kBenchRoleKey)).Step();
        if (rc == SQLITE_ROW)
            r.value = s.ColText(0);
        else if (rc != SQLITE_DONE)
            r.status = Judge(Fail("read", rc));
        return r;
    });
    if (kept.Ok() && kept.value == role) return {};
    return Write([&](TStoreStatus&) {
        int rc = SQLITE_OK;
        {
            // Compares with the role stored at this moment, not the one read above. It has to run
            // before the new role is stored, since afterwards the two would be equal and the old
            // numbers would stay. When no role was kept before, the pool is left as it is.
            TStmt s(db_,
                    "DELETE FROM certificate_numbers WHERE EXISTS (SELECT 1 FROM meta WHERE key = "
                    "?1 AND value <> '' AND value <> ?2)");
            rc = s.Text(1, std::string(kBenchRoleKey)).Text(2, role).Run();
        }
        if (rc != SQLITE_OK) return rc;
        TStmt s(db_, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
        return s.Text(1, std::string(kBenchRoleKey)).Text(2, role).Run();
    });
}

// GiveCertificate deletes each number it takes from this table, so the rows are what is still free
// to give.
TStoreResult<int> TRecordStore::CertificateNumbersLeft() {
    return Reading([&] {
        TStoreResult<int> r;
        if (const int rc = ReadCount(db_, "SELECT count(*) FROM certificate_numbers", r.value);
            rc != SQLITE_ROW)
            r.status = Judge(Fail("read", rc));
        return r;
    });
}
