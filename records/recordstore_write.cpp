// The store's writes: each record, the visit's end and what the technician adds, one
// IMMEDIATE transaction each.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "records/schema.h"
#include "records/storeinternal.h"
#include "records/storesys.h"

using namespace storedetail;

namespace {

// Rounds where a cast would cut: 4.35 * 100 comes out just under 435 in a double, and a cast would
// store 434.
std::int64_t Centi(double v) { return std::llround(v * 100.0); }
// Tenths, with halves going away from zero: 12.25 becomes 123 and -12.25 becomes -123.
std::int64_t Deci(double v) { return std::llround(v * 10.0); }

// The visit's counts go up with each record, in the record's own transaction, so the history
// lists what was done without counting a million readings. No row: there is no such visit.
int CountRecord(sqlite3* db, const char* column, TVisitId visit, unsigned kindBit,
                TStoreStatus& status, const std::string& fileName) {
    // A column name can't be bound as a parameter, so it is joined into the text; the callers pass
    // fixed names from the code. A kindBit of 0 leaves command_kinds as it was.
    const std::string sql = std::string("UPDATE visits SET ") + column + " = " + column +
                            " + 1, command_kinds = command_kinds | ?2 WHERE id = ?1";
    TStmt s(db, sql.c_str());
    const int rc = s.Int(1, visit).Int(2, kindBit).Run();
    // A missing visit comes back as SQLITE_OK with status set, so callers have to test both before
    // they insert the record.
    if (rc == SQLITE_OK && sqlite3_changes(db) == 0) {
        status.error = TStoreError::NoSuchVisit;
        status.message = StoreMessage(fileName, "write to", status.error,
                                      "there is no visit " + std::to_string(visit));
    }
    return rc;
}

// The next number in the order of the visit's configuration reads and writes (visit ?1): the
// time has whole seconds, and a read back in the second of its write must still come after it.
// Taken inside the record's IMMEDIATE transaction, so two programs recording into the file
// never take the same one.
constexpr const char* kNextConfigSeq =
    "(SELECT coalesce(max(s), 0) + 1 FROM (SELECT max(seq) AS s FROM config_reads WHERE "
    "visit = ?1 UNION ALL SELECT max(seq) FROM config_writes WHERE visit = ?1))";

// The visit's certificate number, given inside the transaction of the verdict that needs it
// (so two programs on one file never give the same): none when it has one or no verdict. The
// smallest number the server reserved for the bench, else the next of the file's own
// sequence with the bench's server role before it (the server takes no other), or the
// visit's bench while the server was never reached. A number a visit holds already (the
// server gave it) is passed over.
int GiveCertificate(sqlite3* db, TVisitId visit) {
    std::string bench;
    {
        // One query settles both whether a number is due and what goes before it. It reads the
        // stored verdict, so the verdict has to be written first. A visit that has a number gives
        // no row, so later edits never change it here.
        TStmt s(db,
                "SELECT coalesce((SELECT value FROM meta WHERE key = ?2 AND value <> ''), bench) "
                "FROM visits WHERE id = ?1 AND certificate = '' AND verdict <> 0");
        const int rc = s.Int(1, visit).Text(2, std::string(kBenchRoleKey)).Step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_OK : rc;
        bench = s.ColText(0);
    }
    // Finding no row is a good answer, so both ends become SQLITE_OK in rc. A failed query also
    // returns false, which is why rc is tested after each use before going on.
    auto taken = [db](const std::string& number, int& rc) {
        TStmt s(db, "SELECT 1 FROM visits WHERE certificate = ?1");
        rc = s.Text(1, number).Step();
        const bool found = rc == SQLITE_ROW;
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
        return found;
    };
    std::string number;
    int rc = SQLITE_OK;
    while (number.empty()) {
        // Length comes first so that numbers without leading zeros sort by size: B-9 before B-10,
        // where plain text order would put B-10 first.
        TStmt s(db,
                "SELECT number FROM certificate_numbers ORDER BY length(number), number LIMIT 1");
        rc = s.Step();
        // The pool is empty, so the file's own sequence below takes over.
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return rc;
        const std::string reserved = s.ColText(0);
        // The number leaves the pool whether it is used or turns out to be taken. If a taken one
        // stayed, the next round would pick it again and the loop would never end.
        TStmt del(db, "DELETE FROM certificate_numbers WHERE number = ?1");
        if ((rc = del.Text(1, reserved).Run()) != SQLITE_OK) return rc;
        if (!taken(reserved, rc)) number = reserved;
        if (rc != SQLITE_OK) return rc;
    }
    // Runs only when the pool gave nothing. Each round moves the sequence on by one, so a
    // candidate that is taken leads to the next number.
    while (number.empty()) {
        std::int64_t seq = 0;
        {
            // The step is part of the caller's transaction, so it is kept or undone together with
            // the verdict and the certificate.
            TStmt s(db, "UPDATE meta SET value = value + 1 WHERE key = ?1");
            if ((rc = s.Text(1, std::string(kCertificateSequenceKey)).Run()) != SQLITE_OK)
                return rc;
        }
        {
            TStmt s(db, "SELECT value FROM meta WHERE key = ?1");
            rc = s.Text(1, std::string(kCertificateSequenceKey)).Step();
            // An UPDATE that matches no row is no error, so a missing sequence row shows up only
            // here. It is reported as corruption, because without it no number could be made.
            if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
            seq = s.ColInt(0);
        }
        char digits[32];
        // At least six digits: bench B2 with sequence 42 gives B2-000042, and 1234567 is written
        // whole. The buffer has room for any 64-bit value.
        std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(seq));
        const std::string candidate = (bench.empty() ? std::string("bench") : bench) + "-" + digits;
        if (!taken(candidate, rc)) number = candidate;
        if (rc != SQLITE_OK) return rc;
    }
    TStmt s(db, "UPDATE visits SET certificate = ?2 WHERE id = ?1");
    return s.Int(1, visit).Text(2, number).Run();
}

}  // namespace

