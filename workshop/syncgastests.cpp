/*
 * Copies the gas tests and step logs of a batch of visits to the server with one INSERT for each
 * of the two tables. Rows are first gathered column by column, then each column goes out as one
 * array parameter that unnest turns back into rows, so the number of statements does not grow with
 * the batch. The first statement that fails ends the work, and its status is returned.
 */
#include "workshop/syncgastests.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "workshop/syncparams.h"

namespace {

using syncparam::Bool;
using syncparam::Dbl;
using syncparam::Num;

TParam GasOptDbl(const std::optional<double>& v) { return v ? TParam(Dbl(*v)) : TParam(); }

// The column list, the casts and the rows built in SendGasTests must keep one order, as SELECT *
// matches them by position alone.
const char kTestInsert[] =
    "INSERT INTO vorlane.gas_tests (visit, row_id, started, ended, kind, settings, gas_kind, "
    "gas_concentration, gas_lot, gas_expiry, tolerance_percent, verdict, reason, reached, "
    "cancelled, line_gone, calibrated, t50, t90, zero_mean, as_found, as_left) SELECT * FROM "
    "unnest($1::uuid[], $2::bigint[], $3::bigint[], $4::bigint[], $5::integer[], $6::bytea[], "
    "$7::integer[], $8::float8[], $9::bytea[], $10::bytea[], $11::float8[], $12::integer[], "
    "$13::bytea[], $14::text[], $15::boolean[], $16::boolean[], $17::boolean[], $18::float8[], "
    "$19::float8[], $20::float8[], $21::float8[], $22::float8[]) ON CONFLICT DO NOTHING";

const char kStepInsert[] =
    "INSERT INTO vorlane.gas_test_steps (visit, row_id, test, at_ms, step, outcome, text) "
    "SELECT * FROM unnest($1::uuid[], $2::bigint[], $3::bigint[], $4::bigint[], $5::text[], "
    "$6::text[], $7::bytea[]) ON CONFLICT DO NOTHING";

// One column array per parameter.
struct TGasColumns {
    std::vector<std::vector<TParam>> cols;
    explicit TGasColumns(std::size_t n) : cols(n) {}
    // Adds one entry to each column. The row must hold at least as many values as there are
    // columns, 22 for a test and 7 for a step, or the loop reads past its end.
    void Add(std::vector<TParam> row) {
        for (std::size_t i = 0; i < cols.size(); ++i) cols[i].push_back(std::move(row[i]));
    }
    std::size_t Rows() const { return cols.empty() ? 0 : cols[0].size(); }
    std::vector<TParam> Params() const {
        std::vector<TParam> p;
        for (const auto& c : cols) p.push_back(ArrayLiteral(c));
        return p;
    }
};

}  // namespace

TServerStatus SendGasTests(TWorkshopDb& db, const std::vector<TPendingVisit>& batch,
                           long long& sent) {
    TGasColumns tests(22), steps(7);
    for (const TPendingVisit& p : batch) {
        if (p.recordsSent) continue;
        const TVisit& v = p.visit;
        // Tests and their row ids are paired by index and the shorter list ends the loop, so a
        // test without an id is not sent.
        for (std::size_t i = 0; i < v.gasTests.size() && i < p.ids.gasTests.size(); ++i) {
            const TGasTestRecord& t = v.gasTests[i];
            const std::string id = Num(p.ids.gasTests[i]);
            tests.Add({v.uuid,
                       id,
                       Num(static_cast<long long>(t.started)),
                       t.ended ? TParam(Num(static_cast<long long>(*t.ended))) : TParam(),
                       Num(static_cast<int>(t.kind)),
                       ByteaText(t.settings),
                       Num(static_cast<int>(t.gasKind)),
                       Dbl(t.gasConcentration),
                       ByteaText(t.gasLot),
                       ByteaText(t.gasExpiry),
                       Dbl(t.tolerancePercent),
                       Num(static_cast<int>(t.verdict)),
                       ByteaText(t.reason),
                       ServerText(t.reached),
                       Bool(t.cancelled),
                       Bool(t.lineGone),
                       Bool(t.calibrated),
                       GasOptDbl(t.t50),
                       GasOptDbl(t.t90),
                       GasOptDbl(t.zeroMean),
                       GasOptDbl(t.asFound),
                       GasOptDbl(t.asLeft)});
            if (i >= p.ids.gasTestSteps.size()) continue;
            const std::vector<std::int64_t>& stepIds = p.ids.gasTestSteps[i];
            for (std::size_t k = 0; k < t.steps.size() && k < stepIds.size(); ++k) {
                // The time is turned into milliseconds and rounded to the nearest: 1.2346 gives
                // 1234.6 and is sent as 1235.
                const TGasTestStepRecord& s = t.steps[k];
                // Kept in whole milliseconds, as the bench's file keeps it.
                steps.Add({v.uuid, Num(stepIds[k]), id, Num(std::llround(s.at * 1000)),
                           ServerText(s.step), ServerText(s.outcome), ByteaText(s.text)});
            }
        }
    }
    // The tests before their steps, which name them.
    const std::pair<const TGasColumns*, const char*> inserts[] = {{&tests, kTestInsert},
                                                                  {&steps, kStepInsert}};
    for (const auto& [cols, sql] : inserts) {
        // A batch with tests but no steps runs one INSERT, and one whose records were all sent
        // before runs none.
        if (cols->Rows() == 0) continue;
        const TServerStatus s = db.Run(sql, cols->Params());
        if (!s.Ok()) return s;
        // Counts the rows handed over, including those the server already had and passed over.
        sent += static_cast<long long>(cols->Rows());
    }
    return {};
}
