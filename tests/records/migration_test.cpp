// The schema's versions: a file of the first version, made here with that version's own
// tables (a copy kept in this test, as files of it were written), is upgraded in place when
// opened and keeps every record; a fresh file gets every step; a file newer than this
// program is refused untouched (safety_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "records/recordstore.h"
#include "records/schema.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

// Version 1 as it was released.
const char* kVersion1 = R"sql(
PRAGMA journal_mode=WAL;
BEGIN;
CREATE TABLE visits (
    id INTEGER PRIMARY KEY, identity TEXT, label TEXT NOT NULL DEFAULT '', port TEXT NOT NULL,
    baud INTEGER NOT NULL, bench TEXT NOT NULL, program_version TEXT NOT NULL,
    started INTEGER NOT NULL, ended INTEGER, technician TEXT NOT NULL DEFAULT '',
    verdict INTEGER NOT NULL DEFAULT 0, notes TEXT NOT NULL DEFAULT '',
    n_readings INTEGER NOT NULL DEFAULT 0, n_config_reads INTEGER NOT NULL DEFAULT 0,
    n_config_writes INTEGER NOT NULL DEFAULT 0, n_commands INTEGER NOT NULL DEFAULT 0,
    n_errors INTEGER NOT NULL DEFAULT 0, command_kinds INTEGER NOT NULL DEFAULT 0);
CREATE INDEX visits_started ON visits (started);
CREATE TABLE readings (
    id INTEGER PRIMARY KEY, visit INTEGER NOT NULL REFERENCES visits (id), at INTEGER NOT NULL,
    gas_centi INTEGER NOT NULL, lpg INTEGER NOT NULL, temperature_deci INTEGER NOT NULL,
    battery_centi INTEGER NOT NULL);
CREATE INDEX readings_visit ON readings (visit);
CREATE TABLE config_reads (
    id INTEGER PRIMARY KEY, visit INTEGER NOT NULL REFERENCES visits (id), at INTEGER NOT NULL,
    block BLOB NOT NULL, verdict INTEGER NOT NULL, zgo INTEGER NOT NULL, lbo INTEGER NOT NULL,
    ht INTEGER NOT NULL, lm19 INTEGER NOT NULL, batdiv INTEGER NOT NULL,
    tempdiv INTEGER NOT NULL, auto_cal INTEGER NOT NULL);
CREATE INDEX config_reads_visit ON config_reads (visit);
CREATE TABLE config_writes (
    id INTEGER PRIMARY KEY, visit INTEGER NOT NULL REFERENCES visits (id), at INTEGER NOT NULL,
    before BLOB, after BLOB NOT NULL, verdict INTEGER NOT NULL);
CREATE INDEX config_writes_visit ON config_writes (visit);
CREATE TABLE commands (
    id INTEGER PRIMARY KEY, visit INTEGER NOT NULL REFERENCES visits (id), at INTEGER NOT NULL,
    kind INTEGER NOT NULL, name TEXT NOT NULL, answered INTEGER NOT NULL, reply BLOB NOT NULL);
CREATE INDEX commands_visit ON commands (visit);
CREATE TABLE errors (
    id INTEGER PRIMARY KEY, visit INTEGER NOT NULL REFERENCES visits (id), at INTEGER NOT NULL,
    kind INTEGER NOT NULL, text TEXT NOT NULL);
CREATE INDEX errors_visit ON errors (visit);
INSERT INTO visits (identity, port, baud, bench, program_version, started, ended, technician,
                    verdict, notes, n_readings, n_commands, command_kinds)
    VALUES ('OLD-DEVICE-9', 'COM5', 9600, 'bench-1', '0.9', 1797343387, 1797343487,
            'A. Old', 1, 'from version 1', 2, 1, 16);
INSERT INTO readings (visit, at, gas_centi, lpg, temperature_deci, battery_centi)
    VALUES (1, 1797343390, 125, 0, -175, 371), (1, 1797343400, 250, 1, 220, 370);
INSERT INTO commands (visit, at, kind, name, answered, reply)
    VALUES (1, 1797343395, 4, 'Do CALibration', 1, x'0D0A');
PRAGMA user_version=1;
PRAGMA application_id=1448240483;
COMMIT;
)sql";

