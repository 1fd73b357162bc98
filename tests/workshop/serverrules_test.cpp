// The server's own rules for a bench's role (the server refuses, not the program): psql
// logged in as a bench over TLS with its password, doing what a bench may and may not; and
// how long a connection to a server that never answers may take.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "tests/support/process.h"
#include "tests/workshop/workshoptest.h"

namespace {

// Checks a live PostgreSQL server from both sides: as a bench, which tries statements or connects,
// and as the administrator, who then reads back what really changed. ServerRules takes its two
// benches and their visits from TwoBenchesTest, kVisit1 being bench1's and kVisit2 bench2's. The
// WorkshopTest cases add their own benches through AddBench or the fixture, and the last ones need
// no database at all. Tests that connect from this process, or start the command line program, set
// PGPASSFILE first and unset it afterwards, because the environment is shared by the whole test
// process.
class ServerRules : public TwoBenchesTest {};

TEST_F(ServerRules, ABenchIsRefusedWhatIsNotItsOwn) {
    // The refusal is a fragment of the expected error, so a statement that fails for some other
    // reason, such as a typing mistake in the SQL, does not pass as refused.
    struct Case {
        const char* what;
        std::string sql;
        const char* refusal;  // in psql's error
    };
    // Every case runs as bench1, so this filter picks the visit it does not own and the next one
    // picks its own.
    const std::string other = std::string("WHERE uuid = '") + kVisit2 + "'";
    const std::string own = std::string("WHERE uuid = '") + kVisit1 + "'";
    // Two kinds of refusal are told apart. "permission denied" is a missing privilege and comes
    // even on bench1's own visit; "row-level security" means the action is granted but the row is
    // not bench1's. PostgreSQL silently skips rows that a policy hides, and such an UPDATE would
    // end with success and zero rows, so these cases also require that the server raises an error.
    const Case cases[] = {
        {"another bench's notes", "UPDATE vorlane.visits SET notes = 'x' " + other,
         "row-level security"},
        {"another bench's verdict", "UPDATE vorlane.visits SET verdict = 1 " + other,
         "row-level security"},
        {"its own visit deleted", "DELETE FROM vorlane.visits " + own, "permission denied"},
        {"another's deleted", "DELETE FROM vorlane.visits " + other, "permission denied"},
        {"every reading deleted", "DELETE FROM vorlane.readings", "permission denied"},
        {"its own visit given to another role",
         "UPDATE vorlane.visits SET bench_role = 'bench2' " + own, "permission denied"},
        {"its own visit's start moved", "UPDATE vorlane.visits SET started = 1 " + own,
         "permission denied"},
        {"a visit in another role's name",
         "INSERT INTO vorlane.visits (uuid, local_id, bench, bench_role, started) VALUES "
         "('33333333-3333-4333-8333-333333333333', 2, 'bench2', 'bench2', 1)",
         "row-level security"},
        {"a reading in another bench's visit",
         std::string("INSERT INTO vorlane.readings (visit, row_id, at, gas, lpg, temperature, "
                     "battery) VALUES ('") +
             kVisit2 + "', 1, 1, 0, false, 0, 0)",
         "row-level security"},
        {"the audit written",
         std::string("INSERT INTO vorlane.audit (visit, field, who) VALUES ('") + kVisit1 +
             "', 'notes', 'bench2')",
         "permission denied"},
        {"the audit emptied", "DELETE FROM vorlane.audit", "permission denied"},
        {"the schema's version", "UPDATE vorlane.schema_version SET version = 99",
         "permission denied"},
    };
    for (const Case& c : cases) {
        const TPsqlResult r = AsBench("bench1", c.sql);
        EXPECT_NE(r.code, 0) << c.what << ": the server took " << c.sql;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.what << ": " << r.err;
    }
    // Nothing of bench2's changed, nothing gone.
    EXPECT_EQ(Admin(std::string("SELECT notes || '|' || verdict || '|' || bench_role FROM "
                                "vorlane.visits WHERE uuid = '") +
                    kVisit2 + "'"),
              "|0|bench2");
    // Two cases each aimed a DELETE at one of the two visits, and one tried to insert a third.
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.visits"), "2");
    // A refused statement is rolled back whole, so neither the attempted updates nor the direct
    // insert may leave an audit line.
    EXPECT_EQ(Admin("SELECT count(*) FROM vorlane.audit"), "0");
}

TEST_F(ServerRules, ABenchChangesItsOwnTechnicianFieldsAndTheAuditKeepsWhoAndWhen) {
    // Taken before the update, so that the audit's time can be bounded from both sides.
    const std::time_t before = std::time(nullptr);
    const TPsqlResult r =
        AsBench("bench1", std::string("UPDATE vorlane.visits SET verdict = 1, notes = 'zero ok', "
                                      "interval_days = 90 WHERE uuid = '") +
                              kVisit1 + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Admin(std::string("SELECT verdict || '|' || notes || '|' || interval_days FROM "
                                "vorlane.visits WHERE uuid = '") +
                    kVisit1 + "'"),
              "1|zero ok|90");
    // One line per field changed, each with who and when.
    const std::string audit = Admin(
        "SELECT string_agg(field || ':' || coalesce(old_value, '') || '>' || new_value || "
        "':' || who, ',' ORDER BY field) FROM vorlane.audit");
    // The lines are ordered by field name, not by the order in the UPDATE. The coalesce matters
    // because joining a null old value would make the whole line null, and string_agg drops nulls.
    EXPECT_EQ(audit, "interval_days:0>90:bench1,notes:>zero ok:bench1,verdict:0>1:bench1");
    // The cast to bigint rounds while std::time cuts off the fraction: a change at 100.7 s reads
    // as 101 here and as 100 there. The bounds below therefore allow one second.
    const long long at =
        std::stoll(Admin("SELECT min(extract(epoch FROM at))::bigint FROM vorlane.audit"));
    EXPECT_GE(at, static_cast<long long>(before) - 1);
    EXPECT_LE(at, static_cast<long long>(std::time(nullptr)) + 1);
    // Every bench reads everyone's, the audit too.
    EXPECT_EQ(AsBench("bench2", "SELECT count(*) FROM vorlane.audit").out, "3");
    // One of the two visits is bench1's, so the row rules that stop bench2 from writing it do not
    // stop it from reading it.
    EXPECT_EQ(AsBench("bench2", "SELECT count(*) FROM vorlane.visits").out, "2");
}

TEST_F(ServerRules, ACertificateNumberOnceGivenStays) {
    const std::string own = std::string(" WHERE uuid = '") + kVisit1 + "'";
    // The function returns one row per number, which psql prints on separate lines. The exact
    // numbers hold only in a database where none was reserved before.
    TPsqlResult r = AsBench("bench1", "SELECT vorlane.reserve_certificates(2)");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.out, "W-000001\nW-000002");
    r = AsBench("bench1", "UPDATE vorlane.visits SET certificate = 'W-000001'" + own);
    ASSERT_EQ(r.code, 0) << r.err;
    // Both numbers were reserved by bench1 and the visit is its own, so what is refused here is
    // replacing a number already set. The same column was writable one statement earlier, so a
    // column privilege alone could not make this difference.
    r = AsBench("bench1", "UPDATE vorlane.visits SET certificate = 'W-000002'" + own);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("cannot be changed"), std::string::npos) << r.err;
    EXPECT_EQ(Admin("SELECT certificate FROM vorlane.visits" + own), "W-000001");
}

