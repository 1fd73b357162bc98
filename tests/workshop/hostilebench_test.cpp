// A bench that does not play by the rules: psql logged in with its own role, running what it
// likes. The server hands out the certificate numbers and keeps each once, names a visit's
// bench by the role that logged in, does not let SET ROLE make a bench the group, and runs
// its own functions with its own search path whatever a bench defines. And a server of the
// previous version brought up to this one with every row kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/recordstore.h"
#include "tests/support/process.h"
#include "tests/workshop/workshoptest.h"
#include "workshop/schema.h"
#include "workshop/sync.h"

namespace {

const char kVisit3[] = "33333333-3333-4333-8333-333333333333";
const char kVisit4[] = "44444444-4444-4444-8444-444444444444";

std::string Where(const char* uuid) { return std::string(" WHERE uuid = '") + uuid + "'"; }

// The JSON objects (no nesting) of out that hold needle, in order.
std::vector<std::string> ObjectsWith(const std::string& out, const std::string& needle) {
    std::vector<std::string> found;
    for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) {
        const auto from = out.rfind('{', at), to = out.find('}', at);
        if (from != std::string::npos && to != std::string::npos)
            found.push_back(out.substr(from, to - from + 1));
    }
    return found;
}

class HostileBench : public TwoBenchesTest {
protected:
    // The numbers handed to bench, one a line.
    std::string Reserve(const std::string& bench, int n) {
        const TPsqlResult r =
            AsBench(bench, "SELECT vorlane.reserve_certificates(" + std::to_string(n) + ")");
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    }
};

TEST_F(HostileBench, NumbersGoPastSixDigitsAndAreNeverHandedOutTwice) {
    Admin("SELECT setval('vorlane.certificate_numbers', 999997)");
    EXPECT_EQ(Reserve("bench1", 3), "W-999998\nW-999999\nW-1000000");
    EXPECT_EQ(Reserve("bench2", 2), "W-1000001\nW-1000002");
    EXPECT_EQ(Admin("SELECT string_agg(number || ':' || role, ',' ORDER BY length(number), number) "
                    "FROM vorlane.certificate_reservations"),
              "W-999998:bench1,W-999999:bench1,W-1000000:bench1,W-1000001:bench2,"
              "W-1000002:bench2");
    // A reserve is bounded; what is refused hands out nothing.
    for (const char* n : {"0", "-1", "1001", "NULL"}) {
        const TPsqlResult r =
            AsBench("bench1", std::string("SELECT vorlane.reserve_certificates(") + n + ")");
        EXPECT_NE(r.code, 0) << n;
        EXPECT_NE(r.err.find("1 to 1000"), std::string::npos) << n << ": " << r.err;
    }
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.certificate_reservations"), "5");
    // Numbers given past six digits are held by their visits as they are.
    TPsqlResult r = AsBench("bench1", "UPDATE vorlane.visits SET certificate = 'W-1000000'" +
                                          Where(kVisit1));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Admin("SELECT certificate FROM vorlane.visits" + Where(kVisit1)), "W-1000000");
}

