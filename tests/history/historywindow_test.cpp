// The Service History window over a records file written by the store, without a device:
// the search lists once the typing pauses, and a visit of thousands of readings is shown
// through a model, each cell as the window has always shown it, the test gas marks included,
// with columns wide enough for their texts.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <chrono>

#include <sqlite3.h>

#include "app/historydialog.h"
#include "app/historymodel.h"
#include "records/recorder.h"
#include "records/recordstore.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

namespace historywindow {

constexpr std::time_t kStart = 1797343387;

// A reading as the store keeps it (hundredths of a percent, tenths of a degree).
TReading ReadingAt(int i) {
    TReading r;
    r.when = kStart + i * 12;
    r.gas = (i % 300) / 100.0;
    r.lpg = i % 5 == 0;
    r.temperature = -20 + (i % 700) / 10.0;
    r.battery = 3.2 + (i % 90) / 100.0;
    return r;
}

bool MarkedAt(int i) { return i % 7 == 3; }

struct Records {
    TTempDir dir;
    std::string file = dir.File("vorlane-records.db");
    std::vector<TVisitId> visits;  // as begun, oldest first

    // One visit for each identity, the last with `readings` readings.
    Records(const std::vector<std::string>& identities, int readings) {
        TStoreStatus st;
        auto store = TRecordStore::Open(file, st, {TStoreAccess::Record});
        if (!store) {
            ADD_FAILURE() << st.message;
            return;
        }
        std::time_t at = kStart - 86400 * static_cast<std::time_t>(identities.size());
        for (const std::string& identity : identities) {
            TVisitStart start;
            start.identity = identity;
            start.port = "/dev/ttyUSB0";
            start.bench = "bench-1";
            start.started = at;
            at += 86400;
            const auto begun = store->BeginVisit(start);
            EXPECT_TRUE(begun.Ok()) << begun.status.message;
            visits.push_back(begun.value);
        }
        for (int i = 0; i < readings; ++i)
            EXPECT_TRUE(store->AddReading(visits.back(), ReadingAt(i), MarkedAt(i)).Ok());
    }
};

struct Window {
    TRecordingOperator op;
    TVisitRecorder recorder{"", [](const std::string&) {}};  // browsing only: nothing recorded
    THistoryDialog h;
    QTableView* visits = h.findChild<QTableView*>("visits");
    QTableView* readings = h.findChild<QTableView*>("readings");
    QLineEdit* search = h.findChild<QLineEdit*>("search");

    explicit Window(const Records& r) : h(recorder, r.file, op, {}) {
        EXPECT_TRUE(visits && readings && search);
        EXPECT_TRUE(h.Refresh());
    }
};

std::string Cell(QTableView* t, int row, int column) {
    return t->model()->index(row, column).data().toString().toStdString();
}

TEST(HistoryWindow, ASearchTypedQuicklyListsOnceTheTypingPauses) {
    const Records r({"GS7 alpha", "GS7 beta", "LPG-9 gamma"}, 0);
    Window w(r);
    const std::vector<TVisitId> all(r.visits.rbegin(), r.visits.rend());  // newest first
    ASSERT_EQ(w.h.Listed(), all);
    w.h.SetSearchDelay(std::chrono::milliseconds(5));

    // Every change of the list the view is told of: one search, one change.
    int changes = 0;
    QAbstractItemModel* m = w.visits->model();
    QObject::connect(m, &QAbstractItemModel::modelReset, [&changes] { ++changes; });
    QObject::connect(m, &QAbstractItemModel::layoutChanged, [&changes] { ++changes; });
    QObject::connect(m, &QAbstractItemModel::rowsInserted, [&changes] { ++changes; });
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, [&changes] { ++changes; });

    for (const char* typed : {"b", "be", "bet", "beta"}) {
        w.search->setText(QString::fromLatin1(typed));
        EXPECT_EQ(w.h.Listed(), all) << "listed again while typing \"" << typed << "\"";
        EXPECT_TRUE(w.h.SearchPending());
    }
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(WaitUntil([&] { return !w.h.SearchPending(); }));
    EXPECT_EQ(w.h.Listed(), (std::vector<TVisitId>{r.visits[1]}));
    EXPECT_EQ(Cell(w.visits, 0, 0), "GS7 beta");
    EXPECT_EQ(changes, 1);

    // Cleared and typed again before the pause: the last text is the one searched.
    w.search->clear();
    w.search->setText(QStringLiteral("gs7"));
    ASSERT_TRUE(WaitUntil([&] { return !w.h.SearchPending(); }));
    EXPECT_EQ(w.h.Listed(), (std::vector<TVisitId>{r.visits[1], r.visits[0]}));
    EXPECT_EQ(changes, 2);

