#pragma once
// What the workshop tests share: a fresh database made ready by InitWorkshop as the
// superuser, bench roles with passwords, a folder for the benches' files.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/pgserver.h"
#include "tests/support/testsupport.h"
#include "workshop/workshopdb.h"

// Two visits' UUIDs, and a visit added as a bench would with psql: the statement.
inline constexpr char kVisit1[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kVisit2[] = "22222222-2222-4222-8222-222222222222";
inline std::string InsertVisit(const std::string& uuid, const std::string& bench,
                               const std::string& certificate = {}, int verdict = 0,
                               const std::string& label = {}, long long started = 1700000000) {
    return "INSERT INTO vorlane.visits (uuid, local_id, bench, started, ended, certificate, "
           "verdict, label, search_label) VALUES ('" +
           uuid + "', 1, '" + bench + "', " + std::to_string(started) + ", " +
           std::to_string(started + 100) + ", '" + certificate + "', " + std::to_string(verdict) +
           ", '" + label + "', lower('" + label + "'))";
}

class WorkshopTest : public ::testing::Test {
protected:
    void SetUp() override {
        VORLANE_NEED_POSTGRES();
        pg = TPgServer::Get();
        db = pg->NewDatabase("workshop");
        TServerStatus s;
        admin = TWorkshopDb::Connect(pg->AdminConninfo(db), s);
        ASSERT_TRUE(admin) << s.message;
        std::vector<std::string> said;
        s = InitWorkshop(*admin, said);
        ASSERT_TRUE(s.Ok()) << s.message;
    }

public:
    // A bench's role with a password; its password file; its connection string.
    std::string Bench(const std::string& name) {
        std::vector<std::string> said;
        const TServerStatus s = AddBench(*admin, name, std::string("pw-") + name, said);
        EXPECT_TRUE(s.Ok()) << s.message;
        passFiles[name] = pg->PasswordFile(name, "pw-" + name, dir.Path());
        return pg->BenchConninfo(name, db);
    }
    std::string PassFile(const std::string& name) { return passFiles[name]; }
    TPsqlResult AsBench(const std::string& name, const std::string& sql) {
        return pg->Psql(pg->BenchConninfo(name, db), sql, passFiles[name]);
    }
    std::string Admin(const std::string& sql) { return pg->AdminValue(db, sql); }
    void AdminRuns(const std::string& sql) {
        const TPsqlResult r = pg->Psql(pg->AdminConninfo(db), sql);
        ASSERT_EQ(r.code, 0) << sql << ": " << r.err;
    }

    // The server holds the commit of the transaction that sends the bench's visit localId
    // (its row id in the bench's file) for 20 s: a deferred trigger sleeps in it. The place
    // to stop the server, or a sync, in the middle of a batch.
    void HoldCommitOf(long long localId) {
        AdminRuns(
            "CREATE FUNCTION public.hold_commit() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN PERFORM pg_sleep(20); RETURN NULL; END $$;"
            "CREATE CONSTRAINT TRIGGER hold_commit AFTER INSERT ON vorlane.visits DEFERRABLE "
            "INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.local_id = " +
            std::to_string(localId) + ") EXECUTE FUNCTION public.hold_commit()");
    }
    // Waits until a commit is held so.
    bool CommitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return PollUntil(
            [&] {
                return Admin("SELECT count(*) FROM pg_stat_activity WHERE wait_event = "
                             "'PgSleep'") == "1";
            },
            timeout);
    }
    // Looks at pred every 20 ms until it holds or the time passes; pred's last result.
    static bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TPgServer* pg = nullptr;
    std::string db;
    std::unique_ptr<TWorkshopDb> admin;
    TTempDir dir;
    std::map<std::string, std::string> passFiles;
};

// Two benches' roles, bench1 and bench2, each with a visit of its own on the server (kVisit1,
// kVisit2).
class TwoBenchesTest : public WorkshopTest {
protected:
    void SetUp() override {
        WorkshopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Bench("bench1");
        Bench("bench2");
        TPsqlResult r = AsBench("bench1", InsertVisit(kVisit1, "bench1"));
        ASSERT_EQ(r.code, 0) << r.err;
        r = AsBench("bench2", InsertVisit(kVisit2, "bench2"));
        ASSERT_EQ(r.code, 0) << r.err;
    }
};
