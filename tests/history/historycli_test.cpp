// The Service History window and vorlane-cli on one records file: the window records a visit
// and saves a verdict, vorlane-cli records a visit of its own into the same file, and the
// verdict then saved in the window for that visit is in the file, as another program reads
// it, with the certificate number the window shows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <string>

#include "app/historydialog.h"
#include "records/recorder.h"
#include "records/recordstore.h"
#include "sim/devicesim.h"
#include "tests/cli/jsonreader.h"
#include "tests/records/recordstest.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"

namespace historycli {

const std::string kCli = VORLANE_CLI_PROGRAM;

// The visit whole as vorlane-cli reads it from the file (a program of its own).
clijson::JValue VisitAsVorlaneCliReadsIt(const std::string& file, TVisitId id) {
    TProcess p(kCli, {"--records", file, "history", "--visit", std::to_string(id), "--json"});
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    clijson::JValue v;
    EXPECT_TRUE(clijson::JReader(p.Out()).Read(v)) << p.Out();
    return v;
}

TEST(HistoryWithVorlaneCli, AVerdictSavedAfterACliRunIsInTheFile) {
    TTempDir dir;
    const std::string file = dir.File("vorlane-records.db");
    sim::DeviceSim sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();

    // The window: its recorder with a visit under way, the history over the same file.
    TRecordingOperator op;
    TVisitRecorder recorder(file, [&op](const std::string& m) { op.ErrorBox(m); });
    recorder.Begin(recordstest::Start());
    recorder.Reading(recordstest::Reading(recordstest::kWhen, 1.25));
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(10)));
    const TVisitId own = recorder.Visit();
    ASSERT_NE(own, 0);
    THistoryDialog h(recorder, file, op, {});
    auto* verdict = h.findChild<QComboBox*>("verdict");
    auto* technician = h.findChild<QLineEdit*>("technician");
    auto* certificate = h.findChild<QLineEdit*>("certificate");
    auto* save = h.findChild<QPushButton*>("save");
    ASSERT_TRUE(verdict && technician && certificate && save);
    auto saveVerdict = [&](TVisitId visit) {
        ASSERT_TRUE(h.Refresh());
        ASSERT_TRUE(h.OpenVisit(visit));
        verdict->setCurrentIndex(static_cast<int>(TVisitVerdict::Pass));
        technician->setText(QStringLiteral("Ana"));
        save->click();
    };
    saveVerdict(own);
    ASSERT_TRUE(op.boxes.empty()) << op.boxes.front().text;

    for (int run = 1; run <= 3; ++run) {
        TProcess cli(kCli, {"--port", sim.SlavePath(), "--records", file, "--serial",
                            "SN-" + std::to_string(run), "--identify", "values"});
        ASSERT_EQ(cli.Wait(), 0) << cli.Err();
        ASSERT_TRUE(h.Refresh());
        const TVisitId theirs = h.Listed().front();
        ASSERT_NE(theirs, own);
        saveVerdict(theirs);
        ASSERT_TRUE(op.boxes.empty()) << "run " << run << ": " << op.boxes.front().text;
        const clijson::JValue v = VisitAsVorlaneCliReadsIt(file, theirs);
        EXPECT_EQ(v["verdict"].s, "pass") << "run " << run << ": the saved verdict is not there";
        EXPECT_EQ(v["technician"].s, "Ana") << "run " << run;
        EXPECT_FALSE(v["certificate"].s.empty()) << "run " << run;
        EXPECT_EQ(certificate->text().toStdString(), v["certificate"].s)
            << "run " << run << ": the window shows a number the file does not hold";
        EXPECT_TRUE(recorder.Flush(std::chrono::seconds(10)));
        EXPECT_FALSE(recorder.Off());
    }
    EXPECT_EQ(VisitAsVorlaneCliReadsIt(file, own)["verdict"].s, "pass");
}

}  // namespace historycli
