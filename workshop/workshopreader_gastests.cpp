/*
 * Reads a visit's gas tests and their steps with two statements and joins them in memory. The
 * first fills the list in row_id order and notes each test's position; the second finds a step's
 * test through that map and appends to it. Positions are kept, not pointers, because the vector
 * may move its elements as it grows.
 */
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>

#include "workshop/readgastests.h"

namespace {

// Keeps a value that was never stored apart from a measured 0.
std::optional<double> GasOptionalReal(const TBinaryRows& r, int row, int col) {
    if (r.Null(row, col)) return std::nullopt;
    return r.Real(row, col);
}

}  // namespace

TServerStatus ReadGasTests(TWorkshopDb& db, const std::string& uuid,
                           std::vector<TGasTestRecord>& out) {
    // The list must start empty for the positions to match.
    out.clear();
    std::map<long long, std::size_t> byRowId;
    TServerStatus s = db.Query(
        "SELECT row_id, started, ended, kind, settings, gas_kind, gas_concentration, gas_lot, "
        "gas_expiry, tolerance_percent, verdict, reason, reached, cancelled, line_gone, "
        "calibrated, t50, t90, zero_mean, as_found, as_left FROM vorlane.gas_tests "
        "WHERE visit = $1::uuid ORDER BY row_id",
        {uuid}, [&](const TBinaryRows& r) {
            for (int i = 0; i < r.Rows(); ++i) {
                TGasTestRecord t;
                // Taken before the push_back, so the size is the index this test will get: row ids
                // 41 and 45 map to 0 and 1.
                byRowId[r.Int(i, 0)] = out.size();
                t.started = static_cast<std::time_t>(r.Int(i, 1));
                if (!r.Null(i, 2)) t.ended = static_cast<std::time_t>(r.Int(i, 2));
                t.kind = r.Int(i, 3) == 0 ? TGasTestRecordKind::Bump : TGasTestRecordKind::Check;
                t.settings = r.Bytes(i, 4);
                t.gasKind = static_cast<TTestGasKind>(r.Int(i, 5));
                t.gasConcentration = r.Real(i, 6);
                t.gasLot = r.Bytes(i, 7);
                t.gasExpiry = r.Bytes(i, 8);
                t.tolerancePercent = r.Real(i, 9);
                t.verdict = static_cast<TVisitVerdict>(r.Int(i, 10));
                t.reason = r.Bytes(i, 11);
                t.reached = r.Bytes(i, 12);
                t.cancelled = r.Flag(i, 13);
                t.lineGone = r.Flag(i, 14);
                t.calibrated = r.Flag(i, 15);
                t.t50 = GasOptionalReal(r, i, 16);
                t.t90 = GasOptionalReal(r, i, 17);
                t.zeroMean = GasOptionalReal(r, i, 18);
                t.asFound = GasOptionalReal(r, i, 19);
                t.asLeft = GasOptionalReal(r, i, 20);
                out.push_back(std::move(t));
            }
        });
    // Without tests there is nothing to hang steps on, and the second statement is spared.
    if (!s.Ok() || out.empty()) return s;
    s = db.Query(
        "SELECT test, at_ms, step, outcome, text FROM vorlane.gas_test_steps "
        "WHERE visit = $1::uuid ORDER BY test, row_id",
        {uuid}, [&](const TBinaryRows& r) {
            for (int i = 0; i < r.Rows(); ++i) {
                const auto test = byRowId.find(r.Int(i, 0));
                // A step whose test the first statement did not return is passed over.
                if (test == byRowId.end()) continue;
                // Milliseconds become seconds: 1500 gives 1.5.
                out[test->second].steps.push_back({static_cast<double>(r.Int(i, 1)) / 1000.0,
                                                   r.Bytes(i, 2), r.Bytes(i, 3), r.Bytes(i, 4)});
            }
        });
    // Tests without their steps are not handed out.
    if (!s.Ok()) out.clear();
    return s;
}