    // A list asked for at once (Save does) is the search the timer waited for.
    w.search->setText(QStringLiteral("lpg"));
    EXPECT_TRUE(w.h.Refresh());
    EXPECT_FALSE(w.h.SearchPending());
    EXPECT_EQ(w.h.Listed(), (std::vector<TVisitId>{r.visits[2]}));
    EXPECT_EQ(changes, 3);

    // By default the pause is long enough to fall between two keystrokes, and short enough
    // not to be waited for.
    THistoryDialog fresh(w.recorder, r.file, w.op, {});
    auto* delay = fresh.findChild<QTimer*>("searchDelay");
    ASSERT_NE(delay, nullptr);
    EXPECT_GE(delay->interval(), 200);
    EXPECT_LE(delay->interval(), 400);
}

TEST(HistoryWindow, AVisitOfThousandsOfReadingsShowsEachCellAndItsTestGasMark) {
    constexpr int kReadings = 3000;
    const Records r({"GS7 big"}, kReadings);
    Window w(r);
    ASSERT_TRUE(w.h.OpenVisit(r.visits[0]));
    QTableView* t = w.readings;
    EXPECT_EQ(qobject_cast<QTableWidget*>(t), nullptr) << "an item for every cell";
    ASSERT_EQ(t->model()->rowCount(), kReadings);
    ASSERT_EQ(t->model()->columnCount(), kReadingColumns);
    const char* titles[] = {"Time", "Gas %", "Kind", "Temperature", "Battery", "Test gas"};
    for (int c = 0; c < kReadingColumns; ++c)
        EXPECT_EQ(t->model()->headerData(c, Qt::Horizontal).toString().toStdString(), titles[c]);

    // Rows at the ends and between, as the store gives them back (its own resolution).
    struct Row {
        int at;
        const char* gas;
        const char* kind;
        const char* temperature;
        const char* battery;
        const char* testGas;
    };
    const Row rows[] = {
        {0, "0.00", "LPG", "-20.0 \u00B0C", "3.20 V", ""},
        {3, "0.03", "CH4", "-19.7 \u00B0C", "3.23 V", "test gas"},
        {1234, "0.34", "CH4", "33.4 \u00B0C", "3.84 V", ""},
        {1235, "0.35", "LPG", "33.5 \u00B0C", "3.85 V", "test gas"},
        {2998, "2.98", "CH4", "-0.2 \u00B0C", "3.48 V", ""},
        {2999, "2.99", "CH4", "-0.1 \u00B0C", "3.49 V", "test gas"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Cell(t, row.at, 0), HistoryTimeText(ReadingAt(row.at).when).toStdString());
        EXPECT_EQ(Cell(t, row.at, 1), row.gas) << row.at;
        EXPECT_EQ(Cell(t, row.at, 2), row.kind) << row.at;
        EXPECT_EQ(Cell(t, row.at, 3), row.temperature) << row.at;
        EXPECT_EQ(Cell(t, row.at, 4), row.battery) << row.at;
        EXPECT_EQ(Cell(t, row.at, 5), row.testGas) << row.at;
    }
    int marked = 0;
    for (int i = 0; i < kReadings; ++i) {
        const bool shown = Cell(t, i, 5) == "test gas";
        EXPECT_EQ(shown, MarkedAt(i)) << i;
        marked += shown;
    }
    EXPECT_EQ(marked, 429);  // 3, 10, ... 2999

    // Every column but the last (which stretches) is wide enough for its title and its texts,
    // at the ends and far from the sample the widths were taken from.
    const QFontMetrics cells = t->fontMetrics();
    const QFontMetrics head = t->horizontalHeader()->fontMetrics();
    for (int c = 0; c + 1 < kReadingColumns; ++c) {
        EXPECT_GE(t->columnWidth(c), head.horizontalAdvance(QString::fromUtf8(titles[c]))) << c;
        for (int row : {0, 1, 777, 1500, 2222, kReadings - 1})
            EXPECT_GT(t->columnWidth(c),
                      cells.horizontalAdvance(t->model()->index(row, c).data().toString()))
                << "column " << c << " row " << row;
    }

    // A span chosen in the middle marked, by its times: the cells and the store agree.
    t->selectionModel()->select(
        QItemSelection(t->model()->index(1500, 0), t->model()->index(1509, kReadingColumns - 1)),
        QItemSelectionModel::Select);
    w.h.findChild<QPushButton*>("markTestGas")->click();
    ASSERT_EQ(t->model()->rowCount(), kReadings);
    for (int i = 1495; i < 1515; ++i)
        EXPECT_EQ(Cell(t, i, 5) == "test gas", (i >= 1500 && i < 1510) || MarkedAt(i)) << i;
    TStoreStatus st;
    auto store = TRecordStore::Open(r.file, st, {TStoreAccess::Read});
    ASSERT_TRUE(store) << st.message;
    const auto loaded = store->LoadVisit(r.visits[0]);
    ASSERT_TRUE(loaded.Ok());
    for (int i = 1495; i < 1515; ++i)
        EXPECT_EQ(loaded.value.readings[static_cast<std::size_t>(i)].testGas,
                  (i >= 1500 && i < 1510) || MarkedAt(i))
            << i;
    EXPECT_TRUE(w.op.boxes.empty());
}

