// The window's service records against the simulator: a visit recorded end to end through
// the menu, the Service History window listing, filtering, showing and saving it, the report
// of the visit under way read back with pdftotext, and the records file following SaveLog.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

#include "app/historydialog.h"
#include "config/configblock.h"
#include "records/recordsfile.h"
#include "records/recordstore.h"
#include "report/servicereport.h"
#include "tests/records/recordstest.h"
#include "tests/support/process.h"
#include "tests/ui/uitest.h"

using namespace uitest;

namespace {

// A device whose Info text holds what a search pattern or markup would read as its own:
// '%', '_', both quotes and a tag.
const std::string kIdentity = "GS7 50%_'\"<b>v1 ";

std::string RecordsFile(const Rig& r) { return r.dir.File("vorlane-records.db"); }

QAction* Item(const Rig& r, const char* name) {
    auto* a = r.w->findChild<QAction*>(QLatin1String(name));
    EXPECT_NE(a, nullptr) << name;
    return a;
}

int RowCount(QTableView* t) { return t->model()->rowCount(); }

std::string Cell(QTableView* t, int row, int column) {
    const QModelIndex at = t->model()->index(row, column);
    return at.isValid() ? at.data().toString().toStdString() : "<none>";
}

std::vector<std::string> Column(QTableView* t, int column) {
    std::vector<std::string> out;
    for (int row = 0; row < RowCount(t); ++row) out.push_back(Cell(t, row, column));
    return out;
}

// Chooses the rows first to last in the view, as a drag over them would.
void ChooseRows(QTableView* t, int first, int last) {
    QAbstractItemModel* m = t->model();
    t->selectionModel()->select(
        QItemSelection(m->index(first, 0), m->index(last, m->columnCount() - 1)),
        QItemSelectionModel::Select);
}

// Types text into the search and waits until the search has run.
void Search(THistoryDialog* h, QLineEdit* search, const QString& text) {
    search->setText(text);
    EXPECT_TRUE(WaitUntil([h] { return !h->SearchPending(); }));
}

// The row whose first cell starts with text, or -1.
int RowStarting(QTableView* t, const std::string& text) {
    for (int row = 0; row < RowCount(t); ++row)
        if (Cell(t, row, 0).rfind(text, 0) == 0) return row;
    return -1;
}

std::string PdfText(const std::string& pdf) {
    TProcess p(VORLANE_PDFTOTEXT, {"-layout", pdf, "-"});
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    std::string out;  // every run of white space as one space
    for (char c : p.Out()) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

std::string TimeText(std::time_t t) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

TEST(ServiceRecords, AVisitThroughTheWindowIsKeptListedEditedAndReported) {
    Rig r;
    r.sim.SetInfoReply(Bytes(kIdentity.begin(), kIdentity.end()));
    const std::string pdf = r.dir.File("visit.pdf");
    std::vector<std::string> suggested;
    r.w->SetReportFileChooser([&](QWidget*, const std::string& name) {
        suggested.push_back(name);
        return pdf;
    });

    // The visit, as the technician makes it: Info, a reading, one with the test gas applied,
    // the configuration read and written, a calibration, and a reply that never came.
    Item(r, "Info1")->trigger();
    Item(r, "getvalues1")->trigger();
    Item(r, "TestGas1")->trigger();
    EXPECT_TRUE(Item(r, "TestGas1")->isChecked());
    EXPECT_TRUE(r.w->Session().TestGas());
    Item(r, "getvalues1")->trigger();
    Item(r, "TestGas1")->trigger();
    EXPECT_FALSE(Item(r, "TestGas1")->isChecked());
    const TBlockTransfer read = r.w->Session().ReadConfig();
    ASSERT_EQ(read.verdict, TBlockVerdict::Ok);
    TConfigValues values = BlockToValues(read.block);
    const long zgoBefore = values.zgo;
    values.zgo = zgoBefore + 17;
    ASSERT_EQ(r.w->Session().WriteConfig(ValuesToBlock(values)).verdict, TBlockVerdict::Ok);
    Item(r, "DoCALibration1")->trigger();
    r.sim.SetBehaviour({sim::Mode::Silent});
    Item(r, "getvalues1")->trigger();
    r.sim.SetBehaviour({sim::Mode::Normal});
    ASSERT_EQ(r.View()[0], "Receive error!");

    TVisitRecorder& rec = r.w->Recorder();
    ASSERT_TRUE(rec.Flush(std::chrono::seconds(30)));  // written by the recorder's thread
    const TVisitId id = rec.Visit();
    ASSERT_NE(id, 0);
    EXPECT_EQ(rec.FileName(), RecordsFile(r));
    {
        const TVisit v = recordstest::LoadOrFail(RecordsFile(r), id);
        EXPECT_EQ(v.start.identity.value_or("<none>"), kIdentity);
        EXPECT_EQ(v.start.port, r.Link());
        EXPECT_EQ(v.start.baud, 19200);
        EXPECT_EQ(v.start.bench, ThisBench());
        EXPECT_EQ(v.start.programVersion, ProgramVersionText());
        EXPECT_EQ(v.start.programVersion.rfind("vorlane ", 0), 0u);
        EXPECT_FALSE(v.ended.has_value());
        ASSERT_EQ(v.readings.size(), 2u);
        EXPECT_FALSE(v.readings[0].testGas);
        EXPECT_TRUE(v.readings[1].testGas);
        EXPECT_DOUBLE_EQ(v.readings[1].reading.gas, 1.25);
        ASSERT_EQ(v.configWrites.size(), 1u);
        ASSERT_TRUE(v.configWrites[0].before.has_value());
        EXPECT_EQ(BlockToValues(*v.configWrites[0].before).zgo, zgoBefore);
        EXPECT_EQ(BlockToValues(v.configWrites[0].after).zgo, zgoBefore + 17);
        bool calibrated = false;
        for (const auto& c : v.commands)
            if (c.kind == TCommandKind::Calibration) calibrated = c.answered;
        EXPECT_TRUE(calibrated);
        ASSERT_FALSE(v.errors.empty());
        EXPECT_EQ(v.errors.back().text, "Receive error!");
    }

    // Another device's visit in the same file: its text would match a LIKE pattern of ours.
    {
        TVisitStart other;
        other.port = "/dev/ttyUSB9";
        other.bench = "bench-2";
        other.started = 1700000000;
        TStoreStatus st;
        const auto another = TRecordStore::Open(RecordsFile(r), st);
        ASSERT_TRUE(another) << st.message;
        const auto begun = another->BeginVisit(other);
        ASSERT_TRUE(begun.Ok());
        ASSERT_TRUE(another->SetIdentity(begun.value, "GS7 50 percent, 1'b v1").Ok());
        ASSERT_TRUE(another->EndVisit(begun.value, 1700000600).Ok());
    }

    // The history: newest first, filtered as the technician types.
    Item(r, "ServiceHistory1")->trigger();
    THistoryDialog* h = r.w->ServiceHistory();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->isVisible());
    auto* visits = h->findChild<QTableView*>("visits");
    auto* search = h->findChild<QLineEdit*>("search");
    ASSERT_TRUE(visits && search);
    ASSERT_EQ(RowCount(visits), 2);
    EXPECT_EQ(h->Listed().front(), id);
    EXPECT_EQ(Cell(visits, 0, 0), "GS7 50%_'\"<b>v1");
    EXPECT_EQ(Cell(visits, 0, 1), ThisBench());
    EXPECT_EQ(Cell(visits, 0, 3), "under way");
    EXPECT_NE(Cell(visits, 0, 4).find("2 readings"), std::string::npos) << Cell(visits, 0, 4);
    EXPECT_NE(Cell(visits, 0, 4).find("calibration"), std::string::npos) << Cell(visits, 0, 4);
    EXPECT_EQ(Cell(visits, 1, 0), "GS7 50 percent, 1'b v1");
    struct Searched {
        const char* text;
        std::vector<TVisitId> found;  // ours or the other
    };
    const TVisitId otherId = h->Listed().back();
    const Searched searches[] = {
        {"50%", {id}}, {"50%_", {id}},      {"%", {id}},        {"_", {id}},
        {"'\"", {id}}, {"<B>", {id}},       {"1'b", {otherId}}, {"gs7", {id, otherId}},
        {"50%x", {}},  {"", {id, otherId}},
    };
    h->SetSearchDelay(std::chrono::milliseconds(1));
    for (const Searched& s : searches) {
        Search(h, search, QString::fromUtf8(s.text));  // lists again once the typing pauses
        EXPECT_EQ(h->Listed(), s.found) << s.text;
        EXPECT_EQ(RowCount(visits), static_cast<int>(s.found.size())) << s.text;
    }

    // Opened: its readings, configuration, commands and errors; the device's text as text.
    visits->selectRow(0);
    h->findChild<QPushButton*>("open")->click();
    ASSERT_EQ(h->OpenedVisit(), id);
    auto* heading = h->findChild<QLabel*>("visitHeading");
    EXPECT_EQ(heading->textFormat(), Qt::PlainText);
    EXPECT_NE(heading->text().toStdString().find("<b>v1"), std::string::npos);
    auto* readings = h->findChild<QTableView*>("readings");
    ASSERT_EQ(RowCount(readings), 2);
    EXPECT_EQ(Cell(readings, 0, 1), "1.25");
    EXPECT_EQ(Cell(readings, 0, 2), "CH4");
    EXPECT_EQ(Cell(readings, 0, 3), "-17.5 \u00B0C");
    EXPECT_EQ(Cell(readings, 0, 4), "3.71 V");
    EXPECT_EQ(Cell(readings, 0, 5), "");
    EXPECT_EQ(Cell(readings, 1, 5), "test gas");
    auto* config = h->findChild<QTableView*>("config");
    const int zgo = RowStarting(config, "Zero gas offset ADC");
    ASSERT_GE(zgo, 0);
    EXPECT_EQ(Cell(config, zgo, 1), std::to_string(zgoBefore));
    EXPECT_EQ(Cell(config, zgo, 2), std::to_string(zgoBefore + 17));
    const int crc = RowStarting(config, "CRC");
    ASSERT_GE(crc, 0);
    EXPECT_EQ(Cell(config, crc, 2).rfind("CRC OK", 0), 0u) << Cell(config, crc, 2);
    auto* configRecords = h->findChild<QTableView*>("configRecords");
    EXPECT_EQ(Column(configRecords, 1), (std::vector<std::string>{"read", "write"}));
    auto* commands = h->findChild<QTableView*>("commands");
    ASSERT_GT(RowCount(commands), 0);
    const auto names = Column(commands, 1);
    const auto answered = Column(commands, 2);
    bool sawCalibration = false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == "Calibration") {
            sawCalibration = true;
            EXPECT_EQ(answered[i], "answered");
        }
    EXPECT_TRUE(sawCalibration);
    auto* errors = h->findChild<QTableView*>("errors");
    EXPECT_EQ(Column(errors, 2).back(), "Receive error!");
    EXPECT_EQ(Column(errors, 1).back(), "receive");