TEST_F(ServerRules, OnlyTlsWithTheRightPasswordLetsABenchIn) {
    // An empty text in said is found in any message, so the good case puts no condition on the
    // wording.
    struct Case {
        const char* what;
        std::string conninfo;
        std::string passFile;
        TServerError error;
        const char* said;
    };
    // The bad cases mostly append to this string. In libpq a later setting replaces an earlier one
    // of the same name, so each changes a single thing.
    const std::string good = pg->BenchConninfo("bench1", db);
    const std::string wrongPass =
        pg->PasswordFile("bench1", "not-the-password", dir.Path() + "/..");
    // Refused covers a server that says no as well as strings turned down for their content;
    // Unreachable is kept for no answer at all. The case with a password in the string also has
    // the right password file set, so only the string itself can be the reason.
    const Case cases[] = {
        {"its password", good, PassFile("bench1"), TServerError::None, ""},
        {"a wrong password", good, wrongPass, TServerError::Refused,
         "password authentication failed"},
        {"no TLS", good + " sslmode=disable", PassFile("bench1"), TServerError::Refused,
         "pg_hba.conf"},
        {"a server certificate of another authority",
         good + " sslrootcert=/etc/ssl/certs/ca-certificates.crt", PassFile("bench1"),
         TServerError::Refused, "certificate"},
        {"a password in the connection string", good + " password=pw-bench1", PassFile("bench1"),
         TServerError::Refused, "password file"},
        {"not a connection string", "host=localhost port", PassFile("bench1"),
         TServerError::Refused, "connection string"},
        {"no server there", "host=127.0.0.1 port=1 user=bench1 dbname=" + db, PassFile("bench1"),
         TServerError::Unreachable, "unreachable"},
    };
    for (const Case& c : cases) {
        ::setenv("PGPASSFILE", c.passFile.c_str(), 1);
        TServerStatus s;
        auto conn = TWorkshopDb::Connect(c.conninfo, s);
        EXPECT_EQ(s.error, c.error) << c.what << ": " << s.message;
        // The pointer and the status must agree: a connection comes back exactly when the error is
        // None.
        EXPECT_EQ(conn != nullptr, c.error == TServerError::None) << c.what;
        EXPECT_NE(s.message.find(c.said), std::string::npos) << c.what << ": " << s.message;
        // Neither the password from the file nor the one put in the connection string may show up
        // in a message.
        EXPECT_EQ(s.message.find("not-the-password"), std::string::npos);
        EXPECT_EQ(s.message.find("pw-bench1"), std::string::npos);
    }
    ::unsetenv("PGPASSFILE");
}