// Save with the records file held by another program does not wait it out on the GUI
// thread: the box says the file is held and that nothing typed is lost, the fields stay as
// typed, and Save pressed again once the file is free saves them.
// A configuration change takes well under a second: its read, write and read back share one
// time stamp, and are listed in the order they were made, not reads first.
TEST(HistoryWindow, AReadItsWriteAndTheReadBackInOneSecondAreListedInTheirOrder) {
    const Records r({"GS7 config"}, 0);
    {
        TStoreStatus st;
        auto store = TRecordStore::Open(r.file, st, {TStoreAccess::Record});
        ASSERT_TRUE(store) << st.message;
        TConfigBlock before{};
        before[0] = 1;
        TConfigBlock after = before;
        after[2] = 31;
        const std::time_t when = kStart + 5;
        ASSERT_TRUE(store->AddConfigRead(r.visits[0], {when, before, TConfigVerdict::Ok}).Ok());
        ASSERT_TRUE(
            store->AddConfigWrite(r.visits[0], {when, before, after, TConfigVerdict::Ok}).Ok());
        ASSERT_TRUE(store->AddConfigRead(r.visits[0], {when, after, TConfigVerdict::Ok}).Ok());
    }
    Window w(r);
    ASSERT_TRUE(w.h.OpenVisit(r.visits[0]));
    auto* records = w.h.findChild<QTableView*>("configRecords");
    ASSERT_NE(records, nullptr);
    std::vector<std::string> what;
    for (int row = 0; row < records->model()->rowCount(); ++row)
        what.push_back(Cell(records, row, 1));
    EXPECT_EQ(what, (std::vector<std::string>{"read", "write", "read"}));
}

TEST(HistoryWindow, SaveWithTheFileHeldSaysSoKeepsTheFieldsAndSavesOnceItIsFree) {
    const Records r({"GS7 alpha"}, 2);
    Window w(r);
    ASSERT_TRUE(w.h.OpenVisit(r.visits[0]));
    auto* label = w.h.findChild<QLineEdit*>("label");
    auto* technician = w.h.findChild<QLineEdit*>("technician");
    auto* save = w.h.findChild<QPushButton*>("save");
    ASSERT_TRUE(label && technician && save);
    label->setText(QStringLiteral("unit 4"));
    technician->setText(QStringLiteral("Ana"));
    {
        recordstest::THolder holder(r.file);
        const auto began = std::chrono::steady_clock::now();
        save->click();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3))
            << "the window waited for the held file";
        ASSERT_EQ(w.op.boxes.size(), 1u);
        EXPECT_EQ(w.op.boxes[0].kind, "Error");
        const std::string& text = w.op.boxes[0].text;
        EXPECT_NE(text.find(r.file + " is held by another program"), std::string::npos) << text;
        EXPECT_NE(text.find("nothing typed is lost"), std::string::npos) << text;
        EXPECT_NE(text.find("Press Save again"), std::string::npos) << text;
        EXPECT_EQ(label->text().toStdString(), "unit 4");
        EXPECT_EQ(technician->text().toStdString(), "Ana");
    }
    save->click();
    EXPECT_EQ(w.op.boxes.size(), 1u) << w.op.boxes.back().text;
    TStoreStatus st;
    auto store = TRecordStore::Open(r.file, st, {TStoreAccess::Read});
    ASSERT_TRUE(store) << st.message;
    const auto loaded = store->LoadVisit(r.visits[0]);
    ASSERT_TRUE(loaded.Ok()) << loaded.status.message;
    EXPECT_EQ(loaded.value.notes.label, "unit 4");
    EXPECT_EQ(loaded.value.notes.technician, "Ana");
    EXPECT_EQ(Cell(w.visits, 0, 0), "GS7 alpha  [unit 4]") << "listed again with its label";
}