    // The technician's fields, saved into the store.
    h->findChild<QLineEdit*>("label")->setText(QStringLiteral("SN-4711"));
    h->findChild<QLineEdit*>("technician")->setText(QStringLiteral("Ann O'Neil"));
    h->findChild<QComboBox*>("gasKind")->setCurrentIndex(1);
    h->findChild<QDoubleSpinBox*>("gasConcentration")->setValue(1.25);
    h->findChild<QLineEdit*>("gasLot")->setText(QStringLiteral("L-77"));
    h->findChild<QLineEdit*>("gasExpiry")->setText(QStringLiteral("2027-06"));
    EXPECT_DOUBLE_EQ(h->findChild<QDoubleSpinBox*>("tolerance")->value(), 10.0);
    h->findChild<QComboBox*>("verdict")->setCurrentIndex(1);
    h->findChild<QPlainTextEdit*>("notes")->setPlainText(QStringLiteral("Sensor cleaned."));
    h->findChild<QPushButton*>("save")->click();
    {
        const TVisit v = recordstest::LoadOrFail(RecordsFile(r), id);
        EXPECT_EQ(v.notes.label, "SN-4711");
        EXPECT_EQ(v.notes.technician, "Ann O'Neil");
        EXPECT_EQ(v.notes.gasKind, TTestGasKind::Methane);
        EXPECT_DOUBLE_EQ(v.notes.gasConcentration, 1.25);
        EXPECT_EQ(v.notes.gasLot, "L-77");
        EXPECT_EQ(v.notes.gasExpiry, "2027-06");
        EXPECT_DOUBLE_EQ(v.notes.tolerancePercent, 10.0);
        EXPECT_EQ(v.notes.verdict, TVisitVerdict::Pass);
        EXPECT_EQ(v.notes.notes, "Sensor cleaned.");
    }
    EXPECT_EQ(Cell(visits, 0, 0), "GS7 50%_'\"<b>v1  [SN-4711]");
    Search(h, search, QStringLiteral("sn-47"));  // the label is searched too
    EXPECT_EQ(h->Listed(), (std::vector<TVisitId>{id}));

