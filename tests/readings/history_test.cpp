// The readings history and its file, on the real disk: which replies become rows, the file's
// name and place, its format, appending only, and a file that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "readings/history.h"
#include "tests/support/childprocess.h"
#include "tests/support/testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kValues = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};
const Bytes kLpg = {0x03, 0x70, 0x00, 0x50, 0x16, 0x00, 0x00, 0x00, 0x10, 0x0D, 0x0A};
constexpr std::time_t kWhen = 1797343387;  // 2026-12-15 14:03:07 UTC

class UtcZone {
public:
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) old_ = tz, had_ = true;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~UtcZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST(ReadingsFile, NamedAfterTheLogBesideIt) {
    struct Case {
        const char* log;
        const char* csv;
    } cases[] = {
        {"/opt/vorlane/vorlane.log", "/opt/vorlane/vorlane-readings.csv"},
        {"/home/t/.local/state/vorlane/vorlane.log",
         "/home/t/.local/state/vorlane/vorlane-readings.csv"},
        {"/x/meter.log", "/x/meter-readings.csv"},
        {"/x/x.y.log", "/x/x.y-readings.csv"},
        {"/x/odd", "/x/odd-readings.csv"},
        {".log", ".log-readings.csv"},
    };
    for (auto& c : cases) EXPECT_EQ(ReadingsFileNameOf(c.log), c.csv) << c.log;
}

TEST(ReadingsHistory, RowsOnlyForValidReadings) {
    Bytes twelve = kValues;
    twelve.push_back(0);
    struct Case {
        const char* name;
        Bytes rx;
        int count;
        bool row;
    } cases[] = {
        {"eleven bytes", kValues, 11, true},
        {"eleven bytes, LPG", kLpg, 11, true},
        {"short reply (ten bytes)", kValues, 10, false},
        {"long reply (twelve bytes)", twelve, 12, false},
        {"two bytes", kValues, 2, false},
        {"no reply", {}, 0, false},
    };
    TTempDir dir;
    TRecordingOperator op;
    TReadingsHistory h(dir.File("vorlane-readings.csv"), op);
    std::size_t rows = 0;
    for (auto& c : cases) {
        EXPECT_EQ(h.AddReply(c.rx.data(), c.count, kWhen), c.row) << c.name;
        if (c.row) ++rows;
        EXPECT_EQ(h.Size(), rows) << c.name;
    }
    EXPECT_EQ(h.Rows()[0].temperature, -17.5);
    EXPECT_TRUE(h.Rows()[1].lpg);
    EXPECT_EQ(op.beeps, 0);
}

TEST(ReadingsHistory, NewFileGetsTheHeaderThenRowsWithLfEnds) {
    UtcZone utc;
    TTempDir dir;
    TRecordingOperator op;
    const std::string file = dir.File("vorlane-readings.csv");
    {
        TReadingsHistory h(file, op);
        h.AddReply(kValues.data(), 11, kWhen);
        h.AddReply(kLpg.data(), 11, kWhen + 11);
        EXPECT_EQ(h.Unwritten(), 0u);
    }
    EXPECT_EQ(ReadFileText(file),
              "time,gas_percent,gas_kind,temperature_c,battery_v\n"
              "2026-12-15T14:03:07,1.25,CH4,-17.5,3.71\n"
              "2026-12-15T14:03:18,-0.50,LPG,22.0,3.70\n");
    // The next session appends below, without a second header.
    TReadingsHistory again(file, op);
    again.AddReply(kValues.data(), 11, kWhen + 60);
    EXPECT_EQ(ReadFileText(file),
              "time,gas_percent,gas_kind,temperature_c,battery_v\n"
              "2026-12-15T14:03:07,1.25,CH4,-17.5,3.71\n"
              "2026-12-15T14:03:18,-0.50,LPG,22.0,3.70\n"
              "2026-12-15T14:04:07,1.25,CH4,-17.5,3.71\n");
    EXPECT_EQ(op.beeps, 0);
}

TEST(ReadingsHistory, AppendsWithoutReadingOrRewritingTheFile) {
    TTempDir dir;
    TRecordingOperator op;
    // Whatever is there stays byte for byte, even text that is not ours; an empty file
    // counts as new.
    const std::string file = dir.File("a.csv");
    dir.Write("a.csv", "kept as it is\r\nno end");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    TReadingsHistory h(file, op);
    h.AddReply(kValues.data(), 11, kWhen);
    const std::string text = ReadFileText(file);
    EXPECT_EQ(text.rfind("kept as it is\r\nno end", 0), 0u) << text;
    EXPECT_EQ(text.find("time,"), std::string::npos) << text;
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    dir.Write("b.csv", "");
    TReadingsHistory empty(dir.File("b.csv"), op);
    empty.AddReply(kValues.data(), 11, kWhen);
    EXPECT_EQ(ReadFileText(dir.File("b.csv")).rfind("time,gas_percent,", 0), 0u);
}

