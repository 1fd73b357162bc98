// "Due...": the devices overdue or due soon, from the records file beside the log, in the
// window beside the main window: soonest first, overdue rows marked, the "within" days
// counted again as they change, the default interval from [workshop] interval_days read at
// each refresh, and the devices without a serial apart.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "app/duewindow.h"
#include "records/recordstore.h"
#include "tests/support/timezone.h"
#include "tests/ui/uitest.h"

using namespace uitest;

namespace duetest {

constexpr std::time_t kNow = 1797343387;
constexpr std::time_t kDay = 86400;

struct Device {
    const char* identity;
    const char* serial;  // "" none
    long passedDaysAgo;  // < 0: never passed (failed then)
    int intervalDays;    // 0: the default
};

// One visit for each device, begun and ended at the time given (so that its due day is
// exact in days).
void Record(const std::string& file, const std::vector<Device>& devices) {
    TStoreStatus st;
    auto store = TRecordStore::Open(file, st, {TStoreAccess::Record});
    ASSERT_TRUE(store) << st.message;
    for (const Device& d : devices) {
        TVisitStart start;
        start.identity = d.identity;
        start.port = "/dev/ttyUSB0";
        start.bench = "bench-2";
        start.started = kNow - std::abs(d.passedDaysAgo) * kDay;
        const auto begun = store->BeginVisit(start);
        ASSERT_TRUE(begun.Ok()) << begun.status.message;
        TVisitNotes notes;
        notes.label = d.serial;
        notes.verdict = d.passedDaysAgo >= 0 ? TVisitVerdict::Pass : TVisitVerdict::Fail;
        notes.intervalDays = d.intervalDays;
        ASSERT_TRUE(store->UpdateVisitNotes(begun.value, notes).Ok());
        ASSERT_TRUE(store->EndVisit(begun.value, start.started).Ok());
    }
}

int Rows(QTableView* t) { return t->model()->rowCount(); }

std::vector<std::string> Row(QTableView* t, int row) {
    std::vector<std::string> out;
    for (int c = 0; c < t->model()->columnCount(); ++c)
        out.push_back(t->model()->index(row, c).data().toString().toStdString());
    return out;
}

std::vector<std::string> Column(QTableView* t, int column) {
    std::vector<std::string> out;
    for (int row = 0; row < Rows(t); ++row) out.push_back(Row(t, row).at(column));
    return out;
}

bool Marked(QTableView* t, int row) {
    return t->model()->index(row, 0).data(Qt::BackgroundRole).value<QBrush>().style() !=
           Qt::NoBrush;
}

std::string Date(long daysFromNow) {
    return QDateTime::fromSecsSinceEpoch(kNow + daysFromNow * kDay)
        .toString(QStringLiteral("yyyy-MM-dd"))
        .toStdString();
}

struct DueRig {
    Rig r;
    TDueWindow* due = nullptr;
    QTableView* table = nullptr;
    QTableView* noSerial = nullptr;
    QSpinBox* within = nullptr;
    QLabel* source = nullptr;

    explicit DueRig(const std::string& settings) : r(settings) {}

