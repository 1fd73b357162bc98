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
