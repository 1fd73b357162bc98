// The workshop server (a throw-away PostgreSQL of tests/support/pgserver.sh, over TLS):
// syncing 1,000 visits with 100,000 readings, the workshop's history of 100,000 visits listed,
// and the devices' facts with what is due over 10,000 devices. Medians of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "records/due.h"
#include "records/recordstore.h"
#include "tests/support/pgserver.h"
#include "workshop/sync.h"
#include "workshop/workshopreader.h"

namespace {

using Clock = std::chrono::steady_clock;

// A duration in double keeps the fraction of a millisecond, which a whole-number cast would drop
// from the short page timings.
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes its own copy, so sorting leaves the caller's samples in run order. The list must not be
// empty, since v[0] is read even then; three runs give element 1, seven runs element 3, and an
// even count would give the upper of the two middle ones.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes a record store of finished visits that start a minute apart, each with readings a second
// apart. With serials above 0 the labels repeat in a cycle (serials 3 gives SN-0, SN-1, SN-2,
// SN-0) and each visit gets a verdict; with 0 the labels stay empty and no notes are written. A
// store that can't be opened ends the whole program.
void Fill(const std::string& file, int visits, int readingsEach, std::time_t t0, int serials) {
    TStoreStatus s;
    auto store = TRecordStore::Open(file, s);
    if (!store) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        std::exit(1);
    }
    for (int i = 0; i < visits; ++i) {
        TVisitStart start;
        start.identity = "GS-200 v2.1 #" + std::to_string(i);
        start.port = "/dev/ttyUSB0";
        start.bench = "bench1";
        start.started = t0 + i * 60;
        start.label = serials > 0 ? "SN-" + std::to_string(i % serials) : "";
        const auto id = store->BeginVisit(start);
        for (int k = 0; k < readingsEach; ++k) {
            TReading r;
            r.when = start.started + k;
            r.gas = 0.01 * k;
            r.temperature = 21.5;
            r.battery = 3.7;
            store->AddReading(id.value, r);
        }
        store->EndVisit(id.value, start.started + readingsEach);
        if (serials > 0) {
            TVisitNotes n;
            n.label = start.label;
            // Visits 0, 4, 8 and so on fail, a quarter of them.
            n.verdict = i % 4 == 0 ? TVisitVerdict::Fail : TVisitVerdict::Pass;
            store->UpdateVisitNotes(id.value, n);
        }
    }
}

}  // namespace