    // "Service Report..." writes the visit under way.
    Item(r, "ServiceReport1")->trigger();
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_EQ(suggested[0].rfind("service-report-", 0), 0u) << suggested[0];
    EXPECT_TRUE(r.op.boxes.size() == 1 && r.op.boxes[0].kind == "Question")
        << "only the calibration's question";
    ASSERT_TRUE(FileExists(pdf));
    const std::string text = PdfText(pdf);
    for (const char* wanted : {"GS7 50%_'\"<b>v1", "SN-4711", "Ann O'Neil", "1.25 % CH4", "3.71 V",
                               "Sensor cleaned.", "L-77", "Receive error!"})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " not in:\n" << text;
    EXPECT_NE(text.find(std::to_string(zgoBefore + 17)), std::string::npos);

    // A span of readings marked in the history as taken with the test gas, by their times:
    // both unmarked, then the first marked again.
    readings->clearSelection();
    ChooseRows(readings, 0, 1);
    h->findChild<QPushButton*>("unmarkTestGas")->click();
    EXPECT_EQ(Column(readings, 5), (std::vector<std::string>{"", ""}));
    for (const auto& reading : recordstest::LoadOrFail(RecordsFile(r), id).readings)
        EXPECT_FALSE(reading.testGas);
    ChooseRows(readings, 0, 0);
    h->findChild<QPushButton*>("markTestGas")->click();
    EXPECT_EQ(Cell(readings, 0, 5), "test gas");
    EXPECT_TRUE(recordstest::LoadOrFail(RecordsFile(r), id).readings.at(0).testGas);
    EXPECT_EQ(r.op.boxes.size(), 1u);

