// The store's writer and reader: a visit recorded as a session records it and read back
// whole, the history's list with its search and since-date, device text kept as data, and
// records for a visit that does not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/recordsfile.h"
#include "records/recordstore.h"
#include "records/storesys.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

TEST(RecordsFile, NamedAfterTheLogBesideIt) {
    struct Case {
        const char* log;
        const char* db;
    } cases[] = {
        {"/opt/vorlane/vorlane.log", "/opt/vorlane/vorlane-records.db"},
        {"/home/t/.local/state/vorlane/vorlane.log",
         "/home/t/.local/state/vorlane/vorlane-records.db"},
        {"C:\\Users\\t\\AppData\\Local\\Vorlane\\vorlane.log",
         "C:\\Users\\t\\AppData\\Local\\Vorlane\\vorlane-records.db"},
        {"/x/meter.log", "/x/meter-records.db"},
        {"/x/odd", "/x/odd-records.db"},
        {".log", ".log-records.db"},
    };
    for (auto& c : cases) EXPECT_EQ(RecordsFileNameOf(c.log), c.db) << c.log;
}

// A visit as the session records it: unidentified at first, then Info read, readings (one
// with the test gas), the block read and written, a calibration answered, a restart missed
// with its "Receive error!", the end; then what the technician adds.
TEST(RecordStore, AVisitIsRecordedAndReadBackWhole) {
    TTempDir dir;
    const std::string file = dir.File("sub/folder/vorlane-records.db");  // folders are made
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->FileSchemaVersion(), TRecordStore::SchemaVersion());

    const auto begun = store->BeginVisit(Start());
    ASSERT_TRUE(begun.Ok()) << begun.status.message;
    const TVisitId v = begun.value;
    ASSERT_GT(v, 0);
    auto listed = store->ListVisits();
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_FALSE(listed.value[0].identity);
    EXPECT_EQ(IdentityText(listed.value[0].identity), "unidentified");

    const std::string info = "HELLO-DEVICE-1\r\n";
    TConfigBlock after = kBlock;
    after[0] = 0x01, after[1] = 0x40;  // zgo 320
    after[15] = CalcCrc(after);
    struct Step {
        const char* what;
        std::function<TStoreStatus()> run;
    } steps[] = {
        {"identity", [&] { return store->SetIdentity(v, info); }},
        {"reading 1", [&] { return store->AddReading(v, Reading(kWhen + 1, 1.25, false, -17.5)); }},
        {"config read",
         [&] {
             return store->AddConfigRead(v, {kWhen + 2, kBlock, TConfigVerdict::Ok});
         }},
        {"config write",
         [&] {
             return store->AddConfigWrite(v, {kWhen + 3, kBlock, after, TConfigVerdict::Ok});
         }},
        {"calibration",
         [&] {
             return store->AddCommand(
                 v, {kWhen + 4, TCommandKind::Calibration, "Do CALibration", true, "\r\n"});
         }},
        {"reading 2", [&] { return store->AddReading(v, Reading(kWhen + 5, 2.48), true); }},
        {"restart",
         [&] {
             return store->AddCommand(v, {kWhen + 6, TCommandKind::Restart, "ReStart", false, ""});
         }},
        {"error",
         [&] {
             return store->AddError(v, {kWhen + 6, TErrorKind::Receive, "Receive error!"});
         }},
        {"reading 3",
         [&] { return store->AddReading(v, Reading(kWhen + 7, -0.5, true, 22.0, 3.70)); }},
        {"end", [&] { return store->EndVisit(v, kWhen + 8); }},
    };
    for (auto& s : steps) {
        const TStoreStatus st = s.run();
        EXPECT_TRUE(st.Ok()) << s.what << ": " << st.message;
    }
    TVisitNotes notes;
    notes.label = "SN 004711";
    notes.technician = "K. Tanaka";
    notes.gasKind = TTestGasKind::Methane;
    notes.gasConcentration = 2.5;
    notes.gasLot = "L-2291";
    notes.gasExpiry = "2027-06";
    notes.tolerancePercent = 5;
    notes.verdict = TVisitVerdict::Pass;
    notes.notes = "Sensor head cleaned.\nSecond line.";
    ASSERT_TRUE(store->UpdateVisitNotes(v, notes).Ok());
    store.reset();

    // Read back through a store of its own, as the history and the report do.
    TStoreStatus st;
    auto reader = TRecordStore::Open(file, st, {TStoreAccess::Read});
    ASSERT_TRUE(reader) << st.message;
    const auto loaded = reader->LoadVisit(v);
    ASSERT_TRUE(loaded.Ok()) << loaded.status.message;
    const TVisit& x = loaded.value;
    EXPECT_EQ(x.start.identity, info);  // byte for byte, CR LF included
    EXPECT_EQ(x.start.port, "/dev/ttyUSB0");
    EXPECT_EQ(x.start.baud, 19200);
    EXPECT_EQ(x.start.bench, "bench-7");
    EXPECT_EQ(x.start.programVersion, "1.0");
    EXPECT_EQ(x.start.started, kWhen);
    EXPECT_EQ(x.ended, kWhen + 8);

    ASSERT_EQ(x.readings.size(), 3u);
    EXPECT_EQ(ReadingCsvRow(x.readings[0].reading),
              ReadingCsvRow(Reading(kWhen + 1, 1.25, false, -17.5)));
    EXPECT_EQ(ReadingCsvRow(x.readings[2].reading),
              ReadingCsvRow(Reading(kWhen + 7, -0.5, true, 22.0, 3.70)));
    EXPECT_FALSE(x.readings[0].testGas);
    EXPECT_TRUE(x.readings[1].testGas);
    EXPECT_TRUE(x.readings[2].reading.lpg);

    ASSERT_EQ(x.configReads.size(), 1u);
    EXPECT_EQ(x.configReads[0].block, kBlock);
    EXPECT_EQ(x.configReads[0].verdict, TConfigVerdict::Ok);
    ASSERT_EQ(x.configWrites.size(), 1u);
    EXPECT_EQ(x.configWrites[0].before, kBlock);
    EXPECT_EQ(x.configWrites[0].after, after);
    EXPECT_EQ(x.configWrites[0].when, kWhen + 3);

    ASSERT_EQ(x.commands.size(), 2u);
    EXPECT_EQ(x.commands[0].kind, TCommandKind::Calibration);
    EXPECT_EQ(x.commands[0].name, "Do CALibration");
    EXPECT_TRUE(x.commands[0].answered);
    EXPECT_EQ(x.commands[0].reply, "\r\n");
    EXPECT_EQ(x.commands[1].kind, TCommandKind::Restart);
    EXPECT_FALSE(x.commands[1].answered);
    EXPECT_EQ(x.commands[1].reply, "");
    ASSERT_EQ(x.errors.size(), 1u);
    EXPECT_EQ(x.errors[0].text, "Receive error!");
    EXPECT_EQ(x.errors[0].when, kWhen + 6);

    EXPECT_EQ(x.notes.label, "SN 004711");
    EXPECT_EQ(x.notes.technician, "K. Tanaka");
    EXPECT_EQ(x.notes.gasKind, TTestGasKind::Methane);
    EXPECT_DOUBLE_EQ(x.notes.gasConcentration, 2.5);
    EXPECT_EQ(x.notes.gasLot, "L-2291");
    EXPECT_EQ(x.notes.gasExpiry, "2027-06");
    EXPECT_DOUBLE_EQ(x.notes.tolerancePercent, 5);
    EXPECT_EQ(x.notes.verdict, TVisitVerdict::Pass);
    EXPECT_EQ(x.notes.notes, "Sensor head cleaned.\nSecond line.");

    // The seven values of the read are in the file as numbers, for anyone looking at it.
    EXPECT_EQ(Query(file,
                    "SELECT zgo || ',' || lbo || ',' || ht || ',' || lm19 || ',' || "
                    "batdiv || ',' || tempdiv || ',' || auto_cal FROM config_reads"),
              "300,600,30,400,10,20,1");

    // The history's line for it.
    listed = reader->ListVisits();
    ASSERT_EQ(listed.value.size(), 1u);
    const TVisitSummary& s = listed.value[0];
    EXPECT_EQ(IdentityText(s.identity), "HELLO-DEVICE-1");
    EXPECT_EQ(s.readings, 3);
    EXPECT_EQ(s.configReads, 1);
    EXPECT_EQ(s.configWrites, 1);
    EXPECT_EQ(s.commands, 2);
    EXPECT_EQ(s.errors, 1);
    EXPECT_EQ(s.verdict, TVisitVerdict::Pass);
    EXPECT_EQ(WhatWasDone(s),
              "3 readings, configuration read, configuration written, calibration, restart, "
              "1 error");
}