TEST(RecordStoreSchema, StepsAreNumberedInOrderAndTheApplicationIdIsOurs) {
    int expected = 1;
    for (const TSchemaStep& s : SchemaSteps()) EXPECT_EQ(s.version, expected++);
    EXPECT_EQ(TRecordStore::SchemaVersion(), expected - 1);
    EXPECT_EQ(kRecordsApplicationId, 1448240483);  // the number version 1 files carry
}

TEST(RecordStoreSchema, AVersionOneFileIsUpgradedAndKeepsItsRecords) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    ASSERT_EQ(Exec(file, kVersion1), SQLITE_OK);
    ASSERT_EQ(Query(file, "PRAGMA user_version"), "1");

    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->FileSchemaVersion(), TRecordStore::SchemaVersion());
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");

    const auto loaded = store->LoadVisit(1);
    ASSERT_TRUE(loaded.Ok()) << loaded.status.message;
    const TVisit& v = loaded.value;
    EXPECT_EQ(v.start.identity, "OLD-DEVICE-9");
    EXPECT_EQ(v.start.port, "COM5");
    EXPECT_EQ(v.start.baud, 9600);
    EXPECT_EQ(v.notes.technician, "A. Old");
    EXPECT_EQ(v.notes.verdict, TVisitVerdict::Pass);
    ASSERT_EQ(v.readings.size(), 2u);
    EXPECT_EQ(ReadingCsvRow(v.readings[0].reading),
              ReadingCsvRow(Reading(1797343390, 1.25, false, -17.5, 3.71)));
    EXPECT_TRUE(v.readings[1].reading.lpg);
    ASSERT_EQ(v.commands.size(), 1u);
    EXPECT_EQ(v.commands[0].reply, "\r\n");
    // What version 2 added, at its defaults.
    EXPECT_EQ(v.notes.gasKind, TTestGasKind::None);
    EXPECT_DOUBLE_EQ(v.notes.tolerancePercent, kDefaultTolerancePercent);
    EXPECT_FALSE(v.readings[0].testGas);
    const auto listed = store->ListVisits().value;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(WhatWasDone(listed[0]), "2 readings, calibration");

    // And it takes the new version's records.
    TVisitNotes n = v.notes;
    n.gasKind = TTestGasKind::Methane;
    n.gasConcentration = 2.5;
    ASSERT_TRUE(store->UpdateVisitNotes(1, n).Ok());
    ASSERT_TRUE(store->AddReading(1, Reading(1797343410, 2.5), true).Ok());
    const auto again = store->LoadVisit(1).value;
    EXPECT_EQ(again.notes.gasKind, TTestGasKind::Methane);
    ASSERT_EQ(again.readings.size(), 3u);
    EXPECT_TRUE(again.readings[2].testGas);
    store.reset();

    // Opened again, nothing more is done to it.
    const std::string upgraded = ReadFileText(file);
    auto reopened = OpenOrFail(file, {TStoreAccess::Read});
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->FileSchemaVersion(), TRecordStore::SchemaVersion());
    reopened.reset();
    EXPECT_TRUE(ReadFileText(file) == upgraded);
}

// Reading a version 1 file (the history, the report) upgrades a copy in memory, never the
// file: its bytes stay, it stays version 1, and the records read with the new version's
// defaults. The same while a recorder of the old version has it open.
TEST(RecordStoreSchema, AVersionOneFileIsReadWithoutBeingUpgraded) {
    for (bool held : {false, true}) {
        TTempDir dir;
        const std::string file = dir.File("vorlane-records.db");
        ASSERT_EQ(Exec(file, kVersion1), SQLITE_OK);
        sqlite3* holder = nullptr;
        if (held) {
            // An open connection in WAL mode keeps its -wal and -shm beside the file.
            ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
            ASSERT_EQ(
                sqlite3_exec(holder, "SELECT count(*) FROM visits", nullptr, nullptr, nullptr),
                SQLITE_OK);
            ASSERT_TRUE(FileExists(file + "-wal"));
        }
        const std::string before = ReadFileText(file);
        {
            auto store = OpenOrFail(file, {TStoreAccess::Read});
            ASSERT_TRUE(store) << "held " << held;
            const auto loaded = store->LoadVisit(1);
            ASSERT_TRUE(loaded.Ok()) << loaded.status.message;
            EXPECT_EQ(loaded.value.start.identity, "OLD-DEVICE-9");
            ASSERT_EQ(loaded.value.readings.size(), 2u);
            EXPECT_FALSE(loaded.value.readings[0].testGas);
            EXPECT_DOUBLE_EQ(loaded.value.notes.tolerancePercent, kDefaultTolerancePercent);
            EXPECT_EQ(store->ListVisits().value.size(), 1u);
        }
        sqlite3_close(holder);
        EXPECT_EQ(Query(file, "PRAGMA user_version"), "1") << "held " << held;
        if (!held) {
            EXPECT_TRUE(ReadFileText(file) == before) << "the file was changed";
            EXPECT_FALSE(FileExists(file + "-wal"));
            EXPECT_FALSE(FileExists(file + "-shm"));
        }
    }
}

