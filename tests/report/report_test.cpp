// The service report of a visit recorded in a store of its own: what pdftotext finds in the
// PDF (the device, the values, the configuration's fields, the commands), device text drawn
// literally, the paper, a long visit's pages, and vorlane-report's answers as a program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/readings.h"
#include "records/recordstore.h"
#include "report/reportargs.h"
#include "report/servicereport.h"
#include "tests/records/recordstest.h"
#include "tests/support/commalocale.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

// A visit as the session and the technician leave it in the store; its id.
TVisitId RecordVisit(const std::string& file, const std::string& identity,
                     const std::string& notesText = "Sensor head cleaned.") {
    auto store = OpenOrFail(file);
    if (!store) return 0;
    const TVisitId v = store->BeginVisit(Start()).value;
    TConfigBlock after = kBlock;
    after[0] = 0x01, after[1] = 0x40;  // zgo 320
    after[15] = CalcCrc(after);
    EXPECT_TRUE(store->SetIdentity(v, identity).Ok());
    EXPECT_TRUE(store->AddReading(v, Reading(kWhen + 1, 1.25, false, -17.5)).Ok());
    EXPECT_TRUE(store->AddConfigRead(v, {kWhen + 2, kBlock, TConfigVerdict::Ok}).Ok());
    EXPECT_TRUE(store->AddConfigWrite(v, {kWhen + 3, kBlock, after, TConfigVerdict::Ok}).Ok());
    EXPECT_TRUE(
        store->AddCommand(v, {kWhen + 4, TCommandKind::Calibration, "Do CALibration", true, "\r\n"})
            .Ok());
    EXPECT_TRUE(store->AddReading(v, Reading(kWhen + 5, 2.61), true).Ok());
    EXPECT_TRUE(
        store->AddCommand(v, {kWhen + 6, TCommandKind::Restart, "ReStart", false, ""}).Ok());
    EXPECT_TRUE(store->AddError(v, {kWhen + 6, TErrorKind::Receive, "Receive error!"}).Ok());
    EXPECT_TRUE(store->AddReading(v, Reading(kWhen + 7, 0.04, false, 22.0, 3.70)).Ok());
    EXPECT_TRUE(store->EndVisit(v, kWhen + 8).Ok());
    TVisitNotes n;
    n.label = "SN 004711";
    n.technician = "K. Tanaka";
    n.gasKind = TTestGasKind::Methane;
    n.gasConcentration = 2.5;
    n.gasLot = "L-2291";
    n.gasExpiry = "2027-06";
    n.verdict = TVisitVerdict::Pass;
    n.notes = notesText;
    EXPECT_TRUE(store->UpdateVisitNotes(v, n).Ok());
    return v;
}

std::string Run(const char* program, const std::vector<std::string>& args) {
    if (!*program) {
        ADD_FAILURE()
            << "poppler's tools are missing: scripts/setup-deps.sh installs poppler-utils";
        return {};
    }
    TProcess p(program, args);
    EXPECT_EQ(p.Wait(), 0) << program << ": " << p.Err();
    return p.Out();
}
std::string PdfText(const std::string& pdf) {
    return Run(VORLANE_PDFTOTEXT, {"-layout", pdf, "-"});
}
std::string PdfInfo(const std::string& pdf) { return Run(VORLANE_PDFINFO, {pdf}); }

// pdftotext's text with every run of white space as one space, so that lines laid out in
// columns can be looked for.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

// The line of pdftotext's layout on which a table's row or a line of its own begins with
// label, its white space squeezed; empty when there is none. A label is followed by a column's
// gap (two spaces or more) or by ": ", so that a sentence that begins with the same words is
// not taken for it.
std::string LabelLine(const std::string& layout, const std::string& label) {
    for (const std::string& line : Lines(layout)) {
        const auto start = line.find_first_not_of(" \f");
        if (start == std::string::npos || line.compare(start, label.size(), label) != 0) continue;
        const std::string after = line.substr(start + label.size(), 2);
        if (after == "  " || after == ": ") return Squeezed(line.substr(start));
    }
    return {};
}

