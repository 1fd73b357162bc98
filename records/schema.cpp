/*
 * Holds the SQL that brings a records file up to the newest version, as one ordered list. Step 1
 * creates the visits and the tables that refer to them; later steps add columns, tables and
 * indexes and rely on what the steps before them made. Nothing is executed here. Step 4 is put
 * together at run time because it splices in kNewUuidSql, while the other steps are plain
 * literals. The list and that string are function statics, built on first use and kept from then
 * on, so the sql pointers stay usable.
 */
#include "records/schema.h"

#include <string>

namespace {

// Columns added here have defaults that place old visits at once: rev 1 against synced_rev 0
// satisfies rev > synced_rev, so they enter the visits_waiting index. The certificate index leaves
// out '', so many visits can be without a number while two equal numbers are refused.
const char* Version4() {
    // The order of the first three statements matters. SQLite adds a NOT NULL column only with a
    // default that is not NULL, so existing rows first share ''. The UPDATE then gives each row
    // its own value, since randomblob is evaluated anew for each row. Only after that can the
    // unique index be made: two rows still holding '' would make it fail.
    static const std::string sql = std::string(R"sql(
ALTER TABLE visits ADD COLUMN uuid TEXT NOT NULL DEFAULT '';
UPDATE visits SET uuid = )sql") + kNewUuidSql +
                                   R"sql(;
CREATE UNIQUE INDEX visits_uuid ON visits (uuid);
ALTER TABLE visits ADD COLUMN rev INTEGER NOT NULL DEFAULT 1;
ALTER TABLE visits ADD COLUMN synced_rev INTEGER NOT NULL DEFAULT 0;
ALTER TABLE visits ADD COLUMN records_synced INTEGER NOT NULL DEFAULT 0;
ALTER TABLE visits ADD COLUMN certificate TEXT NOT NULL DEFAULT '';
ALTER TABLE visits ADD COLUMN interval_days INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX visits_certificate ON visits (certificate) WHERE certificate <> '';
CREATE INDEX visits_waiting ON visits (id) WHERE rev > synced_rev;
CREATE TABLE certificate_numbers (number TEXT PRIMARY KEY);
CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO meta (key, value) VALUES ('certificate_sequence', 0);
)sql";
    // The pointer is into the static string, so it outlives the call; a local string would leave
    // it dangling.
    return sql.c_str();
}

}  // namespace