    // The window's end ends the visit; the history goes first.
    r.w.reset();
    const TVisit closed = recordstest::LoadOrFail(RecordsFile(r), id);
    EXPECT_TRUE(closed.ended.has_value());

    // The next run's history, before any visit of its own: the file as this run left it.
    r.NewWindow();
    Item(r, "ServiceHistory1")->trigger();
    EXPECT_FALSE(r.w->Recorder().InVisit());
    ASSERT_NE(r.w->ServiceHistory(), nullptr);
    EXPECT_TRUE(r.w->ServiceHistory()->isVisible());
    EXPECT_EQ(r.w->ServiceHistory()->Listed(), (std::vector<TVisitId>{id, otherId}));
    auto* listed = r.w->ServiceHistory()->findChild<QTableView*>("visits");
    EXPECT_EQ(Cell(listed, 0, 0), "GS7 50%_'\"<b>v1  [SN-4711]");
    EXPECT_EQ(Cell(listed, 0, 3), TimeText(*closed.ended));
    EXPECT_EQ(r.op.boxes.size(), 1u);
}

TEST(ServiceRecords, TheReportOfAnUnidentifiedVisitOffersToReadInfoFirst) {
    Rig r;
    r.sim.SetInfoReply(Bytes(kIdentity.begin(), kIdentity.end()));
    int reports = 0;
    r.w->SetReportFileChooser([&](QWidget*, const std::string&) {
        return r.dir.File("report" + std::to_string(++reports) + ".pdf");
    });
    Item(r, "getvalues1")->trigger();
    r.sim.ClearFrames();

    // Declined: nothing is sent, the report says the device is unidentified.
    r.op.answers = {TAnswer::No};
    Item(r, "ServiceReport1")->trigger();
    ASSERT_EQ(r.op.boxes.size(), 1u);
    EXPECT_EQ(r.op.boxes[0].kind, "Question");
    EXPECT_TRUE(r.sim.Frames().empty());
    ASSERT_TRUE(FileExists(r.dir.File("report1.pdf")));
    EXPECT_NE(PdfText(r.dir.File("report1.pdf")).find("unidentified"), std::string::npos);

    // Accepted: the operator's Info, as the menu's, then the report names the device.
    r.op.answers = {TAnswer::Yes};
    Item(r, "ServiceReport1")->trigger();
    ASSERT_EQ(r.op.boxes.size(), 2u);
    EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame({0x01})}));
    ASSERT_TRUE(FileExists(r.dir.File("report2.pdf")));
    EXPECT_NE(PdfText(r.dir.File("report2.pdf")).find("GS7 50%_'\"<b>v1"), std::string::npos);

    // Identified: no question.
    Item(r, "ServiceReport1")->trigger();
    EXPECT_EQ(r.op.boxes.size(), 2u);
    EXPECT_TRUE(FileExists(r.dir.File("report3.pdf")));
}