// Configuration reads and writes recorded before the store kept their order: read as they are
// (no order known: by their time, as then), and a record added after the upgrade gets the
// next number of the visit's order.
TEST(RecordStoreSchema, ConfigurationRecordsOfAnOlderFileHaveNoOrderAndNewOnesDo) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    ASSERT_EQ(Exec(file, kVersion1), SQLITE_OK);
    TConfigBlock after = kBlock;
    after[2] = 45;
    after[15] = CalcCrc(after);
    auto hex = [](const TConfigBlock& b) {
        std::string h;
        for (unsigned char c : b) {
            char x[3];
            std::snprintf(x, sizeof x, "%02X", c);
            h += x;
        }
        return h;
    };
    const std::string rows =
        "INSERT INTO config_reads (visit, at, block, verdict, zgo, lbo, ht, lm19, batdiv, "
        "tempdiv, auto_cal) VALUES (1, 1797343390, x'" +
        hex(kBlock) +
        "', 0, 300, 600, 30, 400, 10, 20, 1);"
        "INSERT INTO config_writes (visit, at, before, after, verdict) VALUES (1, 1797343390, x'" +
        hex(kBlock) + "', x'" + hex(after) + "', 0);";
    ASSERT_EQ(Exec(file, rows), SQLITE_OK);

    for (const TStoreAccess access : {TStoreAccess::Read, TStoreAccess::Record}) {
        auto store = OpenOrFail(file, {access});
        ASSERT_TRUE(store);
        const TVisit v = store->LoadVisit(1).value;
        ASSERT_EQ(v.configReads.size(), 1u);
        ASSERT_EQ(v.configWrites.size(), 1u);
        EXPECT_EQ(v.configReads[0].seq, 0);
        EXPECT_EQ(v.configWrites[0].seq, 0);
        EXPECT_EQ(v.configWrites[0].after, after);
    }
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddConfigRead(1, {1797343391, after, TConfigVerdict::Ok}).Ok());
    ASSERT_TRUE(store->AddConfigWrite(1, {1797343391, after, kBlock, TConfigVerdict::Ok}).Ok());
    const TVisit v = store->LoadVisit(1).value;
    ASSERT_EQ(v.configReads.size(), 2u);
    ASSERT_EQ(v.configWrites.size(), 2u);
    EXPECT_EQ(v.configReads[1].seq, 1);
    EXPECT_EQ(v.configWrites[1].seq, 2);
}