int Pages(const std::string& info) {
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

TEST(ServiceReport, NamesTheDeviceTheValuesAndTheFields) {
    TTempDir dir;
    const std::string db = dir.File("vorlane-records.db");
    const TVisitId v = RecordVisit(db, "HELLO-DEVICE-1\r\n");
    const std::string pdf = dir.File("report.pdf");
    std::string error;
    ASSERT_TRUE(WriteServiceReport(LoadOrFail(db, v), pdf, {}, error)) << error;
    const std::string text = Squeezed(PdfText(pdf));
    const char* expected[] = {
        "Service report", "HELLO-DEVICE-1", "SN 004711", "bench-7", "/dev/ttyUSB0, 19200 baud",
        "K. Tanaka", "2.50 % CH4", "L-2291", "2027-06",
        // as found and as left, and the verdict
        "1.25 % CH4, -17.5 °C, 3.71 V", "0.04 % CH4, 22.0 °C, 3.70 V", "PASS",
        // the test gas reading: 2.61 against 2.50 +- 0.25
        "2.61 % CH4 +0.11 yes", "1 of 1 within ±0.25 %",
        // the configuration's fields, before and after
        "Zero gas offset ADC zgo 300 320 changed", "Low battery ADC lbo 600 600",
        "PreHeat time 0-255s ht 30 30", "Zero temperature ADC lm19 400 400",
        "Battery div values batdiv 10 10", "Temperature div value tempdiv 20 20",
        "OnPower CALibration auto 1 1", "CRC byte 107, computed 107 (CRC OK)",
        // commands, errors, notes, signature
        "Calibration (Do CALibration) yes 0D 0A", "Restart (ReStart) NO", "Receive error!",
        "Sensor head cleaned.", "Signature of the technician (K. Tanaka)", "Readings (3)",
        "Readings chart (3 readings)"};
    for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
}

// Each value stands beside its own label: the visit's first reading as found and its last as
// left, the block as read first before and as written after (its field values and its CRC
// byte), which differ here, so that labels swapped or a column taken for another fail.
// The certificate number and when the device is next due: from this pass and the default
// interval given, or from the device's facts; a visit without a verdict has no number.
TEST(ServiceReport, TheCertificateAndTheNextDueDate) {
    TTempDir dir;
    const std::string db = dir.File("vorlane-records.db");
    const TVisitId v = RecordVisit(db, "HELLO-DEVICE-1\r\n");
    const TVisit visit = LoadOrFail(db, v);
    ASSERT_EQ(visit.certificate, "bench-7-000001");
    auto day = [](std::time_t t) { return LocalTimeText(t).substr(0, 10); };
    const std::string pdf = dir.File("report.pdf");
    std::string error;
    TReportOptions options;
    options.defaultIntervalDays = 365;
    ASSERT_TRUE(WriteServiceReport(visit, pdf, options, error)) << error;
    std::string text = Squeezed(PdfText(pdf));
    EXPECT_NE(text.find("Certificate bench-7-000001"), std::string::npos) << text;
    EXPECT_NE(text.find("Next due " + day(kWhen + 365 * kSecondsPerDay) +
                        " (every 365 days after the pass of " + day(kWhen) + ")"),
              std::string::npos)
        << text;

    // The device passed again later, with an interval of its own.
    TDeviceFacts device;
    device.serial = "SN 004711";
    device.lastPass = kWhen + 100 * kSecondsPerDay;
    device.intervalDays = 90;
    options.device = device;
    ASSERT_TRUE(WriteServiceReport(visit, pdf, options, error)) << error;
    text = Squeezed(PdfText(pdf));
    EXPECT_NE(
        text.find("Next due " + day(kWhen + 190 * kSecondsPerDay) +
                  " (every 90 days after the pass of " + day(kWhen + 100 * kSecondsPerDay) + ")"),
        std::string::npos)
        << text;

    // No verdict: no number, and the device never passed.
    TVisit open = visit;
    open.certificate.clear();
    open.notes.verdict = TVisitVerdict::None;
    ASSERT_TRUE(WriteServiceReport(open, pdf, {}, error)) << error;
    text = Squeezed(PdfText(pdf));
    EXPECT_NE(text.find("Certificate none (no verdict)"), std::string::npos) << text;
    EXPECT_NE(text.find("Next due now: the device has not passed (every 180 days)"),
              std::string::npos)
        << text;
}

// vorlane-report takes the default interval from the window's settings ([workshop]
// interval_days) and the device's other visits from the records file.
TEST(VorlaneReport, TheNextDueDateFromTheSettingsAndTheDevicesVisits) {
    TTempDir dir;
    const std::string program = dir.File("vorlane-report");
    ASSERT_EQ(::symlink(VORLANE_REPORT_PROGRAM, program.c_str()), 0);
    dir.Write("vorlane.ini", "[workshop]\ninterval_days=30\n");
    const std::string db = dir.File("service.db");
    const TVisitId first = RecordVisit(db, "HELLO-DEVICE-1\r\n");
    {
        // A later visit of the same device that did not pass.
        auto store = OpenOrFail(db);
        ASSERT_TRUE(store);
        TVisitStart s = Start(kWhen + 50 * kSecondsPerDay);
        s.label = "SN 004711";
        ASSERT_TRUE(store->BeginVisit(s).Ok());
    }
    auto day = [](std::time_t t) { return LocalTimeText(t).substr(0, 10); };
    const std::string pdf = dir.File("out.pdf");
    TProcess p(program, {"--db", db, "--latest", "-o", pdf});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    const std::string text = Squeezed(PdfText(pdf));
    EXPECT_NE(text.find("Certificate none (no verdict)"), std::string::npos) << text;
    EXPECT_NE(text.find("Next due " + day(kWhen + 30 * kSecondsPerDay) +
                        " (every 30 days after the pass of " + day(kWhen) + ")"),
              std::string::npos)
        << text;
    TProcess q(program, {"--db", db, "--visit", std::to_string(first), "-o", pdf});
    ASSERT_EQ(q.Wait(), 0) << q.Err();
    EXPECT_NE(Squeezed(PdfText(pdf)).find("Certificate bench-7-000001"), std::string::npos);
}

TEST(ServiceReport, EachLabelStandsBesideItsOwnValue) {
    TTempDir dir;
    const std::string db = dir.File("vorlane-records.db");
    const TVisit v = LoadOrFail(db, RecordVisit(db, "HELLO-DEVICE-1\r\n"));
    ASSERT_EQ(v.configWrites.size(), 1u);
    const TConfigBlock& after = v.configWrites[0].after;
    ASSERT_NE(after[15], kBlock[15]);
    const std::string pdf = dir.File("report.pdf");
    std::string error;
    ASSERT_TRUE(WriteServiceReport(v, pdf, {}, error)) << error;
    const std::string layout = PdfText(pdf);
    const struct {
        std::string label;
        std::string value;  // on the label's line
        std::string other;  // the other label's value, never on it
    } cases[] = {
        {"As found", "1.25 % CH4, -17.5 °C, 3.71 V (" + LocalTimeText(kWhen + 1) + ")",
         "0.04 % CH4, 22.0 °C, 3.70 V"},
        {"As left", "0.04 % CH4, 22.0 °C, 3.70 V (" + LocalTimeText(kWhen + 7) + ")", "1.25 % CH4"},
        {"Before",
         "Before: CRC byte " + std::to_string(kBlock[15]) + ", computed " +
             std::to_string(kBlock[15]) + " (CRC OK)",
         "CRC byte " + std::to_string(after[15])},
        {"After",
         "After: CRC byte " + std::to_string(after[15]) + ", computed " +
             std::to_string(after[15]) + " (CRC OK)",
         "CRC byte " + std::to_string(kBlock[15])},
        // Before, then after: 300 as read, 320 as written.
        {"Zero gas offset ADC", "Zero gas offset ADC zgo 300 320 changed", "320 300"},
    };
    for (const auto& c : cases) {
        const std::string line = LabelLine(layout, c.label);
        EXPECT_NE(line.find(c.value), std::string::npos) << c.label << ": " << line << "\n"
                                                         << layout;
        EXPECT_EQ(line.find(c.other), std::string::npos) << c.label << ": " << line;
    }
}

// The report's numbers keep their point under a comma locale, drawn here and by
// vorlane-report started in one.
TEST(ServiceReport, NumbersKeepThePointUnderACommaLocale) {
    TTempDir dir;
    const std::string db = dir.File("vorlane-records.db");
    const TVisit v = LoadOrFail(db, RecordVisit(db, "HELLO-DEVICE-1\r\n"));
    TCommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
    const std::string pdf = dir.File("comma.pdf");
    std::string error;
    ASSERT_TRUE(WriteServiceReport(v, pdf, {}, error)) << error;
    std::vector<std::string> args = comma.Environment();
    args.insert(args.end(), {VORLANE_REPORT_PROGRAM, "--db", db, "--visit", std::to_string(v.id),
                             "-o", dir.File("program.pdf")});
    TProcess program("/usr/bin/env", args);
    ASSERT_EQ(program.Wait(), kReportOk) << program.Err();
    for (const std::string& made : {pdf, dir.File("program.pdf")}) {
        const std::string text = Squeezed(PdfText(made));
        for (const char* e : {"1.25 % CH4, -17.5 °C, 3.71 V", "0.04 % CH4, 22.0 °C, 3.70 V",
                              "2.50 % CH4", "2.61 % CH4 +0.11 yes", "1 of 1 within ±0.25 %"})
            EXPECT_NE(text.find(e), std::string::npos) << made << ": " << e << "\n" << text;
        for (const char* wrong : {"1,25", "3,71", "2,50", "0,11", "0,25"})
            EXPECT_EQ(text.find(wrong), std::string::npos) << made << ": " << wrong << "\n" << text;
    }
}

// Device and technician text is drawn as it is: markup stays text, SQL stays text, and the
// store still holds its tables afterwards.
TEST(ServiceReport, HostileTextComesOutLiterally) {
    struct Case {
        std::string identity, notes;
    } cases[] = {
        {"<b>x</b>", "<i>not italic</i> &amp; <br/>"},
        {"'; DROP TABLE visits;--", "Robert'); DROP TABLE readings;--"},
    };
    for (auto& c : cases) {
        TTempDir dir;
        const std::string db = dir.File("vorlane-records.db");
        const TVisitId v = RecordVisit(db, c.identity, c.notes);
        const std::string pdf = dir.File("report.pdf");
        std::string error;
        ASSERT_TRUE(WriteServiceReport(LoadOrFail(db, v), pdf, {}, error)) << error;
        const std::string text = PdfText(pdf);
        EXPECT_NE(text.find(c.identity), std::string::npos) << text;
        EXPECT_NE(text.find(c.notes), std::string::npos) << text;
        const TVisit again = LoadOrFail(db, v);
        EXPECT_EQ(again.start.identity, c.identity);
        EXPECT_EQ(again.readings.size(), 3u);
    }
}

TEST(ServiceReport, LetterWhereTheLocaleMeasuresInInchesA4Elsewhere) {
    struct Case {
        TReportOptions::TPaper paper;
        QLocale::MeasurementSystem system;
        QPageSize::PageSizeId size;
    } cases[] = {
        {TReportOptions::TPaper::Auto, QLocale::MetricSystem, QPageSize::A4},
        {TReportOptions::TPaper::Auto, QLocale::ImperialUKSystem, QPageSize::A4},
        {TReportOptions::TPaper::Auto, QLocale::ImperialUSSystem, QPageSize::Letter},
        {TReportOptions::TPaper::A4, QLocale::ImperialUSSystem, QPageSize::A4},
        {TReportOptions::TPaper::Letter, QLocale::MetricSystem, QPageSize::Letter},
    };
    for (auto& c : cases) EXPECT_EQ(ReportPageSize(c.paper, c.system), c.size);

    TTempDir dir;
    const std::string db = dir.File("vorlane-records.db");
    const TVisit v = LoadOrFail(db, RecordVisit(db, "X"));
    std::string error;
    TReportOptions letter;
    letter.paper = TReportOptions::TPaper::Letter;
    ASSERT_TRUE(WriteServiceReport(v, dir.File("letter.pdf"), letter, error)) << error;
    EXPECT_NE(PdfInfo(dir.File("letter.pdf")).find("612 x 792 pts (letter)"), std::string::npos);
    TReportOptions a4;
    a4.paper = TReportOptions::TPaper::A4;
    ASSERT_TRUE(WriteServiceReport(v, dir.File("a4.pdf"), a4, error)) << error;
    EXPECT_NE(PdfInfo(dir.File("a4.pdf")).find("(A4)"), std::string::npos);
}

// 50,000 readings: the table lists the first and the last 300 in three columns a page, says
// how many lie between, and the report stays four pages long on A4 (a page more would be a
// table or the chart run over, a page less something left out).
TEST(ServiceReport, ALongVisitBreaksIntoAFewCleanPages) {
    TVisit v;
    v.id = 7;
    v.start.identity = "LONG-VISIT";
    v.start.started = kWhen;
    for (int i = 0; i < 50000; ++i)
        v.readings.push_back({Reading(kWhen + i, (i % 500) / 100.0), false});
    TTempDir dir;
    const std::string pdf = dir.File("long.pdf");
    std::string error;
    TReportOptions a4;
    a4.paper = TReportOptions::TPaper::A4;
    ASSERT_TRUE(WriteServiceReport(v, pdf, a4, error)) << error;
    const int pages = Pages(PdfInfo(pdf));
    EXPECT_EQ(pages, 4);
    const std::string text = Squeezed(PdfText(pdf));
    EXPECT_NE(text.find("Readings (50000; the first 300 and the last 300 are listed"),
              std::string::npos);
    EXPECT_NE(text.find("49400 readings not listed"), std::string::npos);
    EXPECT_NE(text.find("50000 "), std::string::npos);  // the last reading's row
    EXPECT_NE(text.find("Readings chart (50000 readings)"), std::string::npos);
    // Every page has its footer: no page ran over.
    std::size_t footers = 0;
    for (std::size_t at = 0; (at = text.find("Service report, visit 7", at)) != std::string::npos;
         ++at)
        ++footers;
    EXPECT_EQ(static_cast<int>(footers), pages);
}

TEST(ReportArgs, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* error;  // a part of it
    } cases[] = {
        {{"--visit", "3", "-o", "r.pdf"}, true, ""},
        {{"--db", "x.db", "--latest", "--output", "r.pdf", "--paper", "letter"}, true, ""},
        {{"--help"}, true, ""},
        {{"--version"}, true, ""},
        {{}, false, "--visit N or --latest"},
        {{"--visit", "3", "--latest", "-o", "r.pdf"}, false, "--visit N or --latest"},
        {{"--visit", "3"}, false, "-o OUT.pdf"},
        {{"--visit", "0", "-o", "r.pdf"}, false, "visit number"},
        {{"--visit", "3x", "-o", "r.pdf"}, false, "\"3x\""},
        {{"--visit", "-o", "r.pdf"}, false, "visit number"},
        {{"--latest", "-o"}, false, "-o needs a file name"},
        {{"--latest", "-o", "r.pdf", "--paper", "a3"}, false, "a4 or letter"},
        {{"--latest", "-o", "r.pdf", "--frobnicate"}, false, "unknown argument \"--frobnicate\""},
    };
    for (auto& c : cases) {
        const TReportParse p = ParseReportArgs(c.args);
        EXPECT_EQ(p.ok, c.ok) << c.args.size() << " " << p.error;
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    }
    EXPECT_EQ(WindowNameOfReport("vorlane-report"), "vorlane");
    EXPECT_EQ(WindowNameOfReport("meter-report"), "meter");
    EXPECT_EQ(WindowNameOfReport("report"), "report");
}