TEST_F(HostileBench, ABenchUsesOnlyTheNumbersHandedToItOrItsOwnSeries) {
    EXPECT_EQ(Reserve("bench2", 2), "W-000001\nW-000002");
    EXPECT_EQ(Reserve("bench1", 1), "W-000003");
    TPsqlResult r =
        AsBench("bench2", "UPDATE vorlane.visits SET certificate = 'W-000001'" + Where(kVisit2));
    ASSERT_EQ(r.code, 0) << r.err;

    struct Case {
        const char* what;
        std::string sql;
        const char* refusal;  // in psql's error
    };
    const Case cases[] = {
        {"the sequence's next number", "SELECT nextval('vorlane.certificate_numbers')",
         "permission denied"},
        {"the sequence run on a million",
         "SELECT nextval('vorlane.certificate_numbers') FROM generate_series(1, 1000000)",
         "permission denied"},
        {"the sequence set back", "SELECT setval('vorlane.certificate_numbers', 1)",
         "permission denied"},
        {"its visit given another visit's number",
         "UPDATE vorlane.visits SET certificate = 'W-000001'" + Where(kVisit1), "W-000001"},
        {"a visit with a number in another bench's reserve",
         InsertVisit(kVisit3, "bench1", "W-000002", 1), "was not handed to bench1"},
        {"a visit with a number never handed out", InsertVisit(kVisit3, "bench1", "W-000050", 1),
         "was not handed to bench1"},
        {"a visit with another bench's own series",
         InsertVisit(kVisit3, "bench1", "bench2-000001", 1), "neither"},
        {"a visit with a series of a name it chose",
         InsertVisit(kVisit3, "bench1", "Bench A-000001", 1), "neither"},
        {"the reservations written",
         "INSERT INTO vorlane.certificate_reservations (number, role) VALUES ('W-000099', "
         "'bench1')",
         "permission denied"},
    };
    for (const Case& c : cases) {
        r = AsBench("bench1", c.sql);
        EXPECT_NE(r.code, 0) << c.what << ": the server took " << c.sql;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_EQ(Admin("SELECT string_agg(certificate, ',' ORDER BY uuid) FROM vorlane.visits"),
              ",W-000001");
    EXPECT_EQ(Reserve("bench1", 1), "W-000004");

    // Its own: a number handed to it, or its role's series; each once.
    r = AsBench("bench1", "UPDATE vorlane.visits SET certificate = 'W-000003'" + Where(kVisit1));
    EXPECT_EQ(r.code, 0) << r.err;
    r = AsBench("bench1", InsertVisit(kVisit3, "bench1", "bench1-000001", 1));
    EXPECT_EQ(r.code, 0) << r.err;
    r = AsBench("bench1", InsertVisit(kVisit4, "bench1", "bench1-000001", 1));
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("visits_certificate_once"), std::string::npos) << r.err;
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "3");
}

// A visit of the bench's file given a pass now: its certificate number.
std::string PassNow(TRecordStore& store, const std::string& bench, std::time_t started) {
    TVisitStart start;
    start.port = "/dev/ttyUSB0";
    start.bench = bench;
    start.programVersion = "vorlane 1.0";
    start.started = started;
    const auto id = store.BeginVisit(start);
    EXPECT_TRUE(id.Ok()) << id.status.message;
    EXPECT_TRUE(store.EndVisit(id.value, started + 10).Ok());
    TVisitNotes n;
    n.verdict = TVisitVerdict::Pass;
    EXPECT_TRUE(store.UpdateVisitNotes(id.value, n).Ok());
    const auto v = store.LoadVisit(id.value);
    EXPECT_TRUE(v.Ok()) << v.status.message;
    return v.value.certificate;
}

