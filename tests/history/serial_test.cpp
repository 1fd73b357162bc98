// "Serial Number...": the device's serial typed or scanned (keys, then Enter) in the small
// window beside the main window, given to the visit under way or kept for the next visit
// while none is, shown in the window's title, and in the records file beside the log.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/serialdialog.h"
#include "records/recordstore.h"
#include "tests/records/recordstest.h"
#include "tests/ui/uitest.h"

using namespace uitest;

namespace serialtest {

std::string RecordsFile(const Rig& r) { return r.dir.File("vorlane-records.db"); }

void Trigger(const Rig& r, const char* name) {
    auto* a = r.w->findChild<QAction*>(QLatin1String(name));
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
}

std::string Title(const Rig& r) { return r.w->windowTitle().toStdString(); }

struct SerialWindow {
    TSerialDialog* d = nullptr;
    QLineEdit* line = nullptr;
    QLabel* note = nullptr;
};

// "Serial Number..." chosen: the window up, its line there.
SerialWindow Open(const Rig& r) {
    Trigger(r, "SerialNumber1");
    SerialWindow s;
    s.d = r.w->SerialDialog();
    EXPECT_NE(s.d, nullptr);
    if (!s.d) return s;
    s.line = s.d->findChild<QLineEdit*>("serial");
    s.note = s.d->findChild<QLabel*>("serialNote");
    EXPECT_TRUE(s.line && s.note);
    EXPECT_TRUE(s.d->isVisible());
    return s;
}

// As a scanner gives it: the keys, then Enter, into whatever has the focus.
void Scan(const SerialWindow& s, const char* text) {
    QWidget* target = s.d->focusWidget();
    ASSERT_EQ(target, s.line) << "the focus is not in the line";
    QTest::keyClicks(target, QString::fromUtf8(text));
    QTest::keyClick(target, Qt::Key_Return);
}

TVisit Latest(const Rig& r) {
    EXPECT_TRUE(r.w->Recorder().Flush(std::chrono::seconds(30)));
    TStoreStatus st;
    const auto store = TRecordStore::Open(RecordsFile(r), st, {TStoreAccess::Read});
    EXPECT_TRUE(store) << st.message;
    if (!store) return {};
    const auto listed = store->ListVisits({});
    EXPECT_TRUE(listed.Ok() && !listed.value.empty());
    if (!listed.Ok() || listed.value.empty()) return {};
    return recordstest::LoadOrFail(RecordsFile(r), listed.value.front().id);
}

TEST(SerialNumber, AScanGoesToTheVisitUnderWayAndShowsInTheTitle) {
    Rig r;
    r.w->show();
    Trigger(r, "Info1");  // the device answered: a visit is under way
    ASSERT_TRUE(r.w->Recorder().InVisit());
    EXPECT_EQ(Title(r), "Vorlane");

    const SerialWindow s = Open(r);
    ASSERT_TRUE(s.d);
    EXPECT_EQ(s.note->text().toStdString(), "For the visit under way.");
    EXPECT_TRUE(s.line->text().isEmpty());
    // Beside the main window, not over it.
    EXPECT_FALSE(s.d->frameGeometry().intersects(r.w->frameGeometry()));
    Scan(s, "SN-0042");
    EXPECT_FALSE(s.d->isVisible());
    EXPECT_EQ(Title(r), "Vorlane - SN-0042");
    EXPECT_EQ(Latest(r).notes.label, "SN-0042");
    EXPECT_TRUE(Contains(r.View(), "Serial number SN-0042: given to the visit under way."));

    // Scanned again: the new serial replaces the old (the line is chosen whole), trimmed.
    const SerialWindow again = Open(r);
    EXPECT_EQ(again.line->text().toStdString(), "SN-0042");
    EXPECT_EQ(again.line->selectedText().toStdString(), "SN-0042");
    Scan(again, " SN-0043 ");
    EXPECT_EQ(Latest(r).notes.label, "SN-0043");
    EXPECT_EQ(Title(r), "Vorlane - SN-0043");

    // Escape gives nothing.
    const SerialWindow cancelled = Open(r);
    QTest::keyClicks(cancelled.line, QStringLiteral("XX"));
    QTest::keyClick(cancelled.line, Qt::Key_Escape);
    EXPECT_FALSE(cancelled.d->isVisible());
    EXPECT_EQ(Latest(r).notes.label, "SN-0043");

    // The port closes, the visit ends: the serial was that device's.
    Trigger(r, "Close1");
    EXPECT_FALSE(r.w->Recorder().InVisit());
    EXPECT_EQ(Title(r), "Vorlane");
    EXPECT_EQ(Latest(r).notes.label, "SN-0043");
    EXPECT_TRUE(Latest(r).ended.has_value());
    EXPECT_TRUE(r.op.boxes.empty());
}

TEST(SerialNumber, WithoutAVisitItIsKeptForTheNextDeviceThatAnswers) {
    Rig r;
    r.w->show();
    ASSERT_FALSE(r.w->Recorder().InVisit());
    const SerialWindow s = Open(r);
    ASSERT_TRUE(s.d);
    EXPECT_EQ(s.note->text().toStdString(),
              "No visit under way: the serial number is kept for the next device that answers.");
    Scan(s, "AB-7");
    EXPECT_EQ(Title(r), "Vorlane - AB-7 (next visit)");
    EXPECT_TRUE(Contains(
        r.View(),
        "No visit under way: serial number AB-7 is kept for the next device that answers."));
    EXPECT_FALSE(FileExists(RecordsFile(r)));  // nothing recorded yet

    // The next answer begins the visit with it.
    Trigger(r, "getvalues1");
    ASSERT_TRUE(r.w->Recorder().InVisit());
    EXPECT_EQ(Title(r), "Vorlane - AB-7");
    const TVisit first = Latest(r);
    EXPECT_EQ(first.notes.label, "AB-7");

    // Used once: the visit after it starts without one.
    Trigger(r, "Close1");
    EXPECT_EQ(Title(r), "Vorlane");
    Trigger(r, "getvalues1");
    ASSERT_TRUE(r.w->Recorder().InVisit());
    const TVisit second = Latest(r);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(second.notes.label, "");
    EXPECT_EQ(Title(r), "Vorlane");

    // An empty line kept for the next visit clears what was kept.
    Trigger(r, "Close1");
    Scan(Open(r), "CD-8");
    EXPECT_EQ(Title(r), "Vorlane - CD-8 (next visit)");
    const SerialWindow cleared = Open(r);
    EXPECT_EQ(cleared.line->text().toStdString(), "CD-8");
    QTest::keyClick(cleared.line, Qt::Key_Delete);  // the chosen text goes
    QTest::keyClick(cleared.line, Qt::Key_Return);
    EXPECT_EQ(Title(r), "Vorlane");
    Trigger(r, "getvalues1");
    EXPECT_EQ(Latest(r).notes.label, "");
}

TEST(SerialNumber, WithoutServiceRecordsItSaysSoAndKeepsNothing) {
    Rig r("AutoOpen=0\nSaveLog=0\n");
    r.w->show();
    Trigger(r, "getvalues1");
    ASSERT_TRUE(r.w->Recorder().Flush(std::chrono::seconds(30)));
    ASSERT_TRUE(r.w->Recorder().Off());
    const SerialWindow s = Open(r);
    ASSERT_TRUE(s.d);
    EXPECT_EQ(s.note->text().toStdString(),
              "No service records are kept: the serial number is not recorded.");
    Scan(s, "EF-9");
    EXPECT_EQ(Title(r), "Vorlane");
    EXPECT_TRUE(
        Contains(r.View(), "No service records are kept: the serial number is not recorded."));
    EXPECT_FALSE(FileExists(RecordsFile(r)));
}

}  // namespace serialtest