// The window has no field for the device's interval (vorlane-cli --interval-days sets it):
// saving the technician's fields keeps it as it was.
TEST(HistoryWindow, SaveKeepsTheDevicesInterval) {
    const Records r({"GS7 alpha", "GS7 beta"}, 1);
    {
        TStoreStatus st;
        auto store = TRecordStore::Open(r.file, st);
        ASSERT_TRUE(store) << st.message;
        TVisitNotes n;
        n.intervalDays = 365;
        ASSERT_TRUE(store->UpdateVisitNotes(r.visits[1], n).Ok());
    }
    Window w(r);
    auto* technician = w.h.findChild<QLineEdit*>("technician");
    auto* save = w.h.findChild<QPushButton*>("save");
    ASSERT_TRUE(technician && save);
    for (const TVisitId visit : {r.visits[0], r.visits[1]}) {
        ASSERT_TRUE(w.h.OpenVisit(visit));
        technician->setText(QStringLiteral("Ana"));
        save->click();
    }
    EXPECT_TRUE(w.op.boxes.empty());
    TStoreStatus st;
    auto store = TRecordStore::Open(r.file, st, {TStoreAccess::Read});
    ASSERT_TRUE(store) << st.message;
    const TVisit with = store->LoadVisit(r.visits[1]).value;
    EXPECT_EQ(with.notes.technician, "Ana");
    EXPECT_EQ(with.notes.intervalDays, 365);
    EXPECT_EQ(store->LoadVisit(r.visits[0]).value.notes.intervalDays, 0)
        << "the interval of the visit opened before is not carried over";
}

}  // namespace historywindow

namespace historywindow {

// The technician's calibration interval for the device is saved with the visit (0: the
// workshop's default, named by the field); the certificate number shows, read-only, once the
// first verdict has given the visit one, and never for a visit without.
TEST(HistoryWindow, TheIntervalIsSavedAndTheCertificateShowsOnceGiven) {
    const Records r({"GS7 alpha", "GS7 beta"}, 0);
    Window w(r);
    auto* interval = w.h.findChild<QSpinBox*>("intervalDays");
    auto* verdict = w.h.findChild<QComboBox*>("verdict");
    auto* certificate = w.h.findChild<QLineEdit*>("certificate");
    auto* save = w.h.findChild<QPushButton*>("save");
    ASSERT_TRUE(interval && verdict && certificate && save);
    EXPECT_TRUE(certificate->isReadOnly());

    ASSERT_TRUE(w.h.OpenVisit(r.visits[0]));
    EXPECT_EQ(interval->value(), 0);
    EXPECT_EQ(interval->text().toStdString(), "default (180 days)");
    w.h.SetDefaultIntervalDays(90);
    EXPECT_EQ(interval->text().toStdString(), "default (90 days)");
    EXPECT_TRUE(certificate->isHidden());

    // An interval alone gives no certificate.
    interval->setValue(365);
    save->click();
    TVisit saved = recordstest::LoadOrFail(r.file, r.visits[0]);
    EXPECT_EQ(saved.notes.intervalDays, 365);
    EXPECT_EQ(saved.certificate, "");
    EXPECT_TRUE(certificate->isHidden());

    // The verdict does, and the field shows it at once.
    verdict->setCurrentIndex(static_cast<int>(TVisitVerdict::Pass));
    save->click();
    saved = recordstest::LoadOrFail(r.file, r.visits[0]);
    ASSERT_FALSE(saved.certificate.empty());
    EXPECT_EQ(saved.notes.intervalDays, 365);
    EXPECT_FALSE(certificate->isHidden());
    EXPECT_EQ(certificate->text().toStdString(), saved.certificate);
    EXPECT_EQ(saved.certificate.rfind("bench-1-", 0), 0u) << saved.certificate;

    // Another visit: its own fields, no certificate; back to the first, its own again.
    ASSERT_TRUE(w.h.OpenVisit(r.visits[1]));
    EXPECT_EQ(interval->value(), 0);
    EXPECT_TRUE(certificate->isHidden());
    ASSERT_TRUE(w.h.OpenVisit(r.visits[0]));
    EXPECT_EQ(interval->value(), 365);
    EXPECT_FALSE(certificate->isHidden());
    EXPECT_EQ(certificate->text().toStdString(), saved.certificate);

    // Back to the default: 0 saved.
    interval->setValue(0);
    save->click();
    EXPECT_EQ(recordstest::LoadOrFail(r.file, r.visits[0]).notes.intervalDays, 0);
    EXPECT_TRUE(w.op.boxes.empty());
}

}  // namespace historywindow