    void Open() {
        r.w->findChild<QAction*>("Due1")->trigger();
        due = r.w->DueWindow();
        ASSERT_NE(due, nullptr);
        EXPECT_TRUE(due->isVisible());
        table = due->findChild<QTableView*>("due");
        noSerial = due->findChild<QTableView*>("noSerial");
        within = due->findChild<QSpinBox*>("within");
        source = due->findChild<QLabel*>("dueSource");
        ASSERT_TRUE(table && noSerial && within && source);
        due->SetClock([] { return kNow; });
        due->Refresh();
    }
};

TEST(Due, TheDevicesDueSoonestFirstOverdueMarkedAndThoseWithoutASerialApart) {
    DueRig d("AutoOpen=0\n[workshop]\ninterval_days=180\n");
    Record(d.r.dir.File("vorlane-records.db"),
           {
               {"GS7 alpha", "SN-A", 200, 0},  // due 20 days ago
               {"GS7 beta", "SN-B", 160, 0},   // due in 20 days
               {"GS7 gamma", "SN-C", 10, 0},   // due in 170 days
               {"GS7 delta", "SN-D", 31, 30},  // its own interval: due a day ago
               {"GS7 eps", "SN-E", -5, 0},     // never passed: due since its visit
               {"GS7 plain", "", 3, 0},        // no serial
           });
    d.Open();
    ASSERT_EQ(d.table->model()->columnCount(), 7);
    std::vector<std::string> headings;
    for (int c = 0; c < 7; ++c)
        headings.push_back(
            d.table->model()->headerData(c, Qt::Horizontal).toString().toStdString());
    EXPECT_EQ(headings, (std::vector<std::string>{"Serial", "Device", "Bench", "Last passed",
                                                  "Interval", "Due", "Days"}));
    EXPECT_EQ(d.within->value(), 30);
    EXPECT_EQ(d.within->text().toStdString(), "within 30 days");
    EXPECT_EQ(d.source->text().toStdString(),
              "From this bench's records; the default interval 180 days.");

    ASSERT_EQ(Rows(d.table), 4);
    EXPECT_EQ(Row(d.table, 0),
              (std::vector<std::string>{"SN-A", "GS7 alpha", "bench-2", Date(-200),
                                        "180 days (default)", Date(-20), "overdue 20 days"}));
    EXPECT_EQ(Row(d.table, 1),
              (std::vector<std::string>{"SN-E", "GS7 eps", "bench-2", "never", "180 days (default)",
                                        Date(-5), "overdue 5 days"}));
    EXPECT_EQ(Row(d.table, 2), (std::vector<std::string>{"SN-D", "GS7 delta", "bench-2", Date(-31),
                                                         "30 days", Date(-1), "overdue 1 day"}));
    EXPECT_EQ(Row(d.table, 3), (std::vector<std::string>{"SN-B", "GS7 beta", "bench-2", Date(-160),
                                                         "180 days (default)", Date(20), "20"}));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(Marked(d.table, row), row < 3) << row;

    EXPECT_EQ(d.due->findChild<QLabel*>("noSerialHeading")->text().toStdString(), "no serial");
    ASSERT_EQ(Rows(d.noSerial), 1);
    EXPECT_EQ(Row(d.noSerial, 0),
              (std::vector<std::string>{"GS7 plain", "bench-2", Date(-3), Date(-3)}));

    // The days counted again as they change, from what was read.
    d.within->setValue(10);
    EXPECT_EQ(Column(d.table, 0), (std::vector<std::string>{"SN-A", "SN-E", "SN-D"}));
    d.within->setValue(170);
    EXPECT_EQ(Column(d.table, 0),
              (std::vector<std::string>{"SN-A", "SN-E", "SN-D", "SN-B", "SN-C"}));
    EXPECT_EQ(Row(d.table, 4).back(), "170");

    // The default interval as the settings say at the refresh.
    d.r.dir.Write("vorlane.ini", "[init]\nport=" + d.r.Link() +
                                     "\nAutoOpen=0\n[workshop]\n"
                                     "interval_days=365\n");
    d.due->findChild<QPushButton*>("refresh")->click();
    EXPECT_EQ(d.source->text().toStdString(),
              "From this bench's records; the default interval 365 days.");
    // (SN-B is due in 205 days now, SN-C in 355: beyond the 170.)
    EXPECT_EQ(Column(d.table, 0), (std::vector<std::string>{"SN-E", "SN-D", "SN-A"}));
    EXPECT_EQ(Row(d.table, 2).back(), "165");
    EXPECT_TRUE(d.r.op.boxes.empty());
}

TEST(Due, NoRecordsListNothingAndAFileNotOursIsSaidAndLeftAsItIs) {
    {
        DueRig d("AutoOpen=0\n");
        d.Open();
        EXPECT_EQ(Rows(d.table), 0);
        EXPECT_EQ(Rows(d.noSerial), 0);
        EXPECT_FALSE(FileExists(d.r.dir.File("vorlane-records.db")));  // none made
    }
    DueRig d("AutoOpen=0\n");
    const std::string junk = "not a database, a note someone kept\n";
    d.r.dir.Write("vorlane-records.db", junk);
    d.Open();
    EXPECT_EQ(Rows(d.table), 0);
    EXPECT_NE(d.source->text().toStdString().find(d.r.dir.File("vorlane-records.db")),
              std::string::npos)
        << d.source->text().toStdString();
    d.r.w.reset();
    EXPECT_EQ(ReadFileText(d.r.dir.File("vorlane-records.db")), junk);
}

// The days in the bench's calendar, as `due` and the report count them: a device due yesterday
// afternoon is a day overdue this morning, marked, under either time zone.
TEST(Due, TheDaysAreTheBenchsCalendarDays) {
    for (const char* zone : {kZoneBerlin, kZoneNewYork}) {
        SCOPED_TRACE(zone);
        TTimeZoneScope scope(zone);
        DueRig d("AutoOpen=0\n[workshop]\ninterval_days=180\n");
        {
            TStoreStatus st;
            auto store =
                TRecordStore::Open(d.r.dir.File("vorlane-records.db"), st, {TStoreAccess::Record});
            ASSERT_TRUE(store) << st.message;
            TVisitStart start;
            start.identity = "GS7 late";
            start.port = "/dev/ttyUSB0";
            start.bench = "bench-2";
            start.started = Local(2026, 12, 5, 15, 0);
            const auto begun = store->BeginVisit(start);
            ASSERT_TRUE(begun.Ok()) << begun.status.message;
            TVisitNotes notes;
            notes.label = "SN-L";
            notes.verdict = TVisitVerdict::Pass;
            notes.intervalDays = 10;
            ASSERT_TRUE(store->UpdateVisitNotes(begun.value, notes).Ok());
            ASSERT_TRUE(store->EndVisit(begun.value, start.started).Ok());
        }
        d.Open();
        d.due->SetClock([] { return Local(2026, 12, 16, 9, 0); });
        d.within->setValue(0);
        d.due->Refresh();
        ASSERT_EQ(Rows(d.table), 1);
        EXPECT_EQ(Row(d.table, 0).at(5), "2026-12-15");
        EXPECT_EQ(Row(d.table, 0).at(6), "overdue 1 day");
        EXPECT_TRUE(Marked(d.table, 0));
    }
}

}  // namespace duetest
