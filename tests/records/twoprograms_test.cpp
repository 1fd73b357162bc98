// Two programs on one records file: the window (its recorder, its history reading and saving,
// its sync opening the file for each round) and vorlane-cli runs recording into the same file
// meanwhile, as real processes against the device simulator. No read fails, nothing is taken
// for damage, and every verdict the window was told is saved is in the file as another
// program reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/recordstore.h"
#include "sim/devicesim.h"
#include "tests/cli/jsonreader.h"
#include "tests/records/recordstest.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

const std::string kCli = VORLANE_CLI_PROGRAM;

// The visits of the file as vorlane-cli lists them (another program, its own connection):
// id -> the visit's JSON object.
std::map<long, clijson::JValue> VisitsAsAnotherProgramReadsThem(const std::string& file) {
    std::map<long, clijson::JValue> visits;
    TProcess p(kCli, {"--records", file, "--json", "history"});
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    clijson::JValue v;
    EXPECT_TRUE(clijson::JReader(p.Out()).Read(v)) << p.Out();
    for (const clijson::JValue& visit : v.items) visits[static_cast<long>(visit["id"].n)] = visit;
    return visits;
}

// vorlane-cli "values" runs one after another into the file, each with a serial of its own,
// on a thread of their own until `runs` have ended (or the test stops early).
class TCliRuns {
public:
    TCliRuns(const std::string& records, const std::string& port, int runs)
        : thread_([this, records, port, runs] {
              for (int i = 1; i <= runs && !stop_; ++i) {
                  TProcess p(kCli, {"--port", port, "--records", records, "--serial",
                                    "SN-" + std::to_string(i), "--identify", "values"});
                  if (p.Wait() != 0) failures_ += "run " + std::to_string(i) + ": " + p.Err();
              }
              done_ = true;
          }) {}
    ~TCliRuns() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool Done() const { return done_; }
    // Waits for the last run; what the runs said when they failed.
    std::string Join() {
        if (thread_.joinable()) thread_.join();
        return failures_;
    }

private:
    std::string failures_;
    std::atomic<bool> done_{false}, stop_{false};
    std::thread thread_;
};

TEST(TwoPrograms, TheWindowsReadsAndSavesBesideVorlaneCliLoseNothing) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    sim::DeviceSim sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();

    // The window: its recorder holds the file with a visit under way, its history has it
    // open to read (and writes through it once a verdict is saved).
    auto recorder = OpenOrFail(file);
    ASSERT_TRUE(recorder);
    const TVisitId own = recorder->BeginVisit(Start()).value;
    ASSERT_NE(own, 0);
    auto history = OpenOrFail(file, {TStoreAccess::Read, 50});
    ASSERT_TRUE(history);

    std::vector<TVisitId> saved;
    int rounds = 0;
    {
        TCliRuns cli(file, sim.SlavePath(), 12);
        for (int i = 0; !cli.Done(); ++i, ++rounds) {
            ASSERT_TRUE(recorder->AddReading(own, Reading(kWhen + i, 0.01 * (i % 100))).Ok());
            // The sync's round: the file opened for recording, what waits counted.
            {
                TStoreStatus st;
                auto sync = TRecordStore::Open(file, st);
                ASSERT_TRUE(sync) << "round " << i << ": " << st.message;
                const auto waiting = sync->CountPendingSync();
                ASSERT_TRUE(waiting.Ok()) << "round " << i << ": " << waiting.status.message;
            }
            // The history listed, each visit loaded, and a verdict saved on vorlane-cli's
            // newest visit not yet given one: there at once for another program.
            const auto listed = history->ListVisits();
            ASSERT_TRUE(listed.Ok()) << "round " << i << ": " << listed.status.message;
            for (const TVisitSummary& v : listed.value) {
                const auto loaded = history->LoadVisit(v.id);
                ASSERT_TRUE(loaded.Ok()) << "round " << i << ": " << loaded.status.message;
                if (v.id == own || v.verdict != TVisitVerdict::None || !v.ended) continue;
                TVisitNotes n = loaded.value.notes;
                n.verdict = TVisitVerdict::Pass;
                n.technician = "Ana";
                const TStoreStatus st = history->UpdateVisitNotes(v.id, n);
                ASSERT_TRUE(st.Ok()) << "round " << i << ": " << st.message;
                saved.push_back(v.id);
                const auto seen = VisitsAsAnotherProgramReadsThem(file);
                ASSERT_TRUE(seen.count(v.id)) << "round " << i;
                ASSERT_EQ(seen.at(v.id)["verdict"].s, "pass")
                    << "round " << i << ": the verdict saved on visit " << v.id
                    << " is not in the file";
                break;
            }
        }
        EXPECT_EQ(cli.Join(), "");
    }
    EXPECT_GT(rounds, 12);
    EXPECT_GE(saved.size(), 6u);
    {
        TStoreStatus st;
        EXPECT_TRUE(TRecordStore::Open(file, st)) << "taken for damage: " << st.message;
    }
    history.reset();
    recorder.reset();
    // Every verdict saved, once every program has let the file go.
    const auto seen = VisitsAsAnotherProgramReadsThem(file);
    EXPECT_EQ(seen.size(), 13u);
    for (const TVisitId id : saved) {
        ASSERT_TRUE(seen.count(id));
        EXPECT_EQ(seen.at(id)["verdict"].s, "pass") << "visit " << id;
    }
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
}

}  // namespace