// Identity texts with SQL's and markup's special characters, quotes, bytes that are not
// UTF-8 and a NUL are stored as given and found by plain substring search, case-insensitively,
// in the identity or the technician's label.
TEST(RecordStore, DeviceTextIsKeptAsDataAndSearchedLiterally) {
    TTempDir dir;
    auto store = OpenOrFail(dir.File("r.db"));
    ASSERT_TRUE(store);
    const std::vector<std::string> identities = {
        "'; DROP TABLE visits;--",          // 1
        "<b>x</b> & \"quoted\"",            // 2
        "GAS 50% _under_score",             // 3
        std::string("DEG\xB0 C\0nul", 11),  // 4
        "Robert'); --",                     // 5
        "HELLO-DEVICE-1\r\n",               // 6
    };
    std::vector<TVisitId> ids;
    for (std::size_t i = 0; i < identities.size(); ++i) {
        auto b = store->BeginVisit(Start(kWhen + static_cast<std::time_t>(i)));
        ASSERT_TRUE(b.Ok());
        ASSERT_TRUE(store->SetIdentity(b.value, identities[i]).Ok());
        ids.push_back(b.value);
    }
    auto unidentified = store->BeginVisit(Start(kWhen + 100));  // 7
    TVisitNotes labelled;
    labelled.label = "Line 3 / 100%";
    ASSERT_TRUE(store->UpdateVisitNotes(unidentified.value, labelled).Ok());
    ids.push_back(unidentified.value);

    for (std::size_t i = 0; i < identities.size(); ++i)
        EXPECT_EQ(store->LoadVisit(ids[i]).value.start.identity, identities[i]) << i;
    EXPECT_EQ(Query(dir.File("r.db"), "SELECT count(*) FROM visits"), "7");

    struct Case {
        std::string text;
        std::vector<int> visits;  // 1-based, newest first
    } cases[] = {
        {"", {7, 6, 5, 4, 3, 2, 1}},
        {"'; DROP TABLE visits;--", {1}},
        {"'", {5, 1}},
        {"--", {5, 1}},
        {"%", {7, 3}},
        {"_", {3}},
        {"50%", {3}},
        {"<b>", {2}},
        {"\"quoted\"", {2}},
        {"hello-device", {6}},
        {"HELLO", {6}},
        {"DEG\xB0", {4}},
        {"deg\u00B0 c", {4}},
        {"unidentified", {7}},
        {"line 3", {7}},
        {"no such device", {}},
    };
    for (auto& c : cases) {
        TVisitFilter f;
        f.deviceText = c.text;
        const auto r = store->ListVisits(f);
        ASSERT_TRUE(r.Ok()) << r.status.message;
        std::vector<int> got;
        for (const auto& s : r.value)
            got.push_back(static_cast<int>(std::find(ids.begin(), ids.end(), s.id) - ids.begin()) +
                          1);
        EXPECT_EQ(got, c.visits) << "search: " << c.text;
    }
}