TEST(ReadingsHistory, FileKeepsThePointUnderACommaLocale) {
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    const char* set = nullptr;
    for (const char* l : locales)
        if ((set = std::setlocale(LC_ALL, l))) break;
    if (!set) GTEST_SKIP() << "no locale with a decimal comma is installed";
    UtcZone utc;
    TTempDir dir;
    TRecordingOperator op;
    {
        TReadingsHistory h(dir.File("r.csv"), op);
        h.AddReply(kLpg.data(), 11, kWhen);
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(ReadFileText(dir.File("r.csv")),
              "time,gas_percent,gas_kind,temperature_c,battery_v\n"
              "2026-12-15T14:03:07,-0.50,LPG,22.0,3.70\n");
}

TEST(ReadingsHistory, AnUnwritableFileBeepsAndLosesNothing) {
    UtcZone utc;
    TTempDir dir;
    TRecordingOperator op;
    const std::string file = dir.File("vorlane-readings.csv");
    // A directory in the file's place cannot be written, even by root.
    std::filesystem::create_directory(file);
    TReadingsHistory h(file, op);
    h.AddReply(kValues.data(), 11, kWhen);
    h.AddReply(kLpg.data(), 11, kWhen + 11);
    EXPECT_EQ(op.beeps, 2);  // one per reading, like the log's lines
    EXPECT_EQ(h.Size(), 2u);
    EXPECT_EQ(h.Unwritten(), 2u);

    // Once it can be written again, the rows it missed go in first, in their order.
    std::filesystem::remove(file);
    h.AddReply(kValues.data(), 11, kWhen + 22);
    EXPECT_EQ(op.beeps, 2);
    EXPECT_EQ(h.Unwritten(), 0u);
    EXPECT_EQ(ReadFileText(file),
              "time,gas_percent,gas_kind,temperature_c,battery_v\n"
              "2026-12-15T14:03:07,1.25,CH4,-17.5,3.71\n"
              "2026-12-15T14:03:18,-0.50,LPG,22.0,3.70\n"
              "2026-12-15T14:03:29,1.25,CH4,-17.5,3.71\n");
}

// A disk that fills up in the middle of a row: the file keeps only whole rows, every failed
// write beeps, and once there is room again the rows it missed go in once each, in their
// order. The disk is a small tmpfs of the test's own (see OnSmallDisk), filled up when the
// file's last page has room for part of a row only.
TEST(ReadingsHistory, AFullDiskLeavesOnlyWholeRowsAndMissesNone) {
    UtcZone utc;
    TTempDir dir;
    const std::string mnt = dir.Path();
    const TChildResult r = OnSmallDisk(mnt, [&](FILE* report) {
        const auto page = static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
        const std::string file = mnt + "/vorlane-readings.csv";
        TRecordingOperator op;
        TReadingsHistory h(file, op);
        std::time_t when = kWhen;
        h.AddReply(kValues.data(), 11, when++);
        const std::string row = ReadingCsvRow(h.Rows().back()) + "\n";  // all rows this long
        while (page - std::filesystem::file_size(file) % page >= row.size())
            h.AddReply(kValues.data(), 11, when++);
        const std::string before = ReadFileText(file);
        FillDisk(mnt);
        // Without care the disk keeps part of the next row: a bare write shows how much.
        {
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
            const ssize_t n = ::write(fd, row.data(), row.size());
            std::fprintf(report, "bare %zd\n", n);
            if (n > 0 && ::ftruncate(fd, static_cast<off_t>(before.size())) != 0) return 4;
            ::close(fd);
        }
        // Two readings while the disk is full: each write is cut short in the first row.
        h.AddReply(kLpg.data(), 11, when++);
        h.AddReply(kValues.data(), 11, when++);
        std::fprintf(report, "fullBeeps %d\n", op.beeps);
        std::fprintf(report, "fullUnwritten %zu\n", h.Unwritten());
        std::fprintf(report, "fullIntact %d\n", ReadFileText(file) == before ? 1 : 0);
        // Room again: the next reading brings the two missed rows with it.
        ::unlink((mnt + "/filler").c_str());
        h.AddReply(kLpg.data(), 11, when++);
        const std::string after = ReadFileText(file);
        const std::string whole = ReadingsCsv(h.Rows().data(), h.Rows().data() + h.Size());
        std::fprintf(report, "afterBeeps %d\n", op.beeps);
        std::fprintf(report, "afterUnwritten %zu\n", h.Unwritten());
        std::fprintf(report, "afterWhole %d\n", after == whole ? 1 : 0);
        std::fprintf(report, "afterSize %zu of %zu\n", after.size(), whole.size());
        std::fprintf(report, "rowSize %zu\n", row.size());
        return 0;
    });
    if (r.exitCode == 77) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.exitCode, 0) << r.text;
    // The disk takes part of a row: what a plain append would leave behind.
    const int bare = std::stoi(r.values.at("bare"));
    EXPECT_GT(bare, 0) << r.text;
    EXPECT_LT(bare, std::stoi(r.values.at("rowSize"))) << r.text;
    EXPECT_EQ(r.values.at("fullBeeps"), "2");
    EXPECT_EQ(r.values.at("fullUnwritten"), "2");
    EXPECT_EQ(r.values.at("fullIntact"), "1");
    EXPECT_EQ(r.values.at("afterBeeps"), "2");
    EXPECT_EQ(r.values.at("afterUnwritten"), "0");
    // Header, then every reading exactly once, in order, each a whole row.
    EXPECT_EQ(r.values.at("afterWhole"), "1") << r.text;
}

