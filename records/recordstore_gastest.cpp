// The store's gas tests: a test begun in a visit, its step log as it goes, its end with the
// figures; and their reading for a loaded visit.
#include <sqlite3.h>

#include <cmath>
#include <ctime>
#include <string>

#include "records/storeinternal.h"

using namespace storedetail;

namespace {

// A figure that was not measured is bound as NULL, not 0, so that loading can tell it from a
// measured zero.
TStmt& OptionalReal(TStmt& s, int i, const std::optional<double>& v) {
    return v ? s.Real(i, *v) : s.Null(i);
}

// NULL has to be tested first, because SQLite converts it to 0.0 when it is read as a real.
std::optional<double> OptionalRealAt(const TStmt& s, int i) {
    if (s.ColNull(i)) return std::nullopt;
    return s.ColReal(i);
}

// Shares the NoSuchVisit code with missing visits; only the message tells the two apart.
TStoreStatus NoGasTest(const std::string& fileName, std::int64_t test) {
    TStoreStatus st;
    st.error = TStoreError::NoSuchVisit;
    st.message = StoreMessage(fileName, "write to", st.error,
                              "there is no gas test " + std::to_string(test));
    return st;
}

}  // namespace

TStoreResult<std::int64_t> TRecordStore::BeginGasTest(TVisitId visit, const TGasTestRecord& t) {
    TStoreResult<std::int64_t> r;
    r.status = Write([&](TStoreStatus& st) {
        // When the visit is missing, the lookup has already put the reason in st, and SQLITE_OK
        // says only that no SQLite call failed. Other codes are passed on as they are.
        if (const int rc = FindVisitToWrite(db_, fileName_, visit, st); rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? SQLITE_OK : rc;
        TStmt s(db_,
                "INSERT INTO gas_tests (visit, started, kind, settings, gas_kind, "
                "gas_concentration, gas_lot, gas_expiry, tolerance_percent) VALUES (?1, ?2, ?3, "
                "?4, ?5, ?6, ?7, ?8, ?9)");
        const int rc = s.Int(1, visit)
                           .Int(2, t.started)
                           .Int(3, static_cast<int>(t.kind))
                           .Text(4, t.settings)
                           .Int(5, static_cast<int>(t.gasKind))
                           .Real(6, t.gasConcentration)
                           .Text(7, t.gasLot)
                           .Text(8, t.gasExpiry)
                           .Real(9, t.tolerancePercent)
                           .Run();
        // Read straight after the insert, still inside the transaction: another insert on this
        // connection would replace it.
        if (rc == SQLITE_OK) r.value = sqlite3_last_insert_rowid(db_);
        return rc;
    });
    // The id was taken before the commit, so a failure after the insert must not hand out the id
    // of a row that was never kept.
    if (!r.Ok()) r.value = 0;
    return r;
}

TStoreStatus TRecordStore::AddGasTestStep(std::int64_t test, const TGasTestStepRecord& step) {
    return Write([&](TStoreStatus& st) {
        {
            TStmt v(db_, "SELECT 1 FROM gas_tests WHERE id = ?1");
            // The test is looked up first so that an unknown id gets a message of its own and no
            // step is inserted for it.
            const int rc = v.Int(1, test).Step();
            if (rc == SQLITE_DONE) st = NoGasTest(fileName_, test);
            if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        TStmt s(db_,
                "INSERT INTO gas_test_steps (test, at_ms, step, outcome, text) VALUES (?1, ?2, "
                "?3, ?4, ?5)");
        // Times go from seconds to whole milliseconds, rounded: 2.5 becomes 2500 and 0.0126
        // becomes 13. LoadGasTests divides by 1000 again.
        return s.Int(1, test)
            .Int(2, std::llround(step.at * 1000))
            .Text(3, step.step)
            .Text(4, step.outcome)
            .Text(5, step.text)
            .Run();
    });
}

// Writes only the outcome; the start, kind, gas and settings stay as BeginGasTest stored them.
// Ending a test twice overwrites the figures and raises the visit's rev again.
TStoreStatus TRecordStore::EndGasTest(std::int64_t test, const TGasTestRecord& t) {
    return Write([&](TStoreStatus& st) {
        TStmt s(db_,
                "UPDATE gas_tests SET ended = ?2, verdict = ?3, reason = ?4, reached = ?5, "
                "cancelled = ?6, line_gone = ?7, calibrated = ?8, t50 = ?9, t90 = ?10, "
                "zero_mean = ?11, as_found = ?12, as_left = ?13 WHERE id = ?1");
        // Parameter 1 is the id in the WHERE clause, although it stands last in the SQL; the
        // columns start at 2. Without an end time the current time is used.
        s.Int(1, test)
            .Int(2, t.ended.value_or(std::time(nullptr)))
            .Int(3, static_cast<int>(t.verdict))
            .Text(4, t.reason)
            .Text(5, t.reached)
            .Int(6, t.cancelled ? 1 : 0)
            .Int(7, t.lineGone ? 1 : 0)
            .Int(8, t.calibrated ? 1 : 0);
        OptionalReal(s, 9, t.t50);
        OptionalReal(s, 10, t.t90);
        OptionalReal(s, 11, t.zeroMean);
        OptionalReal(s, 12, t.asFound);
        OptionalReal(s, 13, t.asLeft);
        int rc = s.Run();
        // An UPDATE that matches no row still succeeds, so the change count is what reveals an
        // unknown test. It has to be read before the next UPDATE replaces it.
        if (rc == SQLITE_OK && sqlite3_changes(db_) == 0) {
            st = NoGasTest(fileName_, test);
            return rc;
        }
        // The visit changed: the workshop's server is to have it again.
        if (rc == SQLITE_OK) {
            // In the same transaction as the figures, so neither is kept without the other. With
            // rev and synced_rev both at 3, rev becomes 4 and the visit waits again.
            TStmt bump(db_,
                       "UPDATE visits SET rev = rev + 1 WHERE id = (SELECT visit FROM gas_tests "
                       "WHERE id = ?1)");
            rc = bump.Int(1, test).Run();
        }
        return rc;
    });
}

namespace storedetail {

// Expects out to be empty: steps are attached by position, out[i] belonging to ids[i]. On an error
// the SQLite code is returned and out may be partly filled.
int LoadGasTests(sqlite3* db, TVisitId visit, std::vector<TGasTestRecord>& out,
                 TSyncRecordIds* syncIds) {
    std::vector<std::int64_t> ids;
    int rc = SQLITE_OK;
    {
        TStmt s(db,
                "SELECT id, started, ended, kind, settings, gas_kind, gas_concentration, "
                "gas_lot, gas_expiry, tolerance_percent, verdict, reason, reached, cancelled, "
                "line_gone, calibrated, t50, t90, zero_mean, as_found, as_left FROM gas_tests "
                "WHERE visit = ?1 ORDER BY id");
        s.Int(1, visit);
        while ((rc = s.Step()) == SQLITE_ROW) {
            TGasTestRecord t;
            ids.push_back(s.ColInt(0));
            t.started = s.ColInt(1);
            // A test that was never ended has NULL here and keeps ended empty.
            if (!s.ColNull(2)) t.ended = s.ColInt(2);
            // Any kind other than 0 loads as Check.
            t.kind = s.ColInt(3) == 0 ? TGasTestRecordKind::Bump : TGasTestRecordKind::Check;
            t.settings = s.ColText(4);
            t.gasKind = static_cast<TTestGasKind>(s.ColInt(5));
            t.gasConcentration = s.ColReal(6);
            t.gasLot = s.ColText(7);
            t.gasExpiry = s.ColText(8);
            t.tolerancePercent = s.ColReal(9);
            t.verdict = static_cast<TVisitVerdict>(s.ColInt(10));
            t.reason = s.ColText(11);
            t.reached = s.ColText(12);
            t.cancelled = s.ColInt(13) != 0;
            t.lineGone = s.ColInt(14) != 0;
            t.calibrated = s.ColInt(15) != 0;
            t.t50 = OptionalRealAt(s, 16);
            t.t90 = OptionalRealAt(s, 17);
            t.zeroMean = OptionalRealAt(s, 18);
            t.asFound = OptionalRealAt(s, 19);
            t.asLeft = OptionalRealAt(s, 20);
            out.push_back(std::move(t));
        }
        if (rc != SQLITE_DONE) return rc;
    }
    if (syncIds) {
        syncIds->gasTests = ids;
        // One list per test, made up front, so a test without steps still has its empty list and
        // the indexes stay in line with gasTests.
        syncIds->gasTestSteps.assign(ids.size(), {});
    }
    // The steps are read once the tests' own query is finished, with one query per test. Row id
    // order is the order in which the steps were added.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        TStmt s(db,
                "SELECT at_ms, step, outcome, text, id FROM gas_test_steps WHERE test = ?1 "
                "ORDER BY id");
        s.Int(1, ids[i]);
        while ((rc = s.Step()) == SQLITE_ROW) {
            // The values are given by position, so the selected columns must keep the order of the
            // record's fields; the id comes last because it goes only to syncIds.
            out[i].steps.push_back(
                {static_cast<double>(s.ColInt(0)) / 1000.0, s.ColText(1), s.ColText(2),
                 s.ColText(3)});
            if (syncIds) syncIds->gasTestSteps[i].push_back(s.ColInt(4));
        }
        if (rc != SQLITE_DONE) return rc;
    }
    // rc may hold SQLITE_DONE by now, which callers would not take for SQLITE_OK.
    return SQLITE_OK;
}

}  // namespace storedetail