TStoreResult<TVisitId> TRecordStore::BeginVisit(const TVisitStart& start) {
    TStoreResult<TVisitId> r;
    r.status = Write([&](TStoreStatus&) {
        TStmt s(db_, (std::string("INSERT INTO visits (identity, port, baud, bench, "
                                  "program_version, started, label, interval_days, owner, "
                                  "uuid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ") +
                      kNewUuidSql + ")")
                         .c_str());
        const int rc = s.Text(1, start.identity)
                           .Text(2, start.port)
                           .Int(3, start.baud)
                           .Text(4, start.bench)
                           .Text(5, start.programVersion)
                           .Int(6, start.started)
                           .Text(7, start.label)
                           .Int(8, std::max(0, start.intervalDays))
                           .Text(9, ThisProcessOwner())  // asked anew: a fork is another
                           .Run();
        // The id belongs to the connection's latest insert, so it is taken here, before anything
        // else can insert.
        if (rc == SQLITE_OK) r.value = sqlite3_last_insert_rowid(db_);
        return rc;
    });
    // The id may have been set before the write as a whole failed, so it is cleared and a failed
    // start never hands out a visit number.
    if (!r.Ok()) r.value = 0;
    return r;
}

// rev stays as it is, so a new identity alone doesn't make a synced visit wait for the server
// again.
TStoreStatus TRecordStore::SetIdentity(TVisitId visit, const std::string& identity) {
    return Write([&](TStoreStatus& st) {
        TStmt s(db_, "UPDATE visits SET identity = ?2 WHERE id = ?1");
        const int rc = s.Int(1, visit).Text(2, identity).Run();
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0)
            st = NoVisit(fileName_, "write to", visit);
        return rc;
    });
}