// The program: its exit codes and messages, the database left as it was when it is not ours.
TEST(VorlaneReport, AnswersWithAClearMessageAndExitCode) {
    TTempDir dir;
    const std::string db = dir.File("vorlane-records.db");
    RecordVisit(db, "HELLO-DEVICE-1\r\n");
    const std::string garbage = dir.File("garbage.db");
    dir.Write("garbage.db", std::string(4096, '\x42'));
    const std::string empty = dir.File("empty.db");
    {
        TStoreStatus st;
        TRecordStore::Open(empty, st);  // a store without a visit
    }
    const std::string out = dir.File("out.pdf");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;  // in standard output or error
    } cases[] = {
        {{"--help"}, kReportOk, "Usage: vorlane-report"},
        {{"--version"}, kReportOk, "vorlane-report 1."},
        {{"--latest"}, kReportUsage, "-o OUT.pdf"},
        {{"--db", dir.File("missing.db"), "--latest", "-o", out},
         kReportStore,
         "missing.db: there is no such file"},
        {{"--db", garbage, "--latest", "-o", out}, kReportStore, "not a service records database"},
        {{"--db", db, "--visit", "99", "-o", out}, kReportNoVisit, "there is no visit 99"},
        {{"--db", empty, "--latest", "-o", out}, kReportNoVisit, "there is no visit in"},
        {{"--db", db, "--latest", "-o", dir.File("no/such/folder/r.pdf")},
         kReportOutput,
         "Could not write the report"},
        {{"--db", db, "--visit", "1", "-o", out}, kReportOk, "Wrote the report of visit 1"},
    };
    for (auto& c : cases) {
        TProcess p(VORLANE_REPORT_PROGRAM, c.args);
        EXPECT_EQ(p.Wait(), c.code) << c.args.back() << ": " << p.Err();
        EXPECT_NE((p.Out() + p.Err()).find(c.says), std::string::npos)
            << c.args.back() << ": " << p.Out() << p.Err();
    }
    EXPECT_EQ(ReadFileText(garbage), std::string(4096, '\x42'));
    EXPECT_FALSE(FileExists(dir.File("missing.db")));
    EXPECT_NE(Squeezed(PdfText(out)).find("HELLO-DEVICE-1"), std::string::npos);
}