TEST_F(ServerRules, AServerOfANewerSchemaIsRefusedAndInitIsRepeatable) {
    std::vector<std::string> said;
    // The fixture's database is already set up, so this is a repeated init: it succeeds and
    // reports a single line.
    ASSERT_TRUE(InitWorkshop(*admin, said).Ok());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("up to date"), std::string::npos) << said[0];
    EXPECT_TRUE(admin->CheckSchema().Ok());
    // The rules hold after the second init.
    EXPECT_NE(AsBench("bench1", "DELETE FROM vorlane.visits").code, 0);

    // Counted from the program's own version, so the test still holds when that version is raised.
    Admin("UPDATE vorlane.schema_version SET version = " +
          std::to_string(WorkshopSchemaVersion() + 1));
    const TServerStatus s = admin->CheckSchema();
    EXPECT_EQ(s.error, TServerError::NewerSchema);
    EXPECT_EQ(s.message, kNewerSchemaMessage);
    // The administrator is told what to do, not what a bench does.
    said.clear();
    // said was emptied just before, so finding it empty afterwards shows that the refused init
    // reported no step as done.
    const TServerStatus init = InitWorkshop(*admin, said);
    EXPECT_EQ(init.error, TServerError::NewerSchema);
    EXPECT_EQ(init.message, "the workshop server's records are of version " +
                                std::to_string(WorkshopSchemaVersion() + 1) +
                                ", newer than this program's " +
                                std::to_string(WorkshopSchemaVersion()) +
                                ": nothing changed; run workshop init with the newer vorlane-cli");
    EXPECT_TRUE(said.empty());
}

