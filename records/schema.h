#pragma once
// The store's schema as a table of steps: step N turns a file of version N-1 into version N
// (PRAGMA user_version), so a new file runs them all and an older one the ones it lacks.
// Each step runs in a transaction of its own with the version it sets, so a file is always
// at one version or the next, never between. A step once released is never changed: a new
// need is a new step at the end.
//
//   version 1  visits (device identity, port, speed, bench, program version, start and end,
//              technician, verdict, notes, and counts of what was done), readings (gas and
//              battery in hundredths, temperature in tenths: the device's own resolution,
//              kept exact), configuration reads (the block and its seven values) and writes
//              (the blocks before and after), commands (kind, name, answered, reply),
//              errors (kind, text)
//   version 2  the test gas on the visit (kind, concentration, lot, expiry, tolerance) and
//              the readings marked as taken with it
//   version 3  the configuration reads and writes numbered in the order they were made, one
//              count for both within a visit (seq; NULL in rows recorded before)
//   version 4  the workshop: each visit's UUID (every visit recorded before gets one), its
//              rev (up with its end and every later change), the rev the server committed
//              and whether its records are there, its certificate number and the device's
//              calibration interval set on it; the certificate numbers the server reserved
//              for this bench, and the bench's own sequence of them (meta)
//   version 5  the gas tests run on a visit's device (gas_tests: the kind, the test gas and
//              settings, the proposed verdict with its reason, how far it got, T50, T90,
//              the zero, as found and as left) and each test's step log (gas_test_steps)
//   version 6  a visit the workshop server refused: the rev it refused and the server's
//              reason (set aside until the visit changes or a sync is asked for by hand)
//   version 7  who records a visit (owner: the machine, its boot, the process and its start
//              time) and whether its end was set at a later opening of the file
//              (closed_later: left open by a crash or a kill, ended at its last record)
#include <vector>

struct TSchemaStep {
    int version;      // the version the file has after the step
    const char* sql;  // one or more statements
};

const std::vector<TSchemaStep>& SchemaSteps();

// A random version 4 UUID as SQL (lowercase 8-4-4-4-12, SQLite's randomblob, which the
// system's random source seeds): for a visit begun, and for those of older files.
inline constexpr const char* kNewUuidSql =
    "(lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || "
    "substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) "
    "|| substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))))";

// The meta row that holds the last number of the bench's own certificate sequence.
inline constexpr const char* kCertificateSequenceKey = "certificate_sequence";
// The meta row that holds the workshop server's role this bench logs in as (text), once the
// sync has connected: the prefix of the bench's own certificate numbers.
inline constexpr const char* kBenchRoleKey = "bench_role";

// Written into every file of ours (PRAGMA application_id): "VRec".
inline constexpr int kRecordsApplicationId = 0x56526563;