// One rule for device text: valid UTF-8 as it is, any other byte as the character of its
// number, control characters as spaces.
TEST(DeviceText, EveryByteReadsAsACharacter) {
    struct Case {
        std::string bytes, shown;
    } cases[] = {
        {"GASDET-42 FW 2.1", "GASDET-42 FW 2.1"},
        {"\xB5\xE9\xFF", "\u00B5\u00E9\u00FF"},  // not UTF-8: each byte a character
        {"\u00B5\u00E9 \u20AC \U0001F600", "\u00B5\u00E9 \u20AC \U0001F600"},  // valid UTF-8 kept
        {"\xC3\xA9\xE9", "\u00E9\u00E9"},                                      // valid then not
        {"\xC3", "\u00C3"},                 // a sequence cut short
        {"\xC0\xAF", "\u00C0\u00AF"},       // an overlong form
        {"\xED\xA0\x80", "\u00ED\u00A0 "},  // a surrogate; 0x80 is C1
        {"\xF4\x90\x80\x80", "\u00F4   "},  // above U+10FFFF
        {"a\tb\r\n\x7F", "a b   "},         // control characters
        {"\xC2\x85x\x9B",
         " x "},  // C1 controls, as UTF-8 and as bytes (the first is one character)
        {std::string("nul\0x", 5), "nul x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceTextUtf8(c.bytes), c.shown) << c.bytes;
    EXPECT_EQ(IdentityText(std::string("\r\n \xB5\xE9\xFF\r\n")), "\u00B5\u00E9\u00FF");
    EXPECT_EQ(IdentityText(std::nullopt), "unidentified");
}

// The history's search finds an identity by its text as shown: "µé" finds B5 E9 FF, and
// ASCII letters of either case alike; the stored bytes stay as they came.
TEST(RecordStore, DeviceTextIsSearchedAsItIsShown) {
    TTempDir dir;
    auto store = OpenOrFail(dir.File("r.db"));
    ASSERT_TRUE(store);
    const TVisitId latin = store->BeginVisit(Start(kWhen)).value;
    ASSERT_TRUE(store->SetIdentity(latin, "Sensor \xB5\xE9\xFF-7\r\n").Ok());
    const TVisitId utf8 = store->BeginVisit(Start(kWhen + 1)).value;
    ASSERT_TRUE(store->SetIdentity(utf8, "Capteur \u00E9t\u00E9").Ok());
    struct Case {
        std::string text;
        std::vector<TVisitId> visits;
    } cases[] = {
        {"\u00B5\u00E9", {latin}}, {"\u00B5\u00E9\u00FF-7", {latin}}, {"SENSOR \u00B5", {latin}},
        {"\xB5\xE9", {latin}},  // the same bytes as typed in a Latin-1 terminal
        {"\u00E9", {utf8, latin}}, {"capteur \u00E9T\u00E9", {utf8}},
    };
    for (const auto& c : cases) {
        TVisitFilter f;
        f.deviceText = c.text;
        std::vector<TVisitId> got;
        for (const auto& v : store->ListVisits(f).value) got.push_back(v.id);
        EXPECT_EQ(got, c.visits) << c.text;
    }
    EXPECT_EQ(store->LoadVisit(latin).value.start.identity, "Sensor \xB5\xE9\xFF-7\r\n");
}

TEST(RecordStore, ListsNewestFirstSinceADate) {
    TTempDir dir;
    auto store = OpenOrFail(dir.File("r.db"));
    ASSERT_TRUE(store);
    const std::time_t day = 86400;
    // Started out of order: the list orders by start time, not by recording order.
    for (std::time_t d : {3, 1, 4, 2}) ASSERT_TRUE(store->BeginVisit(Start(kWhen + d * day)).Ok());
    struct Case {
        std::optional<std::time_t> since;
        int limit;
        std::vector<std::time_t> days;
    } cases[] = {
        {std::nullopt, 0, {4, 3, 2, 1}},  {kWhen + 2 * day, 0, {4, 3, 2}},
        {kWhen + 2 * day + 1, 0, {4, 3}}, {kWhen + 5 * day, 0, {}},
        {std::nullopt, 2, {4, 3}},
    };
    for (auto& c : cases) {
        TVisitFilter f;
        f.since = c.since;
        f.limit = c.limit;
        std::vector<std::time_t> got;
        for (const auto& s : store->ListVisits(f).value) got.push_back((s.started - kWhen) / day);
        EXPECT_EQ(got, c.days);
    }
    EXPECT_EQ(store->LoadVisit(store->LatestVisit().value).value.start.started, kWhen + 4 * day);
}

// A record for a visit that is not there is refused with a message and leaves nothing behind.
TEST(RecordStore, RecordsForAMissingVisitAreRefused) {
    TTempDir dir;
    const std::string file = dir.File("r.db");
    auto store = OpenOrFail(file);
    ASSERT_TRUE(store);
    const TVisitId v = store->BeginVisit(Start()).value;
    const TVisitId missing = v + 41;
    struct Case {
        const char* what;
        std::function<TStoreStatus()> run;
    } cases[] = {
        {"reading", [&] { return store->AddReading(missing, Reading(kWhen, 1)); }},
        {"config read", [&] { return store->AddConfigRead(missing, {}); }},
        {"config write", [&] { return store->AddConfigWrite(missing, {}); }},
        {"command", [&] { return store->AddCommand(missing, {}); }},
        {"error", [&] { return store->AddError(missing, {}); }},
        {"identity", [&] { return store->SetIdentity(missing, "x"); }},
        {"end", [&] { return store->EndVisit(missing, kWhen); }},
        {"notes", [&] { return store->UpdateVisitNotes(missing, {}); }},
        {"mark", [&] { return store->MarkTestGas(missing, 0, kWhen, true).status; }},
        {"load", [&] { return store->LoadVisit(missing).status; }},
    };
    for (auto& c : cases) {
        const TStoreStatus st = c.run();
        EXPECT_EQ(st.error, TStoreError::NoSuchVisit) << c.what;
        EXPECT_NE(st.message.find(file), std::string::npos) << st.message;
        EXPECT_NE(st.message.find("no visit " + std::to_string(missing)), std::string::npos)
            << st.message;
    }
    for (const char* table : {"readings", "config_reads", "config_writes", "commands", "errors"})
        EXPECT_EQ(Query(file, std::string("SELECT count(*) FROM ") + table), "0") << table;
    EXPECT_TRUE(store->AddReading(v, Reading(kWhen, 1)).Ok());  // the store goes on
}

// A span chosen in the history marks the readings in it, inclusive, and only those.
TEST(RecordStore, ATimeSpanMarksTheTestGasReadings) {
    TTempDir dir;
    auto store = OpenOrFail(dir.File("r.db"));
    ASSERT_TRUE(store);
    const TVisitId v = store->BeginVisit(Start()).value;
    const TVisitId other = store->BeginVisit(Start()).value;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(store->AddReading(v, Reading(kWhen + i, 1)).Ok());
        ASSERT_TRUE(store->AddReading(other, Reading(kWhen + i, 1)).Ok());
    }
    auto marked = store->MarkTestGas(v, kWhen + 3, kWhen + 6, true);
    ASSERT_TRUE(marked.Ok());
    EXPECT_EQ(marked.value, 4);
    EXPECT_EQ(store->MarkTestGas(v, kWhen + 5, kWhen + 5, false).value, 1);
    std::string flags;
    for (const auto& r : store->LoadVisit(v).value.readings) flags += r.testGas ? '1' : '0';
    EXPECT_EQ(flags, "0001101000");
    for (const auto& r : store->LoadVisit(other).value.readings) EXPECT_FALSE(r.testGas);
}

// File names as SQLite URIs, for either system's paths: what SQLite must read back as the
// same path (its own slashes kept after an empty authority, every other byte encoded).
TEST(RecordStoreFileUri, PathsOfEitherSystem) {
    struct Case {
        TPathStyle style;
        const char* path;
        const char* uri;
    } cases[] = {
        {TPathStyle::Posix, "/tmp/a b.db", "file:///tmp/a%20b.db"},
        {TPathStyle::Posix, "records/x.db", "file:records/x.db"},
        {TPathStyle::Posix, "//net/x.db", "file:////net/x.db"},
        {TPathStyle::Posix, "/t/a?b#c%d:e.db", "file:///t/a%3Fb%23c%25d%3Ae.db"},
        {TPathStyle::Posix, "/t/\xC2\xB5\\.db", "file:///t/%C2%B5%5C.db"},
        {TPathStyle::Windows, "C:\\Users\\x y\\r.db", "file:///C:/Users/x%20y/r.db"},
        {TPathStyle::Windows, "\\\\server\\share\\x.db", "file:////server/share/x.db"},
        {TPathStyle::Windows, "//server/share/x.db", "file:////server/share/x.db"},
        {TPathStyle::Windows, "\\top\\r.db", "file:///top/r.db"},
        {TPathStyle::Windows, "r.db", "file:r.db"},
        {TPathStyle::Windows, "D:\\a#b?c%.db", "file:///D:/a%23b%3Fc%25.db"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileUriOf(c.path, c.style), c.uri) << c.path;
}

// SQLite itself opens what these URIs name: a path with two leading slashes, as a share's
// is, reaches the file (on Linux "//tmp/x" is "/tmp/x"), rather than being taken for a host.
TEST(RecordStoreFileUri, SqliteOpensTheFileNamed) {
    TTempDir dir;
    const std::string file = dir.File("a b#1.db");
    OpenOrFail(file).reset();
    for (const TPathStyle style : {TPathStyle::Posix, TPathStyle::Windows}) {
        for (const std::string& path : {file, "/" + file}) {
            sqlite3* db = nullptr;
            const std::string uri = FileUriOf(path, style) + "?immutable=1";
            const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                           nullptr);
            EXPECT_EQ(rc, SQLITE_OK) << uri << ": " << sqlite3_errmsg(db);
            sqlite3_stmt* s = nullptr;
            if (rc == SQLITE_OK &&
                sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                EXPECT_EQ(sqlite3_column_int(s, 0), TRecordStore::SchemaVersion()) << uri;
            else
                ADD_FAILURE() << uri << " could not be read";
            sqlite3_finalize(s);
            sqlite3_close(db);
        }
    }
}

}  // namespace