// BenchNameProblem returns an empty string for a usable name and a text otherwise. No fixture is
// needed, as the check works on the name alone.
TEST(BenchNames, OnlyPlainNamesAreTaken) {
    struct Case {
        std::string name;
        bool good;
    };
    // The lengths 63 and 64 stand on either side of PostgreSQL's usual limit for a name, beyond
    // which the server would cut it short. "PG_x" shows that the reserved pg_ prefix is caught in
    // any case, and "bänk" that letters outside ASCII are not taken.
    const Case cases[] = {
        {"bench1", true},    {"Bench_2", true},
        {"_x", true},        {std::string(63, 'b'), true},
        {"", false},         {std::string(64, 'b'), false},
        {"1bench", false},   {"bench-1", false},
        {"a\"b", false},     {"a;DROP ROLE x", false},
        {"bänk", false},     {"pg_bench", false},
        {"PG_x", false},     {"vorlane_bench", false},
        {"postgres", false}, {"a b", false},
        {"a'b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BenchNameProblem(c.name).empty(), c.good) << "\"" << c.name << "\"";
}

TEST_F(WorkshopTest, AddBenchQuotesTheNameAndHashesThePassword) {
    std::vector<std::string> said;
    // The password holds both kinds of quote, so it breaks the statement or gets stored wrongly
    // unless it is escaped as a literal.
    ASSERT_TRUE(AddBench(*admin, "Bench_Upper", std::string("s3cret'\"pw"), said).Ok());
    // The role keeps its case (quoted), is a bench, and its password is a SCRAM verifier.
    EXPECT_EQ(Admin("SELECT pg_has_role('Bench_Upper', 'vorlane_bench', 'member')"), "t");
    // Fourteen is the length of the expected prefix; the rest of the verifier differs from role to
    // role.
    EXPECT_EQ(Admin("SELECT left(rolpassword, 14) FROM pg_authid WHERE rolname = 'Bench_Upper'"),
              "SCRAM-SHA-256$");
    const std::string pass = pg->PasswordFile("Bench_Upper", "s3cret'\"pw", dir.Path());
    // Logging in proves that the stored verifier matches the password exactly, quotes included,
    // and that the mixed-case name works in a connection string.
    const TPsqlResult r =
        pg->Psql(pg->BenchConninfo("Bench_Upper", db), "SELECT current_user", pass);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Bench_Upper");
    // A bad name never reaches the server.
    said.clear();
    // Put between double quotes unchecked, this name would close the identifier and start a second
    // statement.
    const TServerStatus bad = AddBench(*admin, "x\"; DROP ROLE postgres; --", std::nullopt, said);
    EXPECT_EQ(bad.error, TServerError::Failed);
    EXPECT_TRUE(said.empty());
}

// An administrator that may create roles and owns the database, no superuser: init and
// add-bench work, and what runs as its owner still belongs to the role nobody logs in as.
TEST_F(WorkshopTest, AnAdministratorThatIsNoSuperuserMakesTheServer) {
    // Roles belong to the whole server, not to one database, and the server is shared between
    // tests, so the role may already exist; the guard keeps a second creation from failing.
    pg->Psql(pg->AdminConninfo(),
             "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'workshop_admin') "
             "THEN CREATE ROLE workshop_admin LOGIN CREATEROLE PASSWORD 'pw-workshop_admin'; "
             "END IF; END $$");
    // The new name replaces the fixture's db, from which the connection strings below are built.
    db = pg->NewDatabase("byadmin");
    Admin("ALTER DATABASE " + db + " OWNER TO workshop_admin");
    TServerStatus s;
    const std::string pass =
        pg->PasswordFile("workshop_admin", "pw-workshop_admin", dir.Path());
    ::setenv("PGPASSFILE", pass.c_str(), 1);
    // BenchConninfo serves for any role that logs in with a password. The password file is needed
    // only while connecting, so the variable is unset right after.
    auto wa = TWorkshopDb::Connect(pg->BenchConninfo("workshop_admin", db), s);
    ::unsetenv("PGPASSFILE");
    ASSERT_TRUE(wa) << s.message;
    std::vector<std::string> said;
    s = InitWorkshop(*wa, said);
    ASSERT_TRUE(s.Ok()) << s.message;
    s = AddBench(*wa, "bench_wa", std::string("pw-bench_wa"), said);
    ASSERT_TRUE(s.Ok()) << s.message;
    // The role was added by calling AddBench directly, so its password file is registered by hand
    // before AsBench uses it.
    passFiles["bench_wa"] = pg->PasswordFile("bench_wa", "pw-bench_wa", dir.Path());
    // prosecdef marks functions that run with their owner's rights. With DISTINCT the result is a
    // single name only if one role owns them all; a function left with workshop_admin would add a
    // second name to the list.
    EXPECT_EQ(Admin("SELECT string_agg(DISTINCT r.rolname, ',') FROM pg_proc p JOIN pg_roles r "
                    "ON r.oid = p.proowner WHERE p.pronamespace = 'vorlane'::regnamespace AND "
                    "p.prosecdef"),
              "vorlane_owner");
    TPsqlResult r = AsBench("bench_wa", "SELECT vorlane.reserve_certificates(1)");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "W-000001");
    // Both statements go through one psql call. The audit must name the bench that logged in, not
    // the owner whose rights such functions run with, and the insert itself adds no line.
    r = AsBench("bench_wa", InsertVisit(kVisit1, "x") + ";UPDATE vorlane.visits SET certificate "
                            "= 'W-000001', verdict = 1 WHERE uuid = '" + kVisit1 + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Admin("SELECT string_agg(field || ':' || who, ',' ORDER BY field) FROM "
                    "vorlane.audit"),
              "certificate:bench_wa,verdict:bench_wa");
}

// What the server refuses or fails is the server's status (3), never the device's (1).
TEST_F(WorkshopTest, TheCliEndsWithThreeWhenTheServerRefusesOrFails) {
    const std::string cli = VORLANE_CLI_PROGRAM;
    const std::string adminInfo = pg->AdminConninfo(db);
    // The bench must exist before its password file and connection string are used below.
    Bench("bench1");
    ::setenv("PGPASSFILE", PassFile("bench1").c_str(), 1);
    // This database gets only a schema and its version table, so init has to judge the version
    // before it relies on any other table.
    const std::string newer = pg->NewDatabase("newer");
    pg->Psql(pg->AdminConninfo(newer),
             "CREATE SCHEMA vorlane; CREATE TABLE vorlane.schema_version (version integer); "
             "INSERT INTO vorlane.schema_version VALUES (" +
                 std::to_string(WorkshopSchemaVersion() + 1) + ")");
    // The wording separates two outcomes: "refused" when the role lacks the right, "could not"
    // when the server fails the statement. The read-only option brings about the second, since
    // every transaction of that session then rejects writes.
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {"add-bench on a server that cannot write",
         {"workshop", "add-bench", "bench9", "--server",
          adminInfo + " options='-c default_transaction_read_only=on'"},
         "could not add the bench: cannot execute CREATE ROLE in a read-only transaction"},
        {"add-bench by a bench",
         {"workshop", "add-bench", "bench9", "--server", pg->BenchConninfo("bench1", db)},
         "the workshop server refused to add the bench: permission denied"},
        {"add-bench with a password in the connection string",
         {"workshop", "add-bench", "bench9", "--server", adminInfo + " password=x"},
         "holds a password"},
        {"init with a password in the connection string",
         {"workshop", "init", "--server", adminInfo + " password=x"}, "holds a password"},
        {"history with a password in the connection string",
         {"history", "--workshop", "--server", pg->BenchConninfo("bench1", db) + " password=x",
          "--records", dir.File("none.db")},
         "holds a password"},
        {"init on a server of a newer version",
         {"workshop", "init", "--server", pg->AdminConninfo(newer)},
         "run workshop init with the newer vorlane-cli"},
    };
    for (const auto& c : cases) {
        // The program runs as a child process and inherits PGPASSFILE from this one.
        TProcess p(cli, c.args);
        EXPECT_EQ(p.Wait(), 3) << c.what << ": " << p.Err();
        EXPECT_NE(p.Err().find(c.said), std::string::npos) << c.what << ": " << p.Err();
    }
    ::unsetenv("PGPASSFILE");
    // Several cases tried to add bench9, and roles are visible from every database of the server,
    // so zero means that none of them created it.
    EXPECT_EQ(Admin("SELECT count(*) FROM pg_roles WHERE rolname = 'bench9'"), "0");
}

}  // namespace

