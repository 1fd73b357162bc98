// The service records: what recording adds to an exchange (AddReading's median on a WAL
// file), a history of 10,000 visits with 1,000,000 readings (opening it to the list, a search
// by device text, the file's bytes per reading, opening it for recording with its damage
// check, the whole file's check), and a report of a visit with 50,000 readings
// written as a PDF. Medians of several runs; the machine may be shared and noisy.
//
//   bench_records [--keep DIR]   DIR: keep the history file and the report there
#include <sqlite3.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "records/recordstore.h"
#include "records/schema.h"
#include "report/servicereport.h"

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr std::time_t kStart = 1797343387;

TReading Reading(std::time_t when, int i) {
    TReading r;
    r.when = when;
    r.gas = (i % 300) / 100.0;
    r.lpg = false;
    r.temperature = 20 + (i % 50) / 10.0;
    r.battery = 3.6 + (i % 20) / 100.0;
    return r;
}

TVisitStart Start(std::time_t started, int n) {
    TVisitStart s;
    char identity[64];
    std::snprintf(identity, sizeof identity, "GASDET-%06d FW 2.1\r\n", n);
    s.identity = identity;
    s.port = "/dev/ttyUSB0";
    s.bench = "bench-1";
    s.programVersion = "1.0";
    s.started = started;
    return s;
}

std::unique_ptr<TRecordStore> Open(const std::string& file, TStoreAccess access) {
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st, {access});
    if (!store) {
        std::fprintf(stderr, "%s\n", st.message.c_str());
        std::exit(1);
    }
    return store;
}

