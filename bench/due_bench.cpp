// What is due over a workshop's worth of devices: 10,000 serials with three visits each
// (30,000 visits; a third of the devices never passed, some with an interval of their own),
// the records file opened to read, every device summed up (TRecordStore::DeviceFacts) and
// the due list made. Medians of several runs; the machine may be shared and noisy.
//
//   bench_due [devices]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "records/due.h"
#include "records/recordstore.h"

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr std::time_t kNow = 1797343387;

// The file made by the store (its schema), its visits written in one transaction by SQLite
// itself: the store's one transaction per visit would take minutes, and is not measured here.
void Fill(const std::string& file, int devices) {
    {
        TStoreStatus st;
        if (!TRecordStore::Open(file, st)) {
            std::fprintf(stderr, "%s\n", st.message.c_str());
            std::exit(1);
        }
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO visits (identity, label, port, baud, bench, program_version, "
                       "started, ended, verdict, certificate, interval_days, uuid) VALUES (?1, "
                       "?2, '/dev/ttyUSB0', 19200, ?3, '1.0', ?4, ?4 + 600, ?5, ?6, ?7, ?8)",
                       -1, &s, nullptr);
    int n = 0;
    for (int d = 0; d < devices; ++d) {
        const std::string serial = "SN-" + std::to_string(100000 + d);
        for (int v = 0; v < 3; ++v) {
            ++n;
            const std::string identity =
                "GASDET-" + std::to_string(d) + " FW 2." + std::to_string(v);
            const std::string bench = "bench-" + std::to_string(n % 4);
            const std::time_t started = kNow - (d % 400 + v * 120) * 86400L;
            const int verdict = d % 3 == 0 ? 2 : (v == 1 ? 1 : 0);
            const std::string certificate = verdict ? "C-" + std::to_string(n) : "";
            const std::string uuid = "u-" + std::to_string(n);
            sqlite3_bind_text(s, 1, identity.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, serial.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, bench.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 4, started);
            sqlite3_bind_int(s, 5, verdict);
            sqlite3_bind_text(s, 6, certificate.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s, 7, d % 10 == 0 ? 365 : 0);
            sqlite3_bind_text(s, 8, uuid.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) != SQLITE_DONE) std::exit(1);
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 10000;
    TBenchDir dir;
    const std::string file = dir.Path() + "/vorlane-records.db";
    Fill(file, devices);

    std::vector<double> facts, whole;
    std::size_t due = 0, listed = 0;
    for (int run = 0; run < 9; ++run) {
        const auto t0 = Clock::now();
        TStoreStatus st;
        auto store = TRecordStore::Open(file, st, {TStoreAccess::Read});
        if (!store) {
            std::fprintf(stderr, "%s\n", st.message.c_str());
            return 1;
        }
        const auto t1 = Clock::now();
        const auto all = store->DeviceFacts();
        if (!all.Ok()) {
            std::fprintf(stderr, "%s\n", all.status.message.c_str());
            return 1;
        }
        facts.push_back(MsSince(t1));
        const TDueList list = DueList(all.value, kNow, 30, 180);
        whole.push_back(MsSince(t0));
        listed = all.value.size();
        due = list.due.size();
    }
    std::printf("due: %zu devices (%d visits), %zu due within 30 days\n", listed, devices * 3, due);
    std::printf(
        "due: the store's device facts median %.1f ms; opened, summed up and listed "
        "median %.1f ms (target < 200 ms)\n",
        Percentile(facts, 50), Percentile(whole, 50));
    return 0;
}