TEST(ServiceRecords, WithoutTheLogNoRecordsFileAndTheReportSaysSo) {
    Rig r("AutoOpen=0\nSaveLog=0\n");
    std::vector<std::string> asked;
    r.w->SetReportFileChooser([&](QWidget*, const std::string& name) {
        asked.push_back(name);
        return r.dir.File("never.pdf");
    });
    Item(r, "Info1")->trigger();
    Item(r, "getvalues1")->trigger();
    ASSERT_EQ(r.Label("gc"), "1.25% CH4");
    EXPECT_TRUE(r.w->Recorder().Flush(std::chrono::seconds(30)));
    EXPECT_TRUE(r.w->Recorder().Off());
    Item(r, "ServiceReport1")->trigger();
    ASSERT_EQ(r.op.boxes.size(), 1u);
    EXPECT_EQ(r.op.boxes[0].kind, "Information");
    EXPECT_EQ(r.op.boxes[0].text, "No service records are kept: there is no visit to report.");
    EXPECT_TRUE(asked.empty());
    // The history opens, empty, and makes no file either.
    Item(r, "ServiceHistory1")->trigger();
    ASSERT_NE(r.w->ServiceHistory(), nullptr);
    EXPECT_TRUE(r.w->ServiceHistory()->Listed().empty());
    r.w.reset();
    EXPECT_FALSE(FileExists(RecordsFile(r)));
    EXPECT_FALSE(FileExists(r.dir.File("never.pdf")));
}

TEST(ServiceRecords, AFileThatIsNotOursIsOneMessageAndTheWindowGoesOn) {
    Rig r;
    const std::string junk = "not a database, a note someone kept\n";
    r.dir.Write("vorlane-records.db", junk);
    // Before any visit: no visit under way to report.
    Item(r, "ServiceReport1")->trigger();
    ASSERT_EQ(r.op.boxes.size(), 1u);
    EXPECT_EQ(r.op.boxes[0].text, "There is no visit under way to report.");

    Item(r, "getvalues1")->trigger();
    Item(r, "getvalues1")->trigger();
    EXPECT_EQ(r.Label("gc"), "1.25% CH4");
    EXPECT_TRUE(r.w->Recorder().Flush(std::chrono::seconds(30)));
    EXPECT_TRUE(r.w->Recorder().Off());
    int named = 0;
    for (const auto& line : r.FileLines())
        if (line.find(RecordsFile(r)) != std::string::npos) ++named;
    EXPECT_EQ(named, 1);  // one line in the log names the file

    Item(r, "ServiceHistory1")->trigger();
    ASSERT_EQ(r.op.Errors().size(), 1u);
    EXPECT_NE(r.op.Errors()[0].find(RecordsFile(r)), std::string::npos) << r.op.Errors()[0];
    EXPECT_FALSE(r.w->ServiceHistory() && r.w->ServiceHistory()->isVisible());
    Item(r, "getvalues1")->trigger();
    EXPECT_EQ(r.w->Readings().Size(), 3u);
    r.w.reset();
    EXPECT_EQ(ReadFileText(RecordsFile(r)), junk);
}

}  // namespace