// A file of the given older version as that version wrote it: version 1's tables, the steps
// after it up to version (released steps never change), and 40 more visits with records of
// every kind, some ended, some not (a crash), one with a verdict.
void MakeOlderFile(const std::string& file, int version) {
    ASSERT_EQ(Exec(file, kVersion1), SQLITE_OK);
    for (const TSchemaStep& step : SchemaSteps()) {
        if (step.version <= 1 || step.version > version) continue;
        ASSERT_EQ(Exec(file, std::string("BEGIN;") + step.sql + "PRAGMA user_version=" +
                                 std::to_string(step.version) + ";COMMIT;"),
                  SQLITE_OK)
            << "step " << step.version;
    }
    std::string rows = "BEGIN;";
    for (int i = 2; i <= 41; ++i) {
        const std::string id = std::to_string(i), at = std::to_string(1797343387 + i * 1000);
        rows +=
            "INSERT INTO visits (id, identity, label, port, baud, bench, program_version, "
            "started, ended, verdict, n_readings, n_commands, n_errors, n_config_reads) "
            "VALUES (" +
            id + ", " + (i % 5 ? "'DEV-" + id + "'" : "NULL") + ", 'SN-" + std::to_string(i % 7) +
            "', '/dev/ttyUSB0', 19200, 'bench-1', '1.0', " + at + ", " +
            (i % 4 ? at + " + 600" : "NULL") + ", " + (i == 9 ? "2" : "0") +
            ", 3, 1, 1, 1);"
            "INSERT INTO readings (visit, at, gas_centi, lpg, temperature_deci, "
            "battery_centi) VALUES (" +
            id + ", " + at + ", " + id + ", 0, 215, 371), (" + id + ", " + at + " + 1, 2" + id +
            ", 1, 216, 370), (" + id + ", " + at + " + 2, 3" + id +
            ", 0, 217, 369);"
            "INSERT INTO commands (visit, at, kind, name, answered, reply) VALUES (" +
            id + ", " + at +
            ", 6, 'Info', 1, x'00FF41');"
            "INSERT INTO errors (visit, at, kind, text) VALUES (" +
            id + ", " + at +
            ", 0, 'Receive error!');"
            "INSERT INTO config_reads (visit, at, block, verdict, zgo, lbo, ht, lm19, "
            "batdiv, tempdiv, auto_cal) VALUES (" +
            id + ", " + at +
            ", x'012C1E025801900A1401646E78828C6B', 0, 300, 600, 30, 400, 10, 20, 1);";
    }
    rows += "COMMIT;";
    ASSERT_EQ(Exec(file, rows), SQLITE_OK);
    ASSERT_EQ(Query(file, "PRAGMA user_version"), std::to_string(version));
}

// What every record of a file holds, as version 1 to 3 wrote it: the same before and after
// the upgrade means nothing was lost or changed.
std::string OlderRecords(const std::string& file) {
    std::string all;
    for (const char* sql :
         {"SELECT group_concat(id || '|' || coalesce(identity, '-') || '|' || label || '|' || "
          "port || '|' || baud || '|' || bench || '|' || started || '|' || coalesce(ended, '-') "
          "|| '|' || verdict || '|' || technician || '|' || n_readings || '|' || n_errors, ';') "
          "FROM (SELECT * FROM visits ORDER BY id)",
          "SELECT count(*) || '|' || sum(id * visit) || '|' || sum(at) || '|' || sum(gas_centi) "
          "|| '|' || sum(lpg) FROM readings",
          "SELECT count(*) || '|' || sum(visit) || '|' || group_concat(hex(reply)) FROM commands",
          "SELECT count(*) || '|' || sum(visit) || '|' || group_concat(text) FROM errors",
          "SELECT count(*) || '|' || sum(visit) || '|' || group_concat(hex(block)) FROM "
          "config_reads"})
        all += Query(file, sql) + "\n";
    return all;
}

// OlderRecords as they read once the visits a crash left open are closed at their last
// record (each visit's last: its third reading, at its start + 2): worked out on a copy.
std::string OlderRecordsOnceClosed(const std::string& file) {
    const std::string copy = file + "-closed.db";
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Exec(copy, "UPDATE visits SET ended = started + 2 WHERE ended IS NULL"), SQLITE_OK);
    const std::string records = OlderRecords(copy);
    std::filesystem::remove(copy);
    return records;
}

