// Exchange latency while the workshop sync runs: the Get Values loop of bench_latency through
// the real window against the simulator, first with no server (as bench_latency), then with
// `[workshop] server` set to a throw-away PostgreSQL (tests/support/pgserver.sh, over TLS) and
// the window's records file filled beforehand with ended visits, so that the window's own
// TSyncWorker sends them in the background while the loop runs. The sync's thread reads the
// same SQLite file the window's recorder writes each reading into, and marks it after each
// batch. Prints both medians and 99th percentiles, their ratio, the visits the server had by
// the loop's end and the share of the loop's commands that ended while the sync was under way.
//
//   bench_latency_sync [COMMANDS] [VISITS]   (200 commands, 12,000 visits of 100 readings)
#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "records/recordsfile.h"
#include "records/recordstore.h"
#include "records/schema.h"
#include "sim/devicesim.h"
#include "tests/support/pgserver.h"
#include "workshop/workshopdb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TLoop {
    std::vector<double> ms;
    int wrong = 0;
    int duringSync = 0;  // commands that ended while the panel said the sync was under way
    double seconds = 0;
};

// Ended visits of readingsEach readings, as a bench's earlier days left them: a few hundred
// made through the store, then copied in SQL up to `visits`, each copy a UUID of its own (a
// reading a transaction through the store would take minutes for a million).
bool Fill(const std::string& file, int visits, int readingsEach) {
    constexpr int kMade = 200;
    {
        TStoreStatus s;
        auto store = TRecordStore::Open(file, s);
        if (!store) {
            std::fprintf(stderr, "%s\n", s.message.c_str());
            return false;
        }
        const std::time_t t0 = 1760000000;
        for (int i = 0; i < std::min(visits, kMade); ++i) {
            TVisitStart start;
            start.identity = "GS-200 v2.1 #" + std::to_string(i);
            start.port = "/dev/ttyUSB0";
            start.bench = "bench1";
            start.started = t0 + i * 60;
            const auto id = store->BeginVisit(start);
            if (!id.Ok()) {
                std::fprintf(stderr, "%s\n", id.status.message.c_str());
                return false;
            }
            for (int k = 0; k < readingsEach; ++k) {
                TReading r;
                r.when = start.started + k;
                r.gas = 0.01 * k;
                r.temperature = 21.5;
                r.battery = 3.7;
                store->AddReading(id.value, r);
            }
            store->EndVisit(id.value, start.started + readingsEach);
        }
    }
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
    // Every column but the row id (and the visit's UUID, made anew).
    auto columns = [&](const char* table, const char* skip) {
        std::string list;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("PRAGMA table_info(" + std::string(table) + ")").c_str(), -1, &st,
                           nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (name == "id" || name == skip) continue;
            list += ", " + name;
        }
        sqlite3_finalize(st);
        return list;
    };
    const std::string visitCols = columns("visits", "uuid");
    const std::string readingCols = columns("readings", "visit");
    ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int copy = 1; ok && copy * kMade < visits; ++copy) {
        const std::string shift = std::to_string(copy * kMade);
        const std::string upto = std::to_string(std::min(kMade, visits - copy * kMade));
        const std::string sql = "INSERT INTO visits (id, uuid" + visitCols + ") SELECT id + " +
                                shift + ", " + kNewUuidSql + visitCols +
                                " FROM visits WHERE id <= " + upto + ";" +
                                "INSERT INTO readings (visit" + readingCols + ") SELECT visit + " +
                                shift + readingCols + " FROM readings WHERE visit <= " + upto + ";";
        ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "copying the visits: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

// The loop of bench_latency in a window over dir's vorlane.ini.
TLoop Run(const TBenchDir& dir, int commands) {
    TLoop loop;
    TQuietOperator op;
    TMainWindow form(dir.Names(), op);
    form.show();
    form.findChild<QAction*>("Open1")->trigger();
    QLabel* power = form.findChild<QLabel*>("pwr");
    QLabel* workshop = form.findChild<QLabel*>("sb1Panel2");
    QAction* getValues = form.findChild<QAction*>("getvalues1");
    const auto start = Clock::now();
    for (int i = 0; i < commands; ++i) {
        power->setText("??? V");
        const auto t0 = Clock::now();
        getValues->trigger();
        loop.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (power->text() != "3.71V") ++loop.wrong;
        if (workshop->text() == "Workshop: syncing") ++loop.duringSync;
    }
    loop.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return loop;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int commands = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int visits = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12000;
    constexpr int kReadingsEach = 100;

    TPgServer* pg = TPgServer::Get();
    if (!pg) {
        std::fprintf(stderr, "no test server: %s\n", TPgServer::Why().c_str());
        return TPgServer::Missing() ? 0 : 1;
    }
    sim::DeviceSim device;
    if (!device.Start()) {
        std::fprintf(stderr, "simulator: %s\n", device.Error().c_str());
        return 1;
    }
    const std::string ini = "[init]\nport=" + device.SlavePath() + "\nAutoOpen=0\n";

    // Without a server.
    TLoop plain;
    {
        TBenchDir dir;
        dir.WriteIni(ini);
        plain = Run(dir, commands);
    }

    // With the window's sync sending the filled file to a fresh workshop.
    const std::string db = pg->NewDatabase("blatency");
    TServerStatus s;
    auto admin = TWorkshopDb::Connect(pg->AdminConninfo(db), s);
    if (!admin) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        return 1;
    }
    std::vector<std::string> said;
    InitWorkshop(*admin, said);
    AddBench(*admin, "benchmark1", std::string("pw"), said);
    TBenchDir dir;
    ::setenv("PGPASSFILE", pg->PasswordFile("benchmark1", "pw", dir.Path()).c_str(), 1);
    const auto f0 = Clock::now();
    if (!Fill(RecordsFileNameOf(dir.Log()), visits, kReadingsEach)) return 1;
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - f0).count();
    dir.WriteIni(ini + "[workshop]\nserver=" + pg->BenchConninfo("benchmark1", db) +
                 "\nbench=bench1\n");
    const TLoop synced = Run(dir, commands);
    const std::string sent = pg->AdminValue(db, "SELECT count(*) FROM vorlane.visits");

    std::printf(
        "latency while the workshop sync runs: %d x Get Values, simulator answering at "
        "once (%s)\n",
        commands, qPrintable(QGuiApplication::platformName()));
    const double plainMedian = Percentile(plain.ms, 50), plainP99 = Percentile(plain.ms, 99);
    const double syncMedian = Percentile(synced.ms, 50), syncP99 = Percentile(synced.ms, 99);
    std::printf("  no server:     median %.1f ms, 99th percentile %.1f ms, max %.1f ms\n",
                plainMedian, plainP99, Percentile(plain.ms, 100));
    std::printf("  sync running:  median %.1f ms, 99th percentile %.1f ms, max %.1f ms\n",
                syncMedian, syncP99, Percentile(synced.ms, 100));
    std::printf("  ratio (sync / none): median %.3f, 99th percentile %.3f\n",
                syncMedian / plainMedian, syncP99 / plainP99);
    std::printf(
        "  the sync: %d visits of %d readings filled beforehand (%.1f s); %s sent by the loop's "
        "end (%.1f s); the sync under way at the end of %d of %d commands (%.0f%% of the loop)\n",
        visits, kReadingsEach, fillSeconds, sent.c_str(), synced.seconds, synced.duringSync,
        commands, 100.0 * synced.duringSync / commands);
    std::printf("  wrong or missing readings: %d\n", plain.wrong + synced.wrong);
    pg->Shutdown();
    return plain.wrong + synced.wrong ? 1 : 0;
}