// Run as from cron or ssh (no XDG_RUNTIME_DIR): the report is written and nothing else
// happens: no word on standard error, nothing made in the temporary folder, the records file
// byte for byte as it was with nothing beside it. A device text that is not UTF-8 reads by
// the one rule; a damaged file is said to be damaged.
TEST(VorlaneReport, ReadsOnlyAndSaysNothingMoreFromCron) {
    TTempDir dir;
    ASSERT_EQ(::mkdir(dir.File("tmp").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("records").c_str(), 0700), 0);
    const std::string file = dir.File("records/vorlane-records.db");
    RecordVisit(file, "Sensor \xB5\xE9\xFF-7\r\n");
    auto listing = [&dir] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.File("records")))
            names.push_back(e.path().filename().string());
        return names;
    };
    ASSERT_EQ(listing(), std::vector<std::string>{"vorlane-records.db"});
    const std::string before = ReadFileText(file);
    const std::string out = dir.File("out.pdf");
    auto report = [&](const std::string& records) {
        auto p = std::make_unique<TProcess>(
            "/usr/bin/env",
            std::vector<std::string>{"-u", "XDG_RUNTIME_DIR", "-u", "QT_QPA_PLATFORM",
                                     "TMPDIR=" + dir.File("tmp"), VORLANE_REPORT_PROGRAM, "--db",
                                     records, "--latest", "-o", out});
        p->Wait();
        return p;
    };
    const auto ok = report(file);
    EXPECT_EQ(ok->Err(), "");
    EXPECT_NE(ok->Out().find("Wrote the report of visit 1"), std::string::npos) << ok->Out();
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp"))) << "a folder was left in TMPDIR";
    EXPECT_TRUE(ReadFileText(file) == before) << "the report changed the records file";
    EXPECT_EQ(listing(), std::vector<std::string>{"vorlane-records.db"})
        << "a side file was left beside the records file";
    EXPECT_NE(Squeezed(PdfText(out)).find("Sensor \u00B5\u00E9\u00FF-7"), std::string::npos);

    // Garbage over the visits table's page (page 2: the first table made).
    std::string bytes = before;
    const std::size_t page =
        static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
    for (std::size_t i = 0; i < page; ++i) bytes[page + i] = static_cast<char>((i * 7919) % 251);
    dir.Write("records/vorlane-records.db", bytes);
    const auto damaged = report(file);
    EXPECT_NE(damaged->Err().find(file + ": it is damaged"), std::string::npos) << damaged->Err();
    EXPECT_EQ(damaged->Err().find("not a service records database"), std::string::npos);
    EXPECT_TRUE(ReadFileText(file) == bytes);

    // An empty file says so, and stays empty.
    dir.Write("records/vorlane-records.db", "");
    const auto empty = report(file);
    EXPECT_NE(empty->Err().find("(the file is empty)"), std::string::npos) << empty->Err();
    EXPECT_EQ(ReadFileText(file), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("tmp")));
}

}  // namespace