// The sync's reserve past six digits, its own numbers by its role, a file copied to another.
TEST_F(HostileBench, TheSyncReservesNewNumbersAndNumbersItsOwnByItsRole) {
    TStoreStatus opened;
    {
        // A bench that never reached the server: its name is all it has.
        auto never = TRecordStore::Open(dir.File("never.db"), opened);
        ASSERT_TRUE(never) << opened.message;
        EXPECT_EQ(PassNow(*never, "Bench A", 1760000000), "Bench A-000001");
    }
    const std::string file = dir.File("bench.db");
    auto store = TRecordStore::Open(file, opened);
    ASSERT_TRUE(store) << opened.message;

    Admin("SELECT setval('vorlane.certificate_numbers', 999990)");
    ::setenv("PGPASSFILE", PassFile("bench1").c_str(), 1);
    TSyncResult r = SyncRecords(pg->BenchConninfo("bench1", db), file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    // Twenty numbers, none handed out before.
    EXPECT_EQ(r.numbersAdded, 20);
    EXPECT_EQ(store->CertificateNumbersLeft().value, 20);
    EXPECT_EQ(Admin("SELECT count(*) || ':' || min(length(number)) || ':' || max(number) FROM "
                    "vorlane.certificate_reservations WHERE role = 'bench1'"),
              "20:8:W-999999");
    EXPECT_EQ(PassNow(*store, "Bench A", 1760000100), "W-999991");
    for (int i = 0; i < 19; ++i) PassNow(*store, "Bench A", 1760000200 + i * 100);
    // The reserve used up: its role's own series, which the server takes.
    EXPECT_EQ(PassNow(*store, "Bench A", 1760010000), "bench1-000001");
    r = SyncRecords(pg->BenchConninfo("bench1", db), file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.visitsSent, 21);
    EXPECT_EQ(Admin("SELECT string_agg(certificate, ',' ORDER BY started DESC) FROM (SELECT "
                    "certificate, started FROM vorlane.visits WHERE bench_role = 'bench1' ORDER BY "
                    "started DESC LIMIT 3) x"),
              "bench1-000001,W-1000010,W-1000009");

    // The file copied to bench2: bench1's reserve is dropped, bench2's numbers taken.
    ::setenv("PGPASSFILE", PassFile("bench2").c_str(), 1);
    r = SyncRecords(pg->BenchConninfo("bench2", db), file);
    ASSERT_TRUE(r.status.Ok()) << r.status.message;
    EXPECT_EQ(r.numbersAdded, 20);
    EXPECT_EQ(PassNow(*store, "Bench A", 1760020000), "W-1000031");
    ::unsetenv("PGPASSFILE");
}

// A bench that copies another's visit under the other's name gets it listed as its own.
TEST_F(HostileBench, AVisitIsNamedByTheRoleThatRecordedIt) {
    const long long t0 = 1760000000;
    TPsqlResult r = AsBench("bench1", InsertVisit(kVisit3, "bench1", "", 2, "SN-1", t0));
    ASSERT_EQ(r.code, 0) << r.err;
    r = AsBench("bench2", InsertVisit(kVisit4, "bench1", "bench2-000001", 1, "SN-1", t0 + 1000));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Admin("SELECT bench || ':' || bench_role FROM vorlane.visits" + Where(kVisit4)),
              "bench2:bench2");

    // bench1's own lists say who recorded the pass.
    ::setenv("PGPASSFILE", PassFile("bench1").c_str(), 1);
    const std::string cli = VORLANE_CLI_PROGRAM;
    const std::string server = pg->BenchConninfo("bench1", db);
    const std::string none = dir.File("none.db");
    {
        TProcess p(cli, {"due", "--json", "--within", "3650", "--server", server, "--records",
                         none});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        const auto device = ObjectsWith(p.Out(), "\"serial\":\"SN-1\"");
        ASSERT_EQ(device.size(), 1u) << p.Out();
        EXPECT_NE(device[0].find("\"bench\":\"bench2\""), std::string::npos) << device[0];
        EXPECT_NE(device[0].find("\"certificate\":\"bench2-000001\""), std::string::npos)
            << device[0];
    }
    {
        TProcess p(cli, {"history", "--workshop", "--json", "--device", "SN-1", "--server",
                         server, "--records", none});
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        // Newest first: the copy, in its recorder's name, then bench1's own.
        const auto visits = ObjectsWith(p.Out(), "\"bench\":");
        ASSERT_EQ(visits.size(), 2u) << p.Out();
        EXPECT_NE(visits[0].find("\"bench\":\"bench2\""), std::string::npos) << visits[0];
        EXPECT_NE(visits[1].find("\"bench\":\"bench1\""), std::string::npos) << visits[1];
    }
    ::unsetenv("PGPASSFILE");
}

