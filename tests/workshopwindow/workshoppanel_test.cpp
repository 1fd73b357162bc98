// Status panel 2, the workshop: hidden without a server; with one, the sync's state as the
// window's own thread hears of it, the visits going to a real server when they end and when
// the history's fields are saved, a server that is not there, and a refused password said
// once in the log.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/duewindow.h"
#include "app/historydialog.h"
#include "app/serverread.h"
#include "records/recordstore.h"
#include "tests/support/pgserver.h"
#include "tests/ui/uitest.h"
#include "tests/workshop/workshoptest.h"
#include "workshop/sync.h"
#include "workshop/syncworker.h"
#include "workshop/workshopdb.h"

using namespace uitest;

namespace workshoppanel {

void Trigger(const Rig& r, const char* name) {
    auto* a = r.w->findChild<QAction*>(QLatin1String(name));
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
}

QLabel* Panel2(const Rig& r) { return r.w->findChild<QLabel*>("sb1Panel2"); }
std::string Panel2Text(const Rig& r) { return Panel2(r)->text().toStdString(); }

// Waits (the window's events running) until panel 2 says text.
bool PanelSays(const Rig& r, const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitUntil([&] { return Panel2Text(r) == text; }, timeout);
}

// The lines of the log holding text.
int LogLinesWith(Rig& r, const std::string& text) {
    int n = 0;
    for (const std::string& line : r.FileLines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// A TCP port on 127.0.0.1 that nothing listens on: one the system gave, then let go.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(fd);  // never listened: a connection there is refused
    return ntohs(a.sin_port);
}

// The rig's settings with this server (the window reads them again for each read; its sync
// keeps the server it started with).
void SetServer(Rig& r, const std::string& conninfo) {
    r.dir.Write("vorlane.ini", "[init]\nport=" + r.Link() + "\nAutoOpen=0\n[workshop]\nserver=" +
                                   conninfo + "\nbench=bench1\n");
}

// Waits for every read still under way in the background, their results delivered.
void ReadsEnd() {
    ServerReadPool().waitForDone();
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
}

// PGPASSFILE for the windows of one test, as the bench's environment would give it.
struct PassFileEnv {
    explicit PassFileEnv(const std::string& file) { setenv("PGPASSFILE", file.c_str(), 1); }
    ~PassFileEnv() { unsetenv("PGPASSFILE"); }
};

TEST(WorkshopPanel, WithoutAServerThePanelIsHiddenAndNothingSyncs) {
    Rig r;
    r.w->show();
    ASSERT_NE(Panel2(r), nullptr);
    EXPECT_FALSE(Panel2(r)->isVisible());
    EXPECT_EQ(r.w->Sync(), nullptr);
    // The panels before it keep their places.
    EXPECT_EQ(r.w->findChild<QLabel*>("sb1Panel0")->width(), 100);
}

TEST(WorkshopPanel, AServerThatIsNotThereIsUnreachableAndTheVisitsWait) {
    Rig r("AutoOpen=0\n[workshop]\nserver=host=127.0.0.1 port=" + std::to_string(ClosedPort()) +
          " dbname=vorlane user=bench1 connect_timeout=2\nbench=bench1\n");
    r.w->show();
    ASSERT_NE(r.w->Sync(), nullptr);
    EXPECT_TRUE(PanelSays(r, "Workshop: server unreachable")) << Panel2Text(r);
    EXPECT_TRUE(Panel2(r)->isVisible());
    // A visit made and ended meanwhile waits in the bench's file for the server.
    Trigger(r, "getvalues1");
    Trigger(r, "Close1");
    ASSERT_TRUE(r.w->Recorder().Flush(std::chrono::seconds(30)));
    {
        TStoreStatus st;
        const auto store =
            TRecordStore::Open(r.dir.File("vorlane-records.db"), st, {TStoreAccess::Read});
        ASSERT_TRUE(store) << st.message;
        const auto waiting = store->CountPendingSync();
        ASSERT_TRUE(waiting.Ok()) << waiting.status.message;
        EXPECT_EQ(waiting.value, 1);
    }
    // Said in the log once, however often the sync tries again.
    EXPECT_TRUE(WaitUntil([&] { return r.w->Sync()->SyncsDone() >= 2; }, std::chrono::seconds(20)));
    QApplication::processEvents();
    // The panel counts what waits on the bench while the server cannot be reached.
    EXPECT_TRUE(PanelSays(r, "Workshop: server unreachable (1 visit waiting)")) << Panel2Text(r);
    EXPECT_EQ(LogLinesWith(r, "127.0.0.1"), 1);
    // "Due..." falls back to this bench's records, saying why.
    Trigger(r, "Due1");
    ASSERT_NE(r.w->DueWindow(), nullptr);
    const std::string source =
        r.w->DueWindow()->findChild<QLabel*>("dueSource")->text().toStdString();
    EXPECT_EQ(source.rfind("The workshop server could not be read (", 0), 0u) << source;
    EXPECT_NE(source.find("): this bench's records only. From this bench's records;"), std::string::npos)
        << source;
    EXPECT_EQ(r.w->DueWindow()->findChild<QTableView*>("noSerial")->model()->rowCount(), 1);

    // The history's "Every bench" too: this bench's visits, and why.
    Trigger(r, "ServiceHistory1");
    THistoryDialog* h = r.w->ServiceHistory();
    ASSERT_NE(h, nullptr);
    h->findChild<QCheckBox*>("everyBench")->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return !h->ReadingServer(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(h->ListingServer());
    EXPECT_EQ(h->Listed().size(), 1u);
    auto* note = h->findChild<QLabel*>("historyNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString().rfind("The workshop server could not be read (", 0), 0u)
        << note->text().toStdString();

    // The status bar's first panels are as they were; the window works on.
    EXPECT_EQ(r.w->findChild<QLabel*>("sb1Panel0")->width(), 100);
    Trigger(r, "getvalues1");
    EXPECT_EQ(r.Label("gc"), "1.25% CH4");
}

// A workshop database made ready (tests/workshop's fixture) with the bench bench1.
class WorkshopServerPanel : public WorkshopTest {
protected:
    void SetUp() override {
        WorkshopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Bench("bench1");
    }
    std::string Settings() const {
        return "AutoOpen=0\n[workshop]\nserver=" + pg->BenchConninfo("bench1", db) +
               "\nbench=bench1\n";
    }
    // Bench 2 (a role of its own) with one visit synced by itself: a device passed 200 days
    // ago, "SN-B2", "GS7 far away". Before any window: the password file is the process's.
    void OtherBenchsVisit() {
        const std::string bench2 = Bench("bench2");
        // Bench 2's file: a device passed 200 days ago, synced by bench 2 itself.
        const std::string other = dir.File("bench2-records.db");
        const std::time_t passed = std::time(nullptr) - 200 * 86400;
        {
            TStoreStatus st;
            auto store = TRecordStore::Open(other, st, {TStoreAccess::Record});
            ASSERT_TRUE(store) << st.message;
            TVisitStart start;
            start.identity = "GS7 far away";
            start.port = "/dev/ttyUSB0";
            start.bench = "bench2";
            start.started = passed;
            const auto v = store->BeginVisit(start);
            ASSERT_TRUE(v.Ok());
            ASSERT_TRUE(store->EndVisit(v.value, passed + 600).Ok());
            TVisitNotes notes;
            notes.label = "SN-B2";
            notes.verdict = TVisitVerdict::Pass;
            ASSERT_TRUE(store->UpdateVisitNotes(v.value, notes).Ok());
        }
        {
            PassFileEnv env(PassFile("bench2"));
            const TSyncResult synced = SyncRecords(bench2, other);
            ASSERT_TRUE(synced.status.Ok()) << synced.status.message;
            ASSERT_EQ(synced.visitsSent, 1);
        }
    }
    std::string Server(const std::string& sql) { return Admin(sql); }
};

TEST_F(WorkshopServerPanel, AVisitGoesToTheServerWhenItEndsAndTheHistorysFieldsWhenSaved) {
    PassFileEnv env(PassFile("bench1"));
    Rig r(Settings());
    r.w->show();
    ASSERT_NE(r.w->Sync(), nullptr);
    EXPECT_TRUE(PanelSays(r, "Workshop: up to date")) << Panel2Text(r);

    // A visit: a reading, the serial; the port closed ends it and the sync takes it.
    Trigger(r, "getvalues1");
    r.w->Session().SetSerial("SN-77");
    Trigger(r, "Close1");
    ASSERT_TRUE(WaitUntil([&] { return Server("SELECT count(*) FROM vorlane.visits") == "1"; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(Server("SELECT convert_from(label, 'UTF8') || ' ' || bench || ' ' || readings "
                     "FROM vorlane.visits"),
              "SN-77 bench1 1");
    EXPECT_TRUE(PanelSays(r, "Workshop: up to date")) << Panel2Text(r);

    // The history's verdict, saved: on the server soon after, its certificate with it.
    Trigger(r, "ServiceHistory1");
    THistoryDialog* h = r.w->ServiceHistory();
    ASSERT_NE(h, nullptr);
    ASSERT_FALSE(h->Listed().empty());
    ASSERT_TRUE(h->OpenVisit(h->Listed().front()));
    h->findChild<QComboBox*>("verdict")->setCurrentIndex(static_cast<int>(TVisitVerdict::Pass));
    h->findChild<QPushButton*>("save")->click();
    EXPECT_TRUE(WaitUntil([&] { return Server("SELECT verdict FROM vorlane.visits") == "1"; },
                          std::chrono::seconds(20)));
    EXPECT_NE(Server("SELECT certificate FROM vorlane.visits"), "");
    EXPECT_TRUE(PanelSays(r, "Workshop: up to date")) << Panel2Text(r);
    EXPECT_TRUE(r.op.boxes.empty());
}

TEST_F(WorkshopServerPanel, AWrongPasswordIsRefusedAndSaidOnceInTheLog) {
    PassFileEnv env(pg->PasswordFile("bench1", "not-the-password", dir.Path() + "/.."));
    Rig r(Settings());
    r.w->show();
    ASSERT_NE(r.w->Sync(), nullptr);
    EXPECT_TRUE(PanelSays(r, "Workshop: refused by the server")) << Panel2Text(r);
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(r, "password") > 0; }));
    // Visits ending later nudge the sync; a refused server is not asked again, nor said again.
    for (int i = 0; i < 2; ++i) {
        Trigger(r, "getvalues1");
        Trigger(r, "Close1");
    }
    EXPECT_EQ(r.w->Sync()->SyncsDone(), 1);
    // "Sync Now" asks it again: the syncs counted are the first and that one.
    Trigger(r, "SyncNow1");
    ASSERT_TRUE(WaitUntil([&] { return r.w->Sync()->SyncsDone() >= 2; }, std::chrono::seconds(20)));
    QApplication::processEvents();
    EXPECT_EQ(r.w->Sync()->SyncsDone(), 2);
    EXPECT_EQ(Panel2Text(r), "Workshop: refused by the server");
    EXPECT_EQ(LogLinesWith(r, "password"), 2);  // once, and once for the sync asked by hand
    EXPECT_EQ(Server("SELECT count(*) FROM vorlane.visits"), "0");
}

// A refused server asked again: by hand ("Data" > "Sync Now") once its administrator has
// made it ready, and when [workshop] server is changed to one that takes the bench.
TEST_F(WorkshopServerPanel, ARefusedServerIsAskedAgainByHandAndWhenTheSettingsChange) {
    PassFileEnv env(PassFile("bench1"));
    const std::string bare = pg->NewDatabase("bare");
    Rig r("AutoOpen=0\n[workshop]\nserver=" + pg->BenchConninfo("bench1", bare) +
          "\nbench=bench1\n");
    r.w->show();
    EXPECT_TRUE(PanelSays(r, "Workshop: refused by the server")) << Panel2Text(r);
    {
        TServerStatus s;
        auto bareAdmin = TWorkshopDb::Connect(pg->AdminConninfo(bare), s);
        ASSERT_TRUE(bareAdmin) << s.message;
        std::vector<std::string> said;
        ASSERT_TRUE(InitWorkshop(*bareAdmin, said).Ok());
    }
    Trigger(r, "SyncNow1");
    EXPECT_TRUE(PanelSays(r, "Workshop: up to date")) << Panel2Text(r);

    // Refused again (a database that is not the workshop's), then the settings mended: the
    // next visit's end follows them.
    SetServer(r, pg->BenchConninfo("bench1", "postgres"));
    Trigger(r, "SyncNow1");
    EXPECT_TRUE(PanelSays(r, "Workshop: refused by the server")) << Panel2Text(r);
    SetServer(r, pg->BenchConninfo("bench1", db));
    Trigger(r, "getvalues1");
    Trigger(r, "Close1");
    EXPECT_TRUE(PanelSays(r, "Workshop: up to date")) << Panel2Text(r);
    EXPECT_TRUE(WaitUntil([&] { return Server("SELECT count(*) FROM vorlane.visits") == "1"; },
                          std::chrono::seconds(20)));
}

// A visit the server refuses is said in the panel and the log, once; the others go.
TEST_F(WorkshopServerPanel, AVisitTheServerRefusesIsSaidAndTheOthersGo) {
    AdminRuns("ALTER TABLE vorlane.visits ADD CONSTRAINT no_bad_labels CHECK "
              "(convert_from(label, 'UTF8') <> 'SN-BAD')");
    PassFileEnv env(PassFile("bench1"));
    Rig r(Settings());
    r.w->show();
    EXPECT_TRUE(PanelSays(r, "Workshop: up to date")) << Panel2Text(r);
    for (const char* serial : {"SN-BAD", "SN-1"}) {
        Trigger(r, "getvalues1");
        r.w->Session().SetSerial(serial);
        Trigger(r, "Close1");
    }
    EXPECT_TRUE(PanelSays(r, "Workshop: up to date (1 visit refused by the server)"))
        << Panel2Text(r);
    EXPECT_TRUE(WaitUntil([&] { return Server("SELECT count(*) FROM vorlane.visits") == "1"; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(Server("SELECT convert_from(label, 'UTF8') FROM vorlane.visits"), "SN-1");
    EXPECT_NE(Panel2(r)->toolTip().toStdString().find("no_bad_labels"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(r, "refused by the workshop server") > 0; }));
    EXPECT_EQ(LogLinesWith(r, "[SN-BAD]"), 1);
}

// The window closes at once while its sync waits on a server that took the connection and
// never answers (nor a cancel). Timing: the bound is generous.
TEST(WorkshopWindowClose, TheWindowClosesAtOnceWhileTheServerNeverAnswers) {
    TMuteServer mute;
    Rig r("AutoOpen=0\n[workshop]\nserver=" + mute.Conninfo() + "\nbench=bench1\n");
    r.w->show();
    ASSERT_NE(r.w->Sync(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return mute.Statements() > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(Panel2Text(r), "Workshop: syncing");
    // A window that hangs fails the test program, said, rather than hanging it.
    std::atomic<bool> closed{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!closed.load()) {
            if (std::chrono::steady_clock::now() > end) {
                std::fprintf(stderr, "the window was not destroyed within 20 s\n");
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    r.w.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    closed.store(true);
    watchdog.join();
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

// "Due..." with a server: every bench's devices, a device only another bench has seen
// included.
TEST_F(WorkshopServerPanel, DueListsEveryBenchsDevicesFromTheServer) {
    ASSERT_NO_FATAL_FAILURE(OtherBenchsVisit());
    PassFileEnv env(PassFile("bench1"));
    Rig r(Settings());
    r.w->show();
    Trigger(r, "Due1");
    TDueWindow* due = r.w->DueWindow();
    ASSERT_NE(due, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !due->Reading(); }, std::chrono::seconds(20)));
    EXPECT_EQ(due->findChild<QLabel*>("dueSource")->text().toStdString(),
              "From the workshop server (every bench); the default interval 180 days.");
    auto* table = due->findChild<QTableView*>("due");
    auto cell = [&](int row, int column) {
        return table->model()->index(row, column).data().toString().toStdString();
    };
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), "SN-B2");
    EXPECT_EQ(cell(0, 1), "GS7 far away");
    EXPECT_EQ(cell(0, 2), "bench2");
    EXPECT_EQ(cell(0, 6).rfind("overdue ", 0), 0u);
}

// The Service History's "Every bench": the server's visits of both benches, bench named, one
// of another bench opened read-only and reported; the bench's own list again when unticked.
TEST_F(WorkshopServerPanel, TheHistoryListsEveryBenchsVisitsFromTheServer) {
    ASSERT_NO_FATAL_FAILURE(OtherBenchsVisit());
    PassFileEnv env(PassFile("bench1"));
    Rig r(Settings());
    r.w->show();
    Trigger(r, "getvalues1");
    Trigger(r, "Close1");
    ASSERT_TRUE(WaitUntil([&] { return Server("SELECT count(*) FROM vorlane.visits") == "2"; },
                          std::chrono::seconds(20)));
    const std::string pdf = r.dir.File("other.pdf");
    r.w->SetReportFileChooser([&](QWidget*, const std::string&) { return pdf; });

    Trigger(r, "ServiceHistory1");
    THistoryDialog* h = r.w->ServiceHistory();
    ASSERT_NE(h, nullptr);
    auto* everyBench = h->findChild<QCheckBox*>("everyBench");
    auto* visits = h->findChild<QTableView*>("visits");
    ASSERT_TRUE(everyBench && visits);
    EXPECT_TRUE(everyBench->isVisible());
    EXPECT_FALSE(h->ListingServer());
    EXPECT_EQ(visits->model()->rowCount(), 1);

    everyBench->setChecked(true);
    EXPECT_TRUE(h->ReadingServer());
    ASSERT_TRUE(WaitUntil([&] { return !h->ReadingServer(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(h->ListingServer());
    ASSERT_EQ(visits->model()->rowCount(), 2);
    auto cell = [&](int row, int column) {
        return visits->model()->index(row, column).data().toString().toStdString();
    };
    // Newest first: this bench's visit of today, then bench 2's of 200 days ago.
    EXPECT_EQ(cell(0, 1), "bench1");
    EXPECT_EQ(cell(1, 1), "bench2");
    EXPECT_EQ(cell(1, 0), "GS7 far away  [SN-B2]");
    EXPECT_FALSE(h->findChild<QLabel*>("historyNote")->isVisible());

    // Opened: shown as the server has it, nothing to save.
    visits->selectRow(1);
    h->findChild<QPushButton*>("open")->click();
    ASSERT_TRUE(WaitUntil([&] { return !h->ReadingServer(); }, std::chrono::seconds(20)));
    const std::string heading = h->findChild<QLabel*>("visitHeading")->text().toStdString();
    EXPECT_NE(heading.find("GS7 far away"), std::string::npos) << heading;
    EXPECT_NE(heading.find("bench2"), std::string::npos) << heading;
    EXPECT_FALSE(h->findChild<QPushButton*>("save")->isEnabled());
    EXPECT_FALSE(h->findChild<QPushButton*>("markTestGas")->isEnabled());
    h->findChild<QPushButton*>("report")->click();
    EXPECT_TRUE(WaitUntil([&] { return FileExists(pdf); }, std::chrono::seconds(20)));

    // A page at a time: the first listed, the next as the list's end comes in sight (the
    // view asks for it while it has room, as when scrolled down to it).
    h->SetPageSize(1);
    h->Refresh();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!h->ReadingServer() && h->MoreOnServer()) {
                EXPECT_EQ(visits->model()->rowCount(), 1);
                visits->scrollToBottom();
                visits->model()->fetchMore({});
            }
            return !h->ReadingServer() && !h->MoreOnServer();
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(visits->model()->rowCount(), 2);
    EXPECT_EQ(cell(0, 1), "bench1");
    EXPECT_EQ(cell(1, 1), "bench2");
    EXPECT_FALSE(visits->model()->canFetchMore({}));
    h->SetPageSize(200);

    // Searched on the server.
    h->SetSearchDelay(std::chrono::milliseconds(1));
    h->findChild<QLineEdit*>("search")->setText(QStringLiteral("far"));
    ASSERT_TRUE(WaitUntil([&] { return !h->SearchPending() && !h->ReadingServer(); },
                          std::chrono::seconds(20)));
    ASSERT_EQ(visits->model()->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), "bench2");

    // Unticked: this bench's file, its visit editable again.
    h->findChild<QLineEdit*>("search")->clear();
    everyBench->setChecked(false);
    EXPECT_FALSE(h->ListingServer());
    ASSERT_EQ(visits->model()->rowCount(), 1);
    visits->selectRow(0);
    h->findChild<QPushButton*>("open")->click();
    EXPECT_TRUE(h->findChild<QPushButton*>("save")->isEnabled());
    EXPECT_TRUE(r.op.boxes.empty());
}

// While the server does not answer, the window works on: "Due..." and the history's every
// bench are read away from its thread, a note says so, and each falls back to this bench's
// file once the read gives up. Timed: the window's calls return well within the server's wait.
TEST(WorkshopWindowReads, TheWindowRunsOnWhileTheServerDoesNotAnswer) {
    TSilentServer silent;
    Rig r;
    r.w->show();
    Trigger(r, "getvalues1");
    Trigger(r, "Close1");
    ASSERT_TRUE(r.w->Recorder().Flush(std::chrono::seconds(30)));
    SetServer(r, silent.Conninfo(4));

    const auto start = std::chrono::steady_clock::now();
    Trigger(r, "Due1");
    Trigger(r, "ServiceHistory1");
    THistoryDialog* h = r.w->ServiceHistory();
    ASSERT_NE(h, nullptr);
    h->findChild<QCheckBox*>("everyBench")->setChecked(true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    TDueWindow* due = r.w->DueWindow();
    ASSERT_NE(due, nullptr);
    auto* source = due->findChild<QLabel*>("dueSource");
    auto* note = h->findChild<QLabel*>("historyNote");
    EXPECT_TRUE(due->Reading());
    EXPECT_TRUE(h->ReadingServer());
    EXPECT_EQ(source->text().toStdString(), "Reading the workshop server...");
    EXPECT_EQ(note->text().toStdString(), "Reading the workshop server...");

    // The window's timers run, and a device's exchange completes, while both reads wait.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    Trigger(r, "getvalues1");
    EXPECT_EQ(r.Label("gc"), "1.25% CH4");
    EXPECT_TRUE(due->Reading());
    EXPECT_TRUE(h->ReadingServer());

    // Given up: this bench's, each saying why.
    ASSERT_TRUE(WaitUntil([&] { return !due->Reading() && !h->ReadingServer(); },
                          std::chrono::seconds(30)));
    const std::string said = source->text().toStdString();
    EXPECT_EQ(said.rfind("The workshop server could not be read (", 0), 0u) << said;
    EXPECT_NE(said.find("): this bench's records only. From this bench's records;"), std::string::npos)
        << said;
    EXPECT_EQ(due->findChild<QTableView*>("noSerial")->model()->rowCount(), 1);
    EXPECT_EQ(note->text().toStdString().rfind("The workshop server could not be read (", 0), 0u)
        << note->text().toStdString();
    EXPECT_FALSE(h->ListingServer());
    EXPECT_FALSE(h->Listed().empty());
    EXPECT_TRUE(r.op.boxes.empty());
}

// The Due window closed, and the window with it, while a read waits: nothing waits for the
// read, and its result, when it comes, touches nothing that is gone.
TEST(WorkshopWindowReads, ClosingTheDueWindowDuringAReadIsSafe) {
    TSilentServer silent;
    Rig r;
    r.w->show();
    SetServer(r, silent.Conninfo(2));
    Trigger(r, "Due1");
    ASSERT_NE(r.w->DueWindow(), nullptr);
    EXPECT_TRUE(r.w->DueWindow()->Reading());
    r.w->DueWindow()->findChild<QPushButton*>("close")->click();
    EXPECT_FALSE(r.w->DueWindow()->isVisible());
    const auto start = std::chrono::steady_clock::now();
    r.w.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ReadsEnd();
}

// A read that ends after a newer one was shown is not shown over it: the first asks a server
// that gives up late, the second the real one.
TEST_F(WorkshopServerPanel, AnOlderReadNeverOverwritesANewerOne) {
    ASSERT_NO_FATAL_FAILURE(OtherBenchsVisit());
    PassFileEnv env(PassFile("bench1"));
    TSilentServer silent;
    Rig r(Settings());
    r.w->show();
    Trigger(r, "Due1");
    TDueWindow* due = r.w->DueWindow();
    ASSERT_NE(due, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return due->ReadsBack() == 1; }, std::chrono::seconds(20)));
    auto* source = due->findChild<QLabel*>("dueSource");
    const std::string fromServer =
        "From the workshop server (every bench); the default interval 180 days.";
    EXPECT_EQ(source->text().toStdString(), fromServer);

    SetServer(r, silent.Conninfo(2));
    due->Refresh();
    SetServer(r, pg->BenchConninfo("bench1", db));
    due->Refresh();
    ASSERT_TRUE(WaitUntil([&] { return due->ReadsBack() == 3; }, std::chrono::seconds(30)));
    EXPECT_FALSE(due->Reading());
    EXPECT_EQ(source->text().toStdString(), fromServer);
    auto* table = due->findChild<QTableView*>("due");
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString().toStdString(), "SN-B2");

    // The history's list the same: the search typed last is the one listed.
    Trigger(r, "ServiceHistory1");
    THistoryDialog* h = r.w->ServiceHistory();
    ASSERT_NE(h, nullptr);
    auto* visits = h->findChild<QTableView*>("visits");
    SetServer(r, silent.Conninfo(2));
    Trigger(r, "ServiceHistory1");  // the silent server, the settings read again
    h->findChild<QCheckBox*>("everyBench")->setChecked(true);
    SetServer(r, pg->BenchConninfo("bench1", db));
    Trigger(r, "ServiceHistory1");  // the real one: a newer list
    ASSERT_TRUE(WaitUntil([&] { return !h->ReadingServer(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(h->ListingServer());
    EXPECT_EQ(visits->model()->rowCount(), 1);
    ReadsEnd();
    EXPECT_TRUE(h->ListingServer());
    EXPECT_FALSE(h->findChild<QLabel*>("historyNote")->isVisible());
    EXPECT_EQ(visits->model()->rowCount(), 1);
    EXPECT_TRUE(r.op.boxes.empty());
}

}  // namespace workshoppanel
