// The store's reads: the history's list of visits, one visit whole, the latest.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "records/storeinternal.h"

using namespace storedetail;

// The three public reads share one shape: the work sits in a method ending in Now, and Reading is
// handed a lambda that runs it and passes its result back. Code that calls a Now method directly
// does without whatever Reading adds around it.
TStoreResult<std::vector<TVisitSummary>> TRecordStore::ListVisits(const TVisitFilter& filter) {
    return Reading([&] { return ListVisitsNow(filter); });
}

TStoreResult<TVisitId> TRecordStore::LatestVisit() {
    return Reading([&] { return LatestVisitNow(); });
}

TStoreResult<TVisit> TRecordStore::LoadVisit(TVisitId visit) {
    return Reading([&] { return LoadVisitNow(visit); });
}

// Builds the list with a single SELECT over visits, whose counts are stored columns, so no record
// table is read. Newest start comes first, and the higher id wins between equal starts.
// device_text is not an SQLite built-in: it must be registered on db_ before this statement is
// prepared.
TStoreResult<std::vector<TVisitSummary>> TRecordStore::ListVisitsNow(const TVisitFilter& filter) {
    TStoreResult<std::vector<TVisitSummary>> r;
    // The search text is a bound value compared with instr(): no LIKE pattern, so '%', '_'
    // and quotes in it are plain characters.
    TStmt s(db_,
            "SELECT id, identity, label, port, bench, started, ended, n_readings, "
            "n_config_reads, n_config_writes, n_commands, n_errors, command_kinds, verdict, "
            "uuid, certificate, closed_later FROM visits WHERE (?1 = '' OR "
            "instr(lower(coalesce(device_text(identity), 'unidentified')), "
            "lower(?4)) > 0 OR instr(lower(label), lower(?1)) > 0) "
            "AND (?2 IS NULL OR started >= ?2) ORDER BY started DESC, id DESC LIMIT ?3");
    // ?1 does two jobs: an empty text switches the search off, any other is sought in the label. A
    // visit whose device_text is NULL is searched as 'unidentified', so "unid" finds it. SQLite's
    // built-in lower() folds ASCII letters only.
    s.Text(1, filter.deviceText);
    // A NULL ?2 makes its condition true for every row, so there is no lower bound. A given time
    // is inclusive: a visit started exactly then is listed.
    if (filter.since)
        s.Int(2, *filter.since);
    else
        s.Null(2);
    // SQLite takes a negative LIMIT as no limit, while LIMIT 0 would return no rows. So a filter
    // limit of 0 or less lists everything.
    s.Int(3, filter.limit > 0 ? filter.limit : -1);
    // The identity is searched as it is shown, by the text as it would be shown: "µé" and
    // the bytes B5 E9 both find the identity B5 E9 FF.
    s.Text(4, DeviceTextUtf8(filter.deviceText));
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        TVisitSummary v;
        v.id = s.ColInt(0);
        v.identity = s.ColOptText(1);
        v.label = s.ColText(2);
        v.port = s.ColText(3);
        v.bench = s.ColText(4);
        v.started = s.ColInt(5);
        // ColInt gives 0 for NULL, so NULL is tested first to keep a visit with no recorded end
        // apart from one that ended at time 0.
        if (!s.ColNull(6)) v.ended = s.ColInt(6);
        v.readings = static_cast<int>(s.ColInt(7));
        v.configReads = static_cast<int>(s.ColInt(8));
        v.configWrites = static_cast<int>(s.ColInt(9));
        v.commands = static_cast<int>(s.ColInt(10));
        v.errors = static_cast<int>(s.ColInt(11));
        v.commandKinds = static_cast<unsigned>(s.ColInt(12));
        // The database holds the enum's number, so renumbering TVisitVerdict would change the
        // meaning of visits already stored.
        v.verdict = static_cast<TVisitVerdict>(s.ColInt(13));
        v.uuid = s.ColText(14);
        v.certificate = s.ColText(15);
        v.closedLater = s.ColInt(16) != 0;
        r.value.push_back(std::move(v));
    }
    // The loop also ends on an error. Rows gathered before it are dropped, so that a partial list
    // cannot pass for the whole history.
    if (rc != SQLITE_DONE) {
        r.value.clear();
        r.status = Judge(Fail("read", rc));
    }
    return r;
}

// Uses the same order as ListVisitsNow, so this is the first visit of an unfiltered list. An empty
// table is no error: value and status stay as constructed.
TStoreResult<TVisitId> TRecordStore::LatestVisitNow() {
    TStoreResult<TVisitId> r;
    TStmt s(db_, "SELECT id FROM visits ORDER BY started DESC, id DESC LIMIT 1");
    const int rc = s.Step();
    if (rc == SQLITE_ROW)
        r.value = s.ColInt(0);
    else if (rc != SQLITE_DONE)
        r.status = Judge(Fail("read", rc));
    return r;
}