// The history filled with the store's own rows, but in large transactions: the same file a
// year of recording leaves, made in seconds instead of the hours one transaction a record
// takes. The counts on each visit are set as the store keeps them.
void Fill(const std::string& file, int visits, int bigVisitReadings, long totalReadings) {
    Open(file, TStoreAccess::Record).reset();  // the schema
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *v = nullptr, *r = nullptr;
    // Each visit its own UUID, as the store gives one (the column is unique).
    const std::string visitSql =
        std::string(
            "INSERT INTO visits (identity, port, baud, bench, program_version, "
            "started, ended, n_readings, n_commands, command_kinds, uuid) "
            "VALUES (?1, '/dev/ttyUSB0', 19200, 'bench-1', '1.0', ?2, ?3, ?4, 2, 48, ") +
        kNewUuidSql + ")";
    sqlite3_prepare_v2(db, visitSql.c_str(), -1, &v, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO readings (visit, at, gas_centi, lpg, temperature_deci, "
                       "battery_centi, test_gas) VALUES (?1, ?2, ?3, 0, ?4, ?5, 0)",
                       -1, &r, nullptr);
    const long perVisit = (totalReadings - bigVisitReadings) / (visits - 1);
    std::time_t t = kStart - 400L * 86400;
    for (int n = 0; n < visits; ++n) {
        const bool big = n == visits - 1;
        const long count = big ? totalReadings - perVisit * (visits - 1) : perVisit;
        const TVisitStart s = Start(t, n);
        sqlite3_bind_text(v, 1, s.identity->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(v, 2, t);
        sqlite3_bind_int64(v, 3, t + count * 2);
        sqlite3_bind_int64(v, 4, count);
        sqlite3_step(v);
        sqlite3_reset(v);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        for (long i = 0; i < count; ++i) {
            const TReading x = Reading(t + i * 2, static_cast<int>(i));
            sqlite3_bind_int64(r, 1, id);
            sqlite3_bind_int64(r, 2, x.when);
            sqlite3_bind_int64(r, 3, std::llround(x.gas * 100));
            sqlite3_bind_int64(r, 4, std::llround(x.temperature * 10));
            sqlite3_bind_int64(r, 5, std::llround(x.battery * 100));
            sqlite3_step(r);
            sqlite3_reset(r);
        }
        t += big ? count * 2 : 3600;
        if (n % 500 == 499) sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(v);
    sqlite3_finalize(r);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 50); }

}  // namespace

int main(int argc, char** argv) {
    std::string keep;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
    TBenchDir dir;
    const std::string where = keep.empty() ? dir.Path() : keep;
    std::filesystem::create_directories(where);

    // 1. Recording: one reading is one transaction on the WAL file.
    {
        const std::string file = dir.Path() + "/recording.db";
        auto store = Open(file, TStoreAccess::Record);
        const TVisitId v = store->BeginVisit(Start(kStart, 1)).value;
        std::vector<double> ms;
        for (int i = 0; i < 3000; ++i) {
            const auto t0 = Clock::now();
            if (!store->AddReading(v, Reading(kStart + i, i)).Ok()) return 1;
            ms.push_back(MsSince(t0));
        }
        std::printf(
            "records: AddReading on a WAL file: median %.3f ms, 90th %.3f ms, 99th "
            "%.3f ms (%zu readings; target < 1 ms)\n",
            Median(ms), Percentile(ms, 90), Percentile(ms, 99), ms.size());
    }

    // 2. The history: 10,000 visits, 1,000,000 readings, one visit of 50,000 among them.
    const int visits = 10000;
    const long readings = 1000000;
    const int big = 50000;
    const std::string file = where + "/vorlane-records.db";
    std::filesystem::remove(file);
    const auto f0 = Clock::now();
    Fill(file, visits, big, readings);
    std::printf("records: filled %d visits with %ld readings in %.1f s\n", visits, readings,
                MsSince(f0) / 1000);
    const auto size = std::filesystem::file_size(file);
    std::printf("records: file %.1f MB, %.1f bytes per reading (target < 100)\n",
                static_cast<double>(size) / 1e6, static_cast<double>(size) / readings);

    std::vector<double> openList, search, since;
    std::size_t listed = 0, found = 0;
    for (int run = 0; run < 7; ++run) {
        const auto t0 = Clock::now();
        auto store = Open(file, TStoreAccess::Read);
        listed = store->ListVisits().value.size();
        openList.push_back(MsSince(t0));
        TVisitFilter f;
        f.deviceText = "gasdet-004711";
        const auto t1 = Clock::now();
        found = store->ListVisits(f).value.size();
        search.push_back(MsSince(t1));
        TVisitFilter s;
        s.since = kStart - 30L * 86400;
        const auto t2 = Clock::now();
        store->ListVisits(s);
        since.push_back(MsSince(t2));
    }
    std::printf("records: open and list all %zu visits: median %.1f ms (target < 200 ms)\n", listed,
                Median(openList));
    std::printf("records: search by device text (%zu found): median %.1f ms (target < 100 ms)\n",
                found, Median(search));
    std::printf("records: visits of the last 30 days: median %.1f ms\n", Median(since));

    // Opening for recording looks for damage in the small tables before anything is written;
    // and the whole file's check (records check), for scale.
    std::vector<double> openRecord, check;
    for (int run = 0; run < 7; ++run) {
        const auto t0 = Clock::now();
        Open(file, TStoreAccess::Record).reset();
        openRecord.push_back(MsSince(t0));
    }
    std::printf(
        "records: open for recording with the damage check: median %.1f ms (target < 50 ms)\n",
        Median(openRecord));
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        const auto r = TRecordStore::CheckFile(file);
        if (!r.Ok() || r.value != std::vector<std::string>{"ok"}) return 1;
        check.push_back(MsSince(t0));
    }
    std::printf("records: records check of the whole file: median %.0f ms\n", Median(check));

    // 3. The report of the visit with 50,000 readings: loaded from the store and written.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<double> load, write;
    std::size_t loadedReadings = 0;
    const std::string pdf = where + "/report.pdf";
    for (int run = 0; run < 5; ++run) {
        auto store = Open(file, TStoreAccess::Read);
        const auto t0 = Clock::now();
        const TVisitId id = store->LatestVisit().value;
        const auto visit = store->LoadVisit(id);
        load.push_back(MsSince(t0));
        loadedReadings = visit.value.readings.size();
        const auto t1 = Clock::now();
        std::string error;
        if (!WriteServiceReport(visit.value, pdf, {}, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        write.push_back(MsSince(t1));
    }
    std::vector<double> total;
    for (std::size_t i = 0; i < load.size(); ++i) total.push_back(load[i] + write[i]);
    std::printf(
        "report: visit of %zu readings: load median %.0f ms, PDF median %.0f ms, "
        "together %.0f ms (target < 1000 ms); %.0f KB\n",
        loadedReadings, Median(load), Median(write), Median(total),
        static_cast<double>(std::filesystem::file_size(pdf)) / 1024);
    if (!keep.empty()) std::printf("kept: %s and %s\n", file.c_str(), pdf.c_str());
    return 0;
}