TStoreStatus TRecordStore::AddReading(TVisitId visit, const TReading& reading, bool testGas) {
    return Write([&](TStoreStatus& st) {
        // Counting comes first because it also proves the visit exists: for an unknown one st is
        // set and no reading is inserted. The other record writers below follow the same order.
        int rc = CountRecord(db_, "n_readings", visit, 0, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        TStmt s(db_,
                "INSERT INTO readings (visit, at, gas_centi, lpg, temperature_deci, "
                "battery_centi, test_gas) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        return s.Int(1, visit)
            .Int(2, reading.when)
            .Int(3, Centi(reading.gas))
            .Int(4, reading.lpg ? 1 : 0)
            .Int(5, Deci(reading.temperature))
            .Int(6, Centi(reading.battery))
            .Int(7, testGas ? 1 : 0)
            .Run();
    });
}

TStoreStatus TRecordStore::AddConfigRead(TVisitId visit, const TConfigReadRecord& read) {
    return Write([&](TStoreStatus& st) {
        int rc = CountRecord(db_, "n_config_reads", visit, 0, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        // The raw block is stored beside the values decoded from it, so these can be queried by
        // column while the exact bytes are kept.
        const TConfigValues v = BlockToValues(read.block);
        // The sequence number is worked out inside the INSERT from both tables: with 3 the highest
        // among the reads and 5 among the writes, this read gets 6. The first in a visit gets 1.
        // It relies on ?1 being the visit, as in AddConfigWrite.
        TStmt s(db_,
                (std::string("INSERT INTO config_reads (visit, at, block, verdict, zgo, lbo, "
                             "ht, lm19, batdiv, tempdiv, auto_cal, seq) VALUES (?1, ?2, ?3, ?4, "
                             "?5, ?6, ?7, ?8, ?9, ?10, ?11, ") +
                 kNextConfigSeq + ")")
                    .c_str());
        return s.Int(1, visit)
            .Int(2, read.when)
            .Blob(3, read.block.data(), read.block.size())
            .Int(4, static_cast<int>(read.verdict))
            .Int(5, v.zgo)
            .Int(6, v.lbo)
            .Int(7, v.ht)
            .Int(8, v.lm19)
            .Int(9, v.batdiv)
            .Int(10, v.tempdiv)
            .Int(11, v.autoCal ? 1 : 0)
            .Run();
    });
}

TStoreStatus TRecordStore::AddConfigWrite(TVisitId visit, const TConfigWriteRecord& write) {
    return Write([&](TStoreStatus& st) {
        int rc = CountRecord(db_, "n_config_writes", visit, 0, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        TStmt s(db_, (std::string("INSERT INTO config_writes (visit, at, before, after, verdict, "
                                  "seq) VALUES (?1, ?2, ?3, ?4, ?5, ") +
                      kNextConfigSeq + ")")
                         .c_str());
        s.Int(1, visit).Int(2, write.when);
        // NULL records that there was no block from before the write, which a block of any content
        // couldn't say.
        if (write.before)
            s.Blob(3, write.before->data(), write.before->size());
        else
            s.Null(3);
        return s.Blob(4, write.after.data(), write.after.size())
            .Int(5, static_cast<int>(write.verdict))
            .Run();
    });
}

TStoreStatus TRecordStore::AddCommand(TVisitId visit, const TCommandRecord& command) {
    return Write([&](TStoreStatus& st) {
        // Kind 3 sets bit 8, and repeating a command leaves the mask the same. The kind's number
        // has to stay below the width of unsigned, and as it is stored in the file, both in the
        // mask and in the command's row, renumbering the kinds would change what old rows mean.
        const unsigned bit = 1u << static_cast<unsigned>(command.kind);
        int rc = CountRecord(db_, "n_commands", visit, bit, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        TStmt s(db_,
                "INSERT INTO commands (visit, at, kind, name, answered, reply) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        return s.Int(1, visit)
            .Int(2, command.when)
            .Int(3, static_cast<int>(command.kind))
            .Text(4, command.name)
            .Int(5, command.answered ? 1 : 0)
            .Blob(6, command.reply.data(), command.reply.size())
            .Run();
    });
}

TStoreStatus TRecordStore::AddError(TVisitId visit, const TErrorRecord& error) {
    return Write([&](TStoreStatus& st) {
        int rc = CountRecord(db_, "n_errors", visit, 0, st, fileName_);
        if (rc != SQLITE_OK || !st.Ok()) return rc;
        TStmt s(db_, "INSERT INTO errors (visit, at, kind, text) VALUES (?1, ?2, ?3, ?4)");
        return s.Int(1, visit)
            .Int(2, error.when)
            .Int(3, static_cast<int>(error.kind))
            .Text(4, error.text)
            .Run();
    });
}

TStoreStatus TRecordStore::EndVisit(TVisitId visit, std::time_t ended) {
    return Write([&](TStoreStatus& st) {
        // Setting ended and raising rev in one statement is what makes the visit meet kWaiting,
        // unless it is set aside. Ending it again replaces the time and raises rev once more.
        TStmt s(db_, "UPDATE visits SET ended = ?2, rev = rev + 1 WHERE id = ?1");
        const int rc = s.Int(1, visit).Int(2, ended).Run();
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0)
            st = NoVisit(fileName_, "write to", visit);
        return rc;
    });
}

// Replaces every field of the notes, so the caller has to pass the ones it doesn't mean to change
// too. rev goes up even when nothing differs, and an ended visit then waits for the server.
TStoreStatus TRecordStore::UpdateVisitNotes(TVisitId visit, const TVisitNotes& n) {
    return Write([&](TStoreStatus& st) {
        TStmt s(db_,
                "UPDATE visits SET label = ?2, technician = ?3, gas_kind = ?4, "
                "gas_concentration = ?5, gas_lot = ?6, gas_expiry = ?7, tolerance_percent = ?8, "
                "verdict = ?9, notes = ?10, interval_days = ?11, rev = rev + 1 WHERE id = ?1");
        int rc = s.Int(1, visit)
                     .Text(2, n.label)
                     .Text(3, n.technician)
                     .Int(4, static_cast<int>(n.gasKind))
                     .Real(5, n.gasConcentration)
                     .Text(6, n.gasLot)
                     .Text(7, n.gasExpiry)
                     .Real(8, n.tolerancePercent)
                     .Int(9, static_cast<int>(n.verdict))
                     .Text(10, n.notes)
                     .Int(11, std::max(0, n.intervalDays))
                     .Run();
        // Without a visit there is nothing to number, so this returns before the certificate step.
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0) {
            st = NoVisit(fileName_, "write to", visit);
            return rc;
        }
        // Comes after the UPDATE because GiveCertificate looks at the stored verdict. If it fails,
        // its code becomes the result of the whole write, so the verdict isn't reported as saved
        // without its number. Going back to None keeps a number already given.
        if (rc == SQLITE_OK && n.verdict != TVisitVerdict::None) rc = GiveCertificate(db_, visit);
        return rc;
    });
}

TStoreStatus TRecordStore::SetLabel(TVisitId visit, const std::string& label) {
    return Write([&](TStoreStatus& st) {
        // Touches the label alone, unlike UpdateVisitNotes, but raises rev the same way so the
        // server hears of it.
        TStmt s(db_, "UPDATE visits SET label = ?2, rev = rev + 1 WHERE id = ?1");
        const int rc = s.Int(1, visit).Text(2, label).Run();
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0)
            st = NoVisit(fileName_, "write to", visit);
        return rc;
    });
}

// Marks or unmarks the readings between two times, both ends included, and returns how many
// changed. A from later than to matches none.
TStoreResult<int> TRecordStore::MarkTestGas(TVisitId visit, std::time_t from, std::time_t to,
                                            bool on) {
    TStoreResult<int> r;
    r.status = Write([&](TStoreStatus& st) {
        // Looked up first because zero changed readings can't tell a missing visit from one whose
        // marks were already right. For a missing visit the lookup ends with SQLITE_DONE, which is
        // no SQLite failure and is passed on as SQLITE_OK.
        if (const int rc = FindVisitToWrite(db_, fileName_, visit, st); rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? SQLITE_OK : rc;
        // Only the readings whose mark changes: the count says what was done, and a visit
        // whose marks stay as they were waits for no sync.
        TStmt s(db_,
                "UPDATE readings SET test_gas = ?4 WHERE visit = ?1 AND at BETWEEN ?2 AND ?3 "
                "AND test_gas <> ?4");
        int rc = s.Int(1, visit).Int(2, from).Int(3, to).Int(4, on ? 1 : 0).Run();
        // Has to be read before the next statement, which would replace the count with its own
        // single row.
        if (rc == SQLITE_OK) r.value = sqlite3_changes(db_);
        // Of ten readings in the span with seven already marked, three change and rev goes up by
        // one, not three. When none change, rev stays.
        if (rc == SQLITE_OK && r.value > 0) {
            TStmt bump(db_, "UPDATE visits SET rev = rev + 1 WHERE id = ?1");
            rc = bump.Int(1, visit).Run();
        }
        return rc;
    });
    return r;
}