// Reads the visit's row, then each kind of record with its own query, and fills ids, when given,
// with the matching row ids. Call it with no transaction open on db_: SQLite does not nest BEGIN,
// and the failure path would roll back the outer one.
TStoreResult<TVisit> TRecordStore::LoadVisitNow(TVisitId visit, TSyncRecordIds* ids) {
    TStoreResult<TVisit> r;
    TVisit& v = r.value;
    // One read transaction: the visit and its records as of one moment, even while another
    // program goes on recording into it.
    int rc = Exec(db_, "BEGIN");
    // Common exit for SQLite errors. Autocommit is on when BEGIN failed or SQLite has already
    // rolled back by itself, and a ROLLBACK would then be an error. Visit and ids are emptied
    // together, so no half-loaded visit gets out.
    auto failed = [&](int code) {
        if (!sqlite3_get_autocommit(db_)) Exec(db_, "ROLLBACK");
        r.value = {};
        if (ids) *ids = {};
        r.status = Judge(Fail("read", code));
        return r;
    };
    if (rc != SQLITE_OK) return failed(rc);
    {
        // A plain BEGIN is deferred in SQLite: this first SELECT starts the snapshot that the
        // later queries share.
        TStmt s(db_,
                "SELECT identity, port, baud, bench, program_version, started, ended, label, "
                "technician, gas_kind, gas_concentration, gas_lot, gas_expiry, "
                "tolerance_percent, verdict, notes, uuid, certificate, interval_days, closed_later "
                "FROM visits WHERE id = ?1");
        rc = s.Int(1, visit).Step();
        // An unknown id is not an SQLite failure, so it gets its own status, but the transaction
        // still has to be ended here.
        if (rc == SQLITE_DONE) {
            Exec(db_, "ROLLBACK");
            r.status = Judge(NoVisit(fileName_, "read", visit));
            return r;
        }
        if (rc != SQLITE_ROW) return failed(rc);
        v.id = visit;
        v.start.identity = s.ColOptText(0);
        v.start.port = s.ColText(1);
        v.start.baud = static_cast<int>(s.ColInt(2));
        v.start.bench = s.ColText(3);
        v.start.programVersion = s.ColText(4);
        v.start.started = s.ColInt(5);
        if (!s.ColNull(6)) v.ended = s.ColInt(6);
        v.notes.label = s.ColText(7);
        v.notes.technician = s.ColText(8);
        v.notes.gasKind = static_cast<TTestGasKind>(s.ColInt(9));
        v.notes.gasConcentration = s.ColReal(10);
        v.notes.gasLot = s.ColText(11);
        v.notes.gasExpiry = s.ColText(12);
        v.notes.tolerancePercent = s.ColReal(13);
        v.notes.verdict = static_cast<TVisitVerdict>(s.ColInt(14));
        v.notes.notes = s.ColText(15);
        v.uuid = s.ColText(16);
        v.certificate = s.ColText(17);
        v.notes.intervalDays = static_cast<int>(s.ColInt(18));
        v.closedLater = s.ColInt(19) != 0;
        v.start.label = v.notes.label;
    }
    // The lists below are appended to, so ids left from an earlier load must go first.
    if (ids) *ids = {};
    {
        TStmt s(db_,
                "SELECT at, gas_centi, lpg, temperature_deci, battery_centi, test_gas, id "
                "FROM readings WHERE visit = ?1 ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            TRecordedReading x;
            x.reading.when = s.ColInt(0);
            // Readings are stored as scaled integers: gas_centi 1234 becomes 12.34,
            // temperature_deci 215 becomes 21.5.
            x.reading.gas = static_cast<double>(s.ColInt(1)) / 100.0;
            x.reading.lpg = s.ColInt(2) != 0;
            x.reading.temperature = static_cast<double>(s.ColInt(3)) / 10.0;
            x.reading.battery = static_cast<double>(s.ColInt(4)) / 100.0;
            x.testGas = s.ColInt(5) != 0;
            v.readings.push_back(x);
            // Pushed in step with the record, so ids->readings[i] is the row id of v.readings[i].
            // The other lists pair up the same way.
            if (ids) ids->readings.push_back(s.ColInt(6));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_,
                "SELECT at, block, verdict, seq, id FROM config_reads WHERE visit = ?1 "
                "ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            // The values are matched by position, so their order must follow the member order of
            // the record type.
            v.configReads.push_back({s.ColInt(0), s.ColBlock(1),
                                     static_cast<TConfigVerdict>(s.ColInt(2)), s.ColInt(3)});
            if (ids) ids->configReads.push_back(s.ColInt(4));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_,
                "SELECT at, before, after, verdict, seq, id FROM config_writes WHERE visit = ?1 "
                "ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            TConfigWriteRecord w;
            w.when = s.ColInt(0);
            // before stays unset when the row holds no earlier block, which differs from an empty
            // one.
            if (!s.ColNull(1)) w.before = s.ColBlock(1);
            w.after = s.ColBlock(2);
            w.verdict = static_cast<TConfigVerdict>(s.ColInt(3));
            w.seq = s.ColInt(4);  // NULL (recorded before it was kept): 0
            v.configWrites.push_back(w);
            if (ids) ids->configWrites.push_back(s.ColInt(5));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_,
                "SELECT at, kind, name, answered, reply, id FROM commands WHERE visit = ?1 "
                "ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            v.commands.push_back({s.ColInt(0), static_cast<TCommandKind>(s.ColInt(1)), s.ColText(2),
                                  s.ColInt(3) != 0, s.ColText(4)});
            if (ids) ids->commands.push_back(s.ColInt(5));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    {
        TStmt s(db_, "SELECT at, kind, text, id FROM errors WHERE visit = ?1 ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            v.errors.push_back({s.ColInt(0), static_cast<TErrorKind>(s.ColInt(1)), s.ColText(2)});
            if (ids) ids->errors.push_back(s.ColInt(3));
        }
        if (rc != SQLITE_DONE) return failed(rc);
    }
    // Runs on the same connection before COMMIT, so the gas tests come from the same snapshot as
    // the rest.
    if ((rc = LoadGasTests(db_, visit, v.gasTests, ids)) != SQLITE_OK) return failed(rc);
    // Ends the snapshot; were it left open, the next BEGIN on this connection would fail.
    Exec(db_, "COMMIT");
    r.status = Judge({});
    return r;
}