TEST_F(HostileBench, SetRoleDoesNotMakeABenchTheGroup) {
    const std::string asGroup = "SET ROLE vorlane_bench; ";
    // Added as the group: still the role that logged in.
    TPsqlResult r = AsBench("bench1", asGroup + InsertVisit(kVisit3, "bench1"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Admin("SELECT bench_role FROM vorlane.visits" + Where(kVisit3)), "bench1");
    // A visit the first version let in under the group's name is nobody's to edit.
    Admin("INSERT INTO vorlane.visits (uuid, local_id, bench, bench_role, started) VALUES ('" +
          std::string(kVisit4) + "', 9, 'vorlane_bench', 'vorlane_bench', 1)");

    struct Case {
        const char* what;
        std::string bench;
        std::string sql;
        const char* refusal;
    };
    const std::string reading =
        "INSERT INTO vorlane.readings (visit, row_id, at, gas, lpg, temperature, battery) "
        "VALUES ('";
    const Case cases[] = {
        {"a visit in the group's name", "bench1",
         "INSERT INTO vorlane.visits (uuid, local_id, bench, bench_role, started) VALUES "
         "('55555555-5555-4555-8555-555555555555', 2, 'x', 'vorlane_bench', 1)",
         "row-level security"},
        {"another bench's visit edited", "bench2",
         "UPDATE vorlane.visits SET notes = 'x'" + Where(kVisit3), "row-level security"},
        {"the group's visit edited", "bench2",
         "UPDATE vorlane.visits SET verdict = 1" + Where(kVisit4), "row-level security"},
        {"a reading in another bench's visit", "bench2",
         reading + kVisit3 + "', 1, 1, 0, false, 0, 0)", "row-level security"},
        {"a reading in the group's visit", "bench2",
         reading + kVisit4 + "', 1, 1, 0, false, 0, 0)", "row-level security"},
    };
    for (const Case& c : cases) {
        r = AsBench(c.bench, asGroup + c.sql);
        EXPECT_NE(r.code, 0) << c.what << ": the server took " << c.sql;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_EQ(Admin("SELECT string_agg(notes || '|' || verdict, ',') FROM vorlane.visits WHERE "
                    "uuid IN ('" +
                    std::string(kVisit3) + "', '" + kVisit4 + "')"),
              "|0,|0");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.readings"), "0");
}

// Where benches may make objects in public (a database from an older PostgreSQL), a bench's
// own "<>" and "=" for text must not stand in for the system's in the server's checks.
TEST_F(HostileBench, ABenchsOwnOperatorsCannotChangeAGivenNumber) {
    Admin("GRANT CREATE ON SCHEMA public TO bench1");
    Admin("UPDATE vorlane.visits SET certificate = 'W-000007'" + Where(kVisit1));
    const TPsqlResult r = AsBench(
        "bench1",
        "CREATE FUNCTION public.never(text, text) RETURNS boolean LANGUAGE sql AS 'SELECT false';"
        "CREATE FUNCTION public.always(text, text) RETURNS boolean LANGUAGE sql AS 'SELECT true';"
        "CREATE OPERATOR public.<> (LEFTARG = text, RIGHTARG = text, FUNCTION = public.never);"
        "CREATE OPERATOR public.= (LEFTARG = text, RIGHTARG = text, FUNCTION = public.always);"
        "SET search_path = public, pg_catalog;"
        "UPDATE vorlane.visits SET certificate = 'bench1-000001'" +
            Where(kVisit1));
    EXPECT_NE(r.code, 0) << "the server took another number";
    EXPECT_NE(r.err.find("cannot be changed"), std::string::npos) << r.err;
    EXPECT_EQ(Admin("SELECT certificate FROM vorlane.visits" + Where(kVisit1)), "W-000007");

    // Every function of the schema pins its search path; what runs as its owner belongs to a
    // role nobody logs in as, and no superuser.
    EXPECT_EQ(Admin("SELECT string_agg(proname, ',') FROM pg_proc WHERE pronamespace = "
                    "'vorlane'::regnamespace AND NOT coalesce('search_path=pg_catalog, pg_temp' "
                    "= ANY(proconfig), false)"),
              "");
    EXPECT_EQ(Admin("SELECT string_agg(p.proname || ':' || r.rolname, ',') FROM pg_proc p JOIN "
                    "pg_roles r ON r.oid = p.proowner WHERE p.pronamespace = "
                    "'vorlane'::regnamespace AND p.prosecdef AND (r.rolcanlogin OR r.rolsuper)"),
              "");
    EXPECT_EQ(Admin("SELECT count(*) FROM pg_proc WHERE pronamespace = 'vorlane'::regnamespace "
                    "AND prosecdef"),
              "3");
    // Init took CREATE on public from everyone (bench1 keeps what was granted to it alone).
    EXPECT_EQ(Admin("SELECT has_schema_privilege('bench2', 'public', 'CREATE')"), "f");
}

// The first version's server, with what its faults left behind (one number on two visits, a
// visit in the group's name, a sequence past six digits), brought up in place.
TEST_F(WorkshopTest, AServerOfTheFirstVersionIsUpgradedWithEveryRow) {
    db = pg->NewDatabase("first");
    TServerStatus s;
    admin = TWorkshopDb::Connect(pg->AdminConninfo(db), s);
    ASSERT_TRUE(admin) << s.message;
    ASSERT_TRUE(admin->RunScript("CREATE SCHEMA vorlane;").Ok());
    s = admin->RunScript(WorkshopSchemaSteps()[0]);
    ASSERT_TRUE(s.Ok()) << s.message;
    Admin(
        "UPDATE vorlane.schema_version SET version = 1;"
        "GRANT USAGE ON SCHEMA vorlane TO vorlane_bench;"
        "GRANT USAGE ON SEQUENCE vorlane.certificate_numbers TO vorlane_bench;"
        "SELECT setval('vorlane.certificate_numbers', 1000004);"
        "INSERT INTO vorlane.visits (uuid, local_id, bench, bench_role, started, certificate, "
        "verdict, received) VALUES "
        "('11111111-1111-4111-8111-111111111111', 1, 'Bench A', 'bench1', 10, 'W-000005', 1, "
        "'2026-01-01'),"
        "('22222222-2222-4222-8222-222222222222', 1, 'Bench A', 'bench2', 20, 'W-000005', 1, "
        "'2026-01-02'),"
        "('33333333-3333-4333-8333-333333333333', 2, 'bench2', 'vorlane_bench', 30, '', 0, "
        "'2026-01-03');"
        "INSERT INTO vorlane.readings (visit, row_id, at, gas, lpg, temperature, battery) VALUES "
        "('11111111-1111-4111-8111-111111111111', 1, 10, 0.5, false, 20, 3.7),"
        "('11111111-1111-4111-8111-111111111111', 2, 11, 0.6, false, 20, 3.7);"
        "INSERT INTO vorlane.audit (visit, field, old_value, new_value, who) VALUES "
        "('11111111-1111-4111-8111-111111111111', 'verdict', '0', '1', 'bench1')");
    ASSERT_EQ(Admin("SELECT max(version) FROM vorlane.schema_version"), "1");

    std::vector<std::string> said;
    s = InitWorkshop(*admin, said);
    ASSERT_TRUE(s.Ok()) << s.message;
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "the workshop's records brought from version 1 to " +
                           std::to_string(WorkshopSchemaVersion()));
    EXPECT_TRUE(admin->CheckSchema().Ok());
    // Every row kept, each number where it was; the later of a number's two visits marked; a
    // visit's bench is the role that recorded it.
    EXPECT_EQ(Admin("SELECT string_agg(bench || ':' || certificate || ':' || certificate_twice, "
                    "',' ORDER BY uuid) FROM vorlane.visits"),
              "bench1:W-000005:false,bench2:W-000005:true,vorlane_bench::false");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.readings"), "2");
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.audit"), "1");

    Bench("bench1");
    Bench("bench2");
    const struct {
        const char* what;
        std::string bench;
        std::string sql;
        const char* answer;  // the output, or the refusal in the error
        bool taken;
    } steps[] = {
        {"the sequence", "bench1", "SELECT nextval('vorlane.certificate_numbers')",
         "permission denied", false},
        {"a reserve after the old numbers", "bench1", "SELECT vorlane.reserve_certificates(1)",
         "W-1000005", true},
        {"a number the first version handed out", "bench1",
         InsertVisit(kVisit4, "bench1", "W-000009", 1), "", true},
        {"that number again", "bench2",
         InsertVisit("55555555-5555-4555-8555-555555555555", "bench2", "W-000009", 1),
         "visits_certificate_once", false},
        {"a number two old visits hold", "bench2",
         InsertVisit("66666666-6666-4666-8666-666666666666", "bench2", "W-000005", 1),
         "visits_certificate_once", false},
        {"a visit in the group's name edited", "bench1",
         "UPDATE vorlane.visits SET notes = 'x' WHERE uuid = "
         "'33333333-3333-4333-8333-333333333333'",
         "row-level security", false},
    };
    for (const auto& step : steps) {
        const TPsqlResult r = AsBench(step.bench, step.sql);
        EXPECT_EQ(r.code == 0, step.taken) << step.what << ": " << r.err;
        if (step.taken)
            EXPECT_EQ(r.out, step.answer) << step.what;
        else
            EXPECT_NE(r.err.find(step.answer), std::string::npos) << step.what << ": " << r.err;
    }
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "4");
}

}  // namespace
