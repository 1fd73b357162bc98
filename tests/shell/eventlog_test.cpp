/*
 * Checks the two ways a message leaves the event log: appended to a file with a time stamp and CR
 * LF, and shown in a view with the newest line on top. The fixture joins a log to a temporary
 * folder, a recording operator and an in-memory view, and the tests then read back both ends.
 * Switching off or losing one output must leave the other working.
 */
#include <gtest/gtest.h>

#include "shell/eventlog.h"
#include "tests/support/testsupport.h"

namespace {

// The log is declared last because its initializer uses the folder and the operator; it is also
// destroyed first, while everything it refers to still exists.
class EventLogTest : public ::testing::Test {
protected:
    TTempDir dir;
    TRecordingOperator op;
    TMemoryLogView view;
    TEventLog log{dir.File("vorlane.log"), op};
    void SetUp() override { log.SetView(&view); }
    std::string File() { return ReadFileText(dir.File("vorlane.log")); }
};

TEST(LogStamp, Format) {
    std::tm t{};
    t.tm_hour = 14;
    // std::tm counts months from 0 and years from 1900, so 5 and 124 print as 06 and 2024.
    t.tm_min = 3;
    t.tm_sec = 7;
    t.tm_mday = 21;
    t.tm_mon = 5;
    t.tm_year = 124;
    EXPECT_EQ(FormatLogStamp(t), "14:03:07 21.06.2024 ");
    t = {};
    t.tm_mday = 1;
    t.tm_year = 100;
    EXPECT_EQ(FormatLogStamp(t), "00:00:00 01.01.2000 ");
}

TEST(LogStamp, TrimRight) {
    EXPECT_EQ(TrimRight("R: 0D 0A "), "R: 0D 0A");
    // Control characters such as \x01 go too, not only white space.
    EXPECT_EQ(TrimRight("a\r\n\t \x01"), "a");
    EXPECT_EQ(TrimRight("  "), "");
    EXPECT_EQ(TrimRight(" a b"), " a b");
}

TEST_F(EventLogTest, FileLineHasStampMessageAndCrLf) {
    log.AddLog("S: 10B");
    log.AddLog("R: 0D 0A ");
    // The time of writing varies, so the stamps are matched by shape. The file keeps the message's
    // trailing space.
    const std::string line =
        std::string(kStampShape) + "S: 10B\r\n" + std::string(kStampShape) + "R: 0D 0A \r\n";
    EXPECT_TRUE(MatchesShape(File(), line)) << File();
    // The view shows the newest first, without the trailing space.
    EXPECT_EQ(view.lines, (std::deque<std::string>{"R: 0D 0A", "S: 10B"}));
}

TEST_F(EventLogTest, ViewIsTrimmedToLogLinesPlusTheNewest) {
    log.LogLines = 100;
    for (int i = 1; i <= 102; ++i) {
        log.AddLog("line " + std::to_string(i));
        EXPECT_LE(view.LineCount(), 101);
    }
    EXPECT_EQ(view.LineCount(), 101);
    EXPECT_EQ(view.lines.front(), "line 102");
    EXPECT_EQ(view.lines.back(), "line 2");
}

TEST_F(EventLogTest, ZeroOrNegativeLogLinesShowOnlyTheNewest) {
    // Both rounds share one view, so the second also has to clear the "b" left by the first.
    for (int cap : {0, -5}) {
        log.LogLines = cap;
        log.AddLog("a");
        log.AddLog("b");
        EXPECT_EQ(view.lines, std::deque<std::string>{"b"}) << cap;
    }
}

TEST_F(EventLogTest, ShowLogFalseLeavesTheViewButWritesTheFile) {
    log.AddLog("first");
    log.ShowLog = false;
    log.AddLog("quiet");
    EXPECT_EQ(view.lines, std::deque<std::string>{"first"});
    EXPECT_NE(File().find("quiet\r\n"), std::string::npos);
}

TEST_F(EventLogTest, SaveLogFalseCreatesNoFile) {
    log.SaveLog = false;
    log.AddLog("only in the view");
    EXPECT_FALSE(FileExists(dir.File("vorlane.log")));
    EXPECT_EQ(view.lines, std::deque<std::string>{"only in the view"});
}

TEST_F(EventLogTest, MultiLineMessage) {
    log.AddLog("older");
    log.AddLog("Batt: 1\r\nGas : 2\r\nTemp: 3");
    // A message's own lines keep their order, and the whole block goes above the older ones.
    EXPECT_EQ(view.lines, (std::deque<std::string>{"Batt: 1", "Gas : 2", "Temp: 3", "older"}));
    // Only the first line of the message carries a time stamp in the file.
    const std::string f = File();
    // The leading space is the end of the stamp; the later lines follow their CR LF directly.
    EXPECT_NE(f.find(" Batt: 1\r\nGas : 2\r\nTemp: 3\r\n"), std::string::npos);
}

TEST_F(EventLogTest, NoViewStillWritesTheFile) {
    log.SetView(nullptr);
    log.AddLog("x");
    EXPECT_NE(File().find("x\r\n"), std::string::npos);
}

TEST_F(EventLogTest, UnwritableLogOnlyLosesTheFileLine) {
    TEventLog bad(dir.File("missing/dir/v.log"), op);
    bad.SetView(&view);
    bad.AddLog("still shown");
    EXPECT_EQ(view.lines.front(), "still shown");
    // A missing folder counts as no log at all, so it stays silent.
    EXPECT_EQ(op.beeps, 0);
}

}  // namespace