bool IsUuid4(const std::string& s) {
    static const std::regex pattern(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(s, pattern);
}

// A file of version 1, 2 or 3 opened for recording: every record kept as it was, every visit
// given a UUID of its own, every ended visit waiting for the workshop's server, and no
// certificate given by the upgrade itself. The visits a crash left open (nobody else has the
// file open) are ended at their last record, marked so, and wait for the server too.
TEST(RecordStoreSchema, AnOlderFileIsUpgradedToTheWorkshopsVersionKeepingEveryRecord) {
    for (int version = 1; version <= 3; ++version) {
        TTempDir dir;
        const std::string file = dir.File("vorlane-records.db");
        MakeOlderFile(file, version);
        const std::string before = OlderRecordsOnceClosed(file);
        ASSERT_EQ(before.find("<error>"), std::string::npos) << before;

        auto store = OpenOrFail(file);
        ASSERT_TRUE(store) << "version " << version;
        EXPECT_EQ(store->FileSchemaVersion(), TRecordStore::SchemaVersion());
        EXPECT_EQ(OlderRecords(file), before) << "version " << version;
        EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");

        const auto listed = store->ListVisits();
        ASSERT_TRUE(listed.Ok());
        ASSERT_EQ(listed.value.size(), 41u);
        std::set<std::string> uuids;
        for (const TVisitSummary& v : listed.value) {
            EXPECT_TRUE(IsUuid4(v.uuid)) << v.uuid;
            EXPECT_EQ(v.certificate, "");
            uuids.insert(v.uuid);
        }
        EXPECT_EQ(uuids.size(), 41u) << "every visit its own UUID";
        EXPECT_EQ(Query(file,
                        "SELECT count(*) FROM visits WHERE rev = 1 AND synced_rev = 0 "
                        "AND records_synced = 0 AND interval_days = 0 AND closed_later = 0"),
                  "31");
        EXPECT_EQ(Query(file,
                        "SELECT group_concat(id) FROM visits WHERE rev = 2 AND closed_later = 1 "
                        "AND owner = ''"),
                  "4,8,12,16,20,24,28,32,36,40");
        // Visit 1, the 30 of the 40 made ended, and the 10 a crash left open.
        EXPECT_EQ(store->CountPendingSync().value, 41);
        EXPECT_EQ(store->CertificateNumbersLeft().value, 0);
        const TVisit v = store->LoadVisit(9).value;
        EXPECT_EQ(v.notes.verdict, TVisitVerdict::Fail);
        EXPECT_EQ(v.notes.intervalDays, 0);
        EXPECT_EQ(v.uuid, Query(file, "SELECT uuid FROM visits WHERE id = 9"));

        // New visits come after the old ones, with UUIDs of their own.
        const auto added = store->BeginVisit(Start());
        ASSERT_TRUE(added.Ok());
        EXPECT_EQ(added.value, 42);
        const std::string uuid = store->LoadVisit(added.value).value.uuid;
        EXPECT_TRUE(IsUuid4(uuid));
        EXPECT_EQ(uuids.count(uuid), 0u);
    }
}

// Read only (the history, the report), a version 3 file is upgraded in a copy in memory: the
// visits read with UUIDs, the file is left byte for byte as it was, still version 3.
TEST(RecordStoreSchema, AVersionThreeFileIsReadWithUuidsWithoutBeingUpgraded) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    MakeOlderFile(file, 3);
    const std::string before = ReadFileText(file);
    {
        auto store = OpenOrFail(file, {TStoreAccess::Read});
        ASSERT_TRUE(store);
        const auto listed = store->ListVisits().value;
        ASSERT_EQ(listed.size(), 41u);
        std::set<std::string> uuids;
        for (const TVisitSummary& v : listed) {
            EXPECT_TRUE(IsUuid4(v.uuid)) << v.uuid;
            uuids.insert(v.uuid);
        }
        EXPECT_EQ(uuids.size(), 41u);
        EXPECT_EQ(store->LoadVisit(2).value.readings.size(), 3u);
    }
    EXPECT_TRUE(ReadFileText(file) == before) << "the file was changed";
    EXPECT_EQ(Query(file, "PRAGMA user_version"), "3");
    EXPECT_FALSE(FileExists(file + "-wal"));
}

// A file of version 4 opened for recording: every record kept, no gas test in any visit,
// and a gas test then recorded into one of its visits reads back.
TEST(RecordStoreSchema, AVersionFourFileIsUpgradedToGasTestsKeepingEveryRecord) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    // Its visits made at version 3, then given their UUIDs by step 4 as a released program did.
    MakeOlderFile(file, 3);
    ASSERT_EQ(
        Exec(file, std::string("BEGIN;") + SchemaSteps()[3].sql + "PRAGMA user_version=4;COMMIT;"),
        SQLITE_OK);
    ASSERT_EQ(Query(file, "PRAGMA user_version"), "4");
    const std::string before = OlderRecordsOnceClosed(file);
    const std::string uuids = Query(file, "SELECT group_concat(uuid) FROM visits");
    ASSERT_EQ(before.find("<error>"), std::string::npos) << before;

    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->FileSchemaVersion(), TRecordStore::SchemaVersion());
    EXPECT_EQ(OlderRecords(file), before);
    EXPECT_EQ(Query(file, "SELECT group_concat(uuid) FROM visits"), uuids);
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(store->ListVisits().value.size(), 41u);
    EXPECT_TRUE(store->LoadVisit(9).value.gasTests.empty());

    TGasTestRecord t;
    t.started = 1797343400;
    t.gasKind = TTestGasKind::Methane;
    t.gasConcentration = 2.5;
    const auto begun = store->BeginGasTest(9, t);
    ASSERT_TRUE(begun.Ok()) << begun.status.message;
    ASSERT_TRUE(store->AddGasTestStep(begun.value, {0.25, "before", "began", "check"}).Ok());
    t.verdict = TVisitVerdict::Pass;
    t.reason = "reads 2.50 % CH4 against 2.50 %: 0.0 %, within 10 %";
    t.asFound = 2.5;
    ASSERT_TRUE(store->EndGasTest(begun.value, t).Ok());
    const TVisit v = store->LoadVisit(9).value;
    ASSERT_EQ(v.gasTests.size(), 1u);
    EXPECT_EQ(v.gasTests[0].reason, t.reason);
    EXPECT_EQ(v.gasTests[0].asFound, 2.5);
    ASSERT_EQ(v.gasTests[0].steps.size(), 1u);
    EXPECT_EQ(v.gasTests[0].steps[0].outcome, "began");
    EXPECT_FALSE(store->BeginGasTest(999, t).Ok()) << "no such visit";
    EXPECT_FALSE(store->AddGasTestStep(999, {}).Ok()) << "no such test";
}