// A missing folder (an installed program's state folder, gone or never made) is made when a
// row is to be written; a folder that cannot be made, or a pipe in the file's place, beeps
// without hanging.
TEST(ReadingsHistory, AMissingFolderIsMadeAndAPipeBeepsWithoutHanging) {
    TTempDir dir;
    TRecordingOperator op;
    TReadingsHistory missing(dir.File("no/such/folder/r.csv"), op);
    missing.AddReply(kValues.data(), 11, kWhen);
    EXPECT_EQ(op.beeps, 0);
    EXPECT_EQ(missing.Size(), 1u);
    EXPECT_EQ(missing.Unwritten(), 0u);
    EXPECT_EQ(Lines(ReadFileText(dir.File("no/such/folder/r.csv"))).size(), 2u);

    dir.Write("file", "");
    TReadingsHistory blocked(dir.File("file/folder/r.csv"), op);  // a file where a folder goes
    blocked.AddReply(kValues.data(), 11, kWhen);
    EXPECT_EQ(op.beeps, 1);
    EXPECT_EQ(blocked.Size(), 1u);
    EXPECT_EQ(blocked.Unwritten(), 1u);

    const std::string fifo = dir.File("pipe.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    TReadingsHistory piped(fifo, op);
    piped.AddReply(kValues.data(), 11, kWhen);  // returns: nobody reads the pipe
    EXPECT_EQ(op.beeps, 2);
    EXPECT_EQ(piped.Size(), 1u);
}

// Not saved (the log is off): the rows stay in memory and reach the listeners; no file, no
// folder, no beep, whatever stands where the file would go.
TEST(ReadingsHistory, NotSavedNoFileNoFolderNoBeep) {
    TTempDir dir;
    TRecordingOperator op;
    dir.Write("file", "");
    for (const std::string& name : {dir.File("state/r.csv"), dir.File("file/r.csv")}) {
        SCOPED_TRACE(name);
        TReadingsHistory h(name, op);
        h.SaveFile = false;
        int heard = 0;
        h.Subscribe([&heard](const TReading&) { ++heard; });
        h.AddReply(kValues.data(), 11, kWhen);
        h.AddReply(kLpg.data(), 11, kWhen + 11);
        EXPECT_EQ(h.Size(), 2u);
        EXPECT_EQ(heard, 2);
        EXPECT_EQ(h.Unwritten(), 0u);
    }
    EXPECT_EQ(op.beeps, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("state")));
}

TEST(ReadingsHistory, ListenersHearEveryRowUntilTheyLeave) {
    TRecordingOperator op;
    TReadingsHistory h("", op);
    std::vector<double> heard;
    int id = 0;
    id = h.Subscribe([&](const TReading& r) {
        heard.push_back(r.battery);
        if (heard.size() == 2) h.Unsubscribe(id);  // leaving from inside the call
    });
    for (int i = 0; i < 3; ++i) h.AddReply(kValues.data(), 11, kWhen + i);
    h.AddReply(kValues.data(), 10, kWhen);
    EXPECT_EQ(heard, (std::vector<double>{3.71, 3.71}));
    EXPECT_EQ(h.Size(), 3u);
    EXPECT_EQ(op.beeps, 0);
}

}  // namespace