// Returns the same list on each call, by reference. Entries stand in ascending version order, and
// a new one goes at the end with the next number.
const std::vector<TSchemaStep>& SchemaSteps() {
    // Where a step adds a column without a default, as seq in step 3, old rows read NULL. In
    // visits, a NULL ended marks one still open, which is what the visits_open index of step 7
    // selects. The REFERENCES clauses are enforced by SQLite only on a connection with
    // foreign_keys switched on.
    static const std::vector<TSchemaStep> steps = {
        {1, R"sql(
CREATE TABLE visits (
    id INTEGER PRIMARY KEY,
    identity TEXT,
    label TEXT NOT NULL DEFAULT '',
    port TEXT NOT NULL,
    baud INTEGER NOT NULL,
    bench TEXT NOT NULL,
    program_version TEXT NOT NULL,
    started INTEGER NOT NULL,
    ended INTEGER,
    technician TEXT NOT NULL DEFAULT '',
    verdict INTEGER NOT NULL DEFAULT 0,
    notes TEXT NOT NULL DEFAULT '',
    n_readings INTEGER NOT NULL DEFAULT 0,
    n_config_reads INTEGER NOT NULL DEFAULT 0,
    n_config_writes INTEGER NOT NULL DEFAULT 0,
    n_commands INTEGER NOT NULL DEFAULT 0,
    n_errors INTEGER NOT NULL DEFAULT 0,
    command_kinds INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX visits_started ON visits (started);
CREATE TABLE readings (
    id INTEGER PRIMARY KEY,
    visit INTEGER NOT NULL REFERENCES visits (id),
    at INTEGER NOT NULL,
    gas_centi INTEGER NOT NULL,
    lpg INTEGER NOT NULL,
    temperature_deci INTEGER NOT NULL,
    battery_centi INTEGER NOT NULL
);
CREATE INDEX readings_visit ON readings (visit);
CREATE TABLE config_reads (
    id INTEGER PRIMARY KEY,
    visit INTEGER NOT NULL REFERENCES visits (id),
    at INTEGER NOT NULL,
    block BLOB NOT NULL,
    verdict INTEGER NOT NULL,
    zgo INTEGER NOT NULL,
    lbo INTEGER NOT NULL,
    ht INTEGER NOT NULL,
    lm19 INTEGER NOT NULL,
    batdiv INTEGER NOT NULL,
    tempdiv INTEGER NOT NULL,
    auto_cal INTEGER NOT NULL
);
CREATE INDEX config_reads_visit ON config_reads (visit);
CREATE TABLE config_writes (
    id INTEGER PRIMARY KEY,
    visit INTEGER NOT NULL REFERENCES visits (id),
    at INTEGER NOT NULL,
    before BLOB,
    after BLOB NOT NULL,
    verdict INTEGER NOT NULL
);
CREATE INDEX config_writes_visit ON config_writes (visit);
CREATE TABLE commands (
    id INTEGER PRIMARY KEY,
    visit INTEGER NOT NULL REFERENCES visits (id),
    at INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    name TEXT NOT NULL,
    answered INTEGER NOT NULL,
    reply BLOB NOT NULL
);
CREATE INDEX commands_visit ON commands (visit);
CREATE TABLE errors (
    id INTEGER PRIMARY KEY,
    visit INTEGER NOT NULL REFERENCES visits (id),
    at INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX errors_visit ON errors (visit);
)sql"},
        {2, R"sql(
ALTER TABLE visits ADD COLUMN gas_kind INTEGER NOT NULL DEFAULT 0;
ALTER TABLE visits ADD COLUMN gas_concentration REAL NOT NULL DEFAULT 0;
ALTER TABLE visits ADD COLUMN gas_lot TEXT NOT NULL DEFAULT '';
ALTER TABLE visits ADD COLUMN gas_expiry TEXT NOT NULL DEFAULT '';
ALTER TABLE visits ADD COLUMN tolerance_percent REAL NOT NULL DEFAULT 10;
ALTER TABLE readings ADD COLUMN test_gas INTEGER NOT NULL DEFAULT 0;
)sql"},
        {3, R"sql(
ALTER TABLE config_reads ADD COLUMN seq INTEGER;
ALTER TABLE config_writes ADD COLUMN seq INTEGER;
)sql"},
        {4, Version4()},
        {5, R"sql(
CREATE TABLE gas_tests (
    id INTEGER PRIMARY KEY,
    visit INTEGER NOT NULL REFERENCES visits (id),
    started INTEGER NOT NULL,
    ended INTEGER,
    kind INTEGER NOT NULL,
    settings TEXT NOT NULL,
    gas_kind INTEGER NOT NULL,
    gas_concentration REAL NOT NULL,
    gas_lot TEXT NOT NULL,
    gas_expiry TEXT NOT NULL,
    tolerance_percent REAL NOT NULL,
    verdict INTEGER NOT NULL DEFAULT 0,
    reason TEXT NOT NULL DEFAULT '',
    reached TEXT NOT NULL DEFAULT '',
    cancelled INTEGER NOT NULL DEFAULT 0,
    line_gone INTEGER NOT NULL DEFAULT 0,
    calibrated INTEGER NOT NULL DEFAULT 0,
    t50 REAL,
    t90 REAL,
    zero_mean REAL,
    as_found REAL,
    as_left REAL
);
CREATE INDEX gas_tests_visit ON gas_tests (visit);
CREATE TABLE gas_test_steps (
    id INTEGER PRIMARY KEY,
    test INTEGER NOT NULL REFERENCES gas_tests (id),
    at_ms INTEGER NOT NULL,
    step TEXT NOT NULL,
    outcome TEXT NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX gas_test_steps_test ON gas_test_steps (test);
)sql"},
        {6, R"sql(
ALTER TABLE visits ADD COLUMN refused_rev INTEGER NOT NULL DEFAULT 0;
ALTER TABLE visits ADD COLUMN refused_reason TEXT NOT NULL DEFAULT '';
)sql"},
        {7, R"sql(
ALTER TABLE visits ADD COLUMN owner TEXT NOT NULL DEFAULT '';
ALTER TABLE visits ADD COLUMN closed_later INTEGER NOT NULL DEFAULT 0;
CREATE INDEX visits_open ON visits (id) WHERE ended IS NULL;
)sql"},
    };
    return steps;
}