// libpq leaves connect_timeout to whoever polls the connection: ours keeps it, so a server
// that takes the connection and never answers is given up after the time the string names.
TEST(WorkshopConnect, ASilentServerIsGivenUpAfterTheConnectTimeout) {
    // The 2 passed to Conninfo below is the connect timeout in seconds.
    TSilentServer silent;
    TServerStatus status;
    const auto t0 = std::chrono::steady_clock::now();
    auto db = TWorkshopDb::Connect(silent.Conninfo(2), status);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(status.error, TServerError::Unreachable) << status.message;
    EXPECT_EQ(status.message, "workshop server unreachable: no answer in time");
    // The lower bound shows that the wait really took place: a connection turned away at once
    // would also give a null pointer. It sits 100 ms under the two seconds to allow for timer
    // rounding.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(6));  // timing: 2 s asked, 15 s before
}

TEST(WorkshopConnect, TheTimeoutIsTheConnectionStringsOrOurs) {
    // Values are held between 2 and 3600 seconds, so "1" becomes 2 and "7200" becomes 3600. Zero,
    // negative, empty or not wholly numeric text, such as "5s", gives the default. For libpq zero
    // would mean waiting without end, which is not passed on here.
    const struct {
        const char* value;
        int seconds;
    } cases[] = {
        {"5", 5},
        {"1", 2},
        {"7200", 3600},
        {"0", kDefaultConnectTimeoutS},
        {"-3", kDefaultConnectTimeoutS},
        {"ten", kDefaultConnectTimeoutS},
        {"5s", kDefaultConnectTimeoutS},
        {"", kDefaultConnectTimeoutS},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectTimeoutSeconds(c.value), c.seconds) << c.value;
}