// A file of version 5 opened for recording: every record kept; the visits it holds have no
// owner, those a crash left open are closed (nobody else has the file open) and say so in the
// history; a visit begun now has this process as its owner and stays open beside it.
TEST(RecordStoreSchema, AVersionFiveFileIsUpgradedToOwnedVisitsKeepingEveryRecord) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    // Its visits made at version 3, then steps 4 and 5 as released programs ran them.
    MakeOlderFile(file, 3);
    for (int step : {4, 5})
        ASSERT_EQ(Exec(file, std::string("BEGIN;") + SchemaSteps()[step - 1].sql +
                                 "PRAGMA user_version=" + std::to_string(step) + ";COMMIT;"),
                  SQLITE_OK);
    const std::string before = OlderRecordsOnceClosed(file);
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->FileSchemaVersion(), TRecordStore::SchemaVersion());
    EXPECT_EQ(OlderRecords(file), before);
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM visits WHERE owner = ''"), "41");
    int closed = 0;
    for (const TVisitSummary& v : store->ListVisits().value) {
        EXPECT_TRUE(v.ended) << v.id;
        closed += v.closedLater ? 1 : 0;
        EXPECT_EQ(v.closedLater, v.id % 4 == 0) << v.id;
    }
    EXPECT_EQ(closed, 10);
    EXPECT_TRUE(store->LoadVisit(8).value.closedLater);
    EXPECT_EQ(store->LoadVisit(8).value.ended, 1797351387 + 2);

    const TVisitId mine = store->BeginVisit(Start()).value;
    ASSERT_NE(mine, 0);
    EXPECT_NE(Query(file, "SELECT owner FROM visits WHERE id = " + std::to_string(mine)), "");
    OpenOrFail(file).reset();  // another opening for recording in this process
    EXPECT_FALSE(store->LoadVisit(mine).value.ended) << "the visit under way was closed";
}

// A fresh file: every step, each one leaving the version it names.
TEST(RecordStoreSchema, AFreshFileGetsEveryStep) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    OpenOrFail(file).reset();
    EXPECT_EQ(Query(file, "PRAGMA user_version"), std::to_string(TRecordStore::SchemaVersion()));
    EXPECT_EQ(Query(file, "PRAGMA application_id"), std::to_string(kRecordsApplicationId));
    EXPECT_EQ(Query(file, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Query(file,
                    "SELECT count(*) FROM pragma_table_info('readings') "
                    "WHERE name = 'test_gas'"),
              "1");
    EXPECT_EQ(
        Query(file, "SELECT count(*) FROM pragma_table_info('config_reads') WHERE name = 'seq'") +
            Query(file,
                  "SELECT count(*) FROM pragma_table_info('config_writes') "
                  "WHERE name = 'seq'"),
        "11");
    EXPECT_EQ(Query(file,
                    "SELECT count(*) FROM pragma_table_info('visits') WHERE name IN ('uuid', "
                    "'rev', 'synced_rev', 'records_synced', 'certificate', 'interval_days')"),
              "6");
    EXPECT_EQ(Query(file, "SELECT value FROM meta WHERE key = 'certificate_sequence'"), "0");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM certificate_numbers"), "0");
    EXPECT_EQ(Query(file,
                    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                    "('gas_tests', 'gas_test_steps')"),
              "2");
}

}  // namespace