// Runs the measurements one after the other on one server. A count that is checked and comes out
// wrong ends the run with 1, so a fast but incomplete answer is not reported as a good time.
int main() {
    TPgServer* pg = TPgServer::Get();
    if (!pg) {
        std::fprintf(stderr, "no test server: %s\n", TPgServer::Why().c_str());
        // A server reported as missing counts as nothing to measure and gives exit code 0; one
        // that is there but did not start gives 1.
        return TPgServer::Missing() ? 0 : 1;
    }
    const std::string tmp = pg->Dir() + "/bench";
    std::filesystem::create_directories(tmp);
    std::vector<std::string> said;

    // 1. Sync: 1,000 visits with 100 readings each, into a fresh database each run.
    std::vector<double> sync;
    // Both the database and the local file are new in each run. Otherwise a later run would find
    // visits that were already sent and time a smaller sync.
    for (int run = 0; run < 3; ++run) {
        const std::string db = pg->NewDatabase("bsync");
        TServerStatus s;
        auto admin = TWorkshopDb::Connect(pg->AdminConninfo(db), s);
        InitWorkshop(*admin, said);
        // The bench's role and the password file have to be in place before SyncRecords connects,
        // because libpq looks up the password through PGPASSFILE at that moment.
        AddBench(*admin, "benchmark1", std::string("pw"), said);
        ::setenv("PGPASSFILE", pg->PasswordFile("benchmark1", "pw", tmp).c_str(), 1);
        const std::string file = tmp + "/sync" + std::to_string(run) + ".db";
        Fill(file, 1000, 100, 1760000000, 0);
        // The clock starts after Fill, so creating the 100,000 local readings is not part of the
        // figure; connecting to the server is.
        const auto t0 = Clock::now();
        const TSyncResult r = SyncRecords(pg->BenchConninfo("benchmark1", db), file);
        sync.push_back(Ms(t0, Clock::now()));
        if (!r.status.Ok() || r.visitsSent != 1000) {
            std::fprintf(stderr, "sync failed: %s\n", SyncSummary(r).c_str());
            return 1;
        }
    }
    std::printf(
        "sync of 1,000 visits with 100,000 readings over TLS: median %.0f ms (target < 10,000 ms)\n",
        Median(sync));

    // 2. The history of 100,000 visits (and 3. due over 10,000 devices), filled on the server
    // by SQL: the listing, not the filling, is measured.
    const std::string db = pg->NewDatabase("blist");
    TServerStatus s;
    auto admin = TWorkshopDb::Connect(pg->AdminConninfo(db), s);
    InitWorkshop(*admin, said);
    // One statement makes all rows from the series number i. Visit 4242, for instance, gets
    // bench2, the label SN-4242, verdict 1 (4242 % 4 is 2) and certificate W-004242. Labels repeat
    // every 10,000 visits, so each is on ten of them. The search columns are filled here in lower
    // case, beside the identity and label as written.
    admin->Run(
        "INSERT INTO vorlane.visits (uuid, local_id, bench, bench_role, identity, port, started, "
        "ended, readings, counts, search_identity, search_label, label, verdict, certificate) "
        "SELECT gen_random_uuid(), i, 'bench' || (i % 5), 'postgres', "
        "convert_to('GS-200 v2.1 #' || i, 'UTF8'), '/dev/ttyUSB0', 1700000000 + i * 60, "
        "1700000000 + i * 60 + 600, 100, int4send(100) || int4send(1) || int4send(0) || "
        "int4send(2) || int4send(0) || int4send(64), 'gs-200 v2.1 #' || i, 'sn-' || (i % 10000), "
        "convert_to('SN-' || (i % 10000), 'UTF8'), CASE WHEN i % 4 = 0 THEN 2 ELSE 1 END, "
        "'W-' || lpad(i::text, 6, '0') FROM generate_series(1, 100000) i");
    // Gives the planner statistics on the rows just loaded; without them it would choose its plans
    // from default guesses.
    admin->Run("ANALYZE");
    AddBench(*admin, "benchmark2", std::string("pw"), said);
    ::setenv("PGPASSFILE", pg->PasswordFile("benchmark2", "pw", tmp).c_str(), 1);
    // Reads through the bench's role, not the administrator's connection that filled the tables.
    auto reader = TWorkshopReader::Open(pg->BenchConninfo("benchmark2", db), s);
    if (!reader) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        return 1;
    }
    // Due: 10,000 devices with three visits each (30,000 visits), as bench_due has them.
    const std::string dueDb = pg->NewDatabase("bdue");
    auto dueAdmin = TWorkshopDb::Connect(pg->AdminConninfo(dueDb), s);
    InitWorkshop(*dueAdmin, said);
    // The identity is the same throughout, so the label alone tells the devices apart. SN-3 is on
    // visits 3, 10003 and 20003: the first has verdict 0, the other two 1, and 10003, a multiple
    // of 7, carries an interval of 90.
    dueAdmin->Run(
        "INSERT INTO vorlane.visits (uuid, local_id, bench, bench_role, identity, port, started, "
        "ended, search_identity, search_label, label, verdict, certificate, interval_days) "
        "SELECT gen_random_uuid(), i, 'bench' || (i % 5), 'postgres', "
        "convert_to('GS-200 v2.1', 'UTF8'), '/dev/ttyUSB0', 1700000000 + i * 600, "
        "1700000000 + i * 600 + 300, 'gs-200 v2.1', 'sn-' || (i % 10000), "
        "convert_to('SN-' || (i % 10000), 'UTF8'), CASE WHEN i % 30000 < 10000 AND i % 3 = 0 "
        "THEN 0 ELSE 1 END, 'W-' || lpad(i::text, 6, '0'), CASE WHEN i % 7 = 0 THEN 90 ELSE 0 "
        "END FROM generate_series(1, 30000) i");
    dueAdmin->Run("ANALYZE");
    // Roles belong to the whole PostgreSQL server, not to one database, so benchmark2 needs no
    // second AddBench and the password file set above still serves.
    auto dueReader = TWorkshopReader::Open(pg->BenchConninfo("benchmark2", dueDb), s);
    if (!dueReader) {
        std::fprintf(stderr, "%s\n", s.message.c_str());
        return 1;
    }
    // Where a page deep down starts: after the 50,000th visit.
    std::optional<TVisitKey> middle;
    {
        TVisitFilter f;
        f.limit = 50000;
        const auto half = reader->ListVisits(f);
        // Also keeps back() from being called on an empty list when the query failed.
        if (half.value.size() != 50000) return 1;
        const TVisitSummary& v = half.value.back();
        // The key is made of the last listed row's start, bench and id, so the deep page continues
        // right behind that row.
        middle = TVisitKey{v.started, v.bench, v.id};
    }
    std::vector<double> list, search, due, firstPage, deepPage, searchPage;
    // Each run takes one sample of every query, so a slow first run with cold caches is a single
    // outlier that the median passes over.
    for (int run = 0; run < 7; ++run) {
        auto p0 = Clock::now();
        const auto first = reader->ListVisitsPage({}, std::nullopt, 200);
        firstPage.push_back(Ms(p0, Clock::now()));
        // With 100,000 visits stored, a full first page must also name where the next one starts;
        // a page without that key counts as failed.
        if (first.value.visits.size() != 200 || !first.value.next) {
            std::fprintf(stderr, "first page: %s\n", first.status.message.c_str());
            return 1;
        }
        p0 = Clock::now();
        const auto deep = reader->ListVisitsPage({}, middle, 200);
        deepPage.push_back(Ms(p0, Clock::now()));
        if (deep.value.visits.size() != 200) return 1;
        TVisitFilter narrowed;
        // This text stands in the identities of visit 4242 and of 42420 to 42429, eleven of the
        // 100,000 rows.
        narrowed.deviceText = "#4242";
        p0 = Clock::now();
        reader->ListVisitsPage(narrowed, std::nullopt, 200);
        searchPage.push_back(Ms(p0, Clock::now()));
        auto t0 = Clock::now();
        const auto all = reader->ListVisits();
        list.push_back(Ms(t0, Clock::now()));
        if (all.value.size() != 100000) {
            std::fprintf(stderr, "listed %zu: %s\n", all.value.size(), all.status.message.c_str());
            return 1;
        }
        TVisitFilter f;
        f.deviceText = "#4242";
        t0 = Clock::now();
        reader->ListVisits(f);
        search.push_back(Ms(t0, Clock::now()));
        t0 = Clock::now();
        const auto facts = dueReader->DeviceFacts();
        // The time handed in is fixed at 1718000000, the start of the last visit filled in (i =
        // 30000), so the result does not depend on the day the bench runs. The sample covers both
        // fetching the facts and working out the list.
        const TDueList d = DueList(facts.value, 1700000000 + 30000 * 600, 30, 180);
        due.push_back(Ms(t0, Clock::now()));
        // Three visits share each label, so 30,000 visits must come back as 10,000 devices.
        if (facts.value.size() != 10000) {
            std::fprintf(stderr, "devices %zu\n", facts.value.size());
            return 1;
        }
    }
    std::printf(
        "workshop history of 100,000 visits, the window's first page (200 newest): median "
        "%.1f ms (target < 300 ms); a page after the 50,000th %.1f ms; a search's first page "
        "%.0f ms\n",
        Median(firstPage), Median(deepPage), Median(searchPage));
    std::printf(
        "workshop history of 100,000 visits listed whole (vorlane-cli history --workshop): "
        "median %.0f ms; a search by device text %.0f ms\n",
        Median(list), Median(search));
    std::printf(
        "due over 10,000 devices (30,000 visits) from the server: median %.0f ms "
        "(target < 200 ms)\n",
        Median(due));
    pg->Shutdown();
    return 0;
}
