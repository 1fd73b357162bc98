#pragma once
// What the workshop tests share: a fresh database made ready by InitWorkshop as the
// superuser, bench roles with passwords, a folder for the benches' files.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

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

    TPgServer* pg = nullptr;
    std::string db;
    std::unique_ptr<TWorkshopDb> admin;
    TTempDir dir;
    std::map<std::string, std::string> passFiles;
};
