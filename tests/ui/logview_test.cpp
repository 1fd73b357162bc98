// The log view over a QPlainTextEdit, alone and behind the event log.
#include <gtest/gtest.h>

#include <algorithm>

#include <QPlainTextEdit>
#include <QTextDocument>
#include <chrono>

#include "app/logview.h"
#include "tests/support/testsupport.h"

namespace {

std::vector<std::string> Lines(const QPlainTextEdit& e, const TPlainTextLogView& v) {
    std::vector<std::string> out;
    if (v.LineCount() == 0) return out;
    for (const QString& l : e.toPlainText().split(QLatin1Char('\n')))
        out.push_back(l.toStdString());
    return out;
}

TEST(PlainTextLogView, CountsInsertsAndDeletesLines) {
    QPlainTextEdit e;
    TPlainTextLogView v(&e);
    EXPECT_EQ(v.LineCount(), 0);
    EXPECT_FALSE(e.document()->isUndoRedoEnabled());

    v.InsertTop("");  // one empty line is a line
    EXPECT_EQ(v.LineCount(), 1);
    v.DeleteLastLine();
    EXPECT_EQ(v.LineCount(), 0);
    v.DeleteLastLine();  // nothing left: harmless
    EXPECT_EQ(v.LineCount(), 0);

    v.InsertTop("one");
    v.InsertTop("two\r\nthree");
    v.InsertTop("four");
    EXPECT_EQ(Lines(e, v), (std::vector<std::string>{"four", "two", "three", "one"}));
    EXPECT_EQ(v.LineCount(), 4);
    v.DeleteLastLine();
    EXPECT_EQ(Lines(e, v), (std::vector<std::string>{"four", "two", "three"}));
    v.DeleteLastLine();
    v.DeleteLastLine();
    EXPECT_EQ(Lines(e, v), (std::vector<std::string>{"four"}));
    v.DeleteLastLine();
    EXPECT_EQ(v.LineCount(), 0);
    EXPECT_TRUE(e.toPlainText().isEmpty());

    v.InsertTop("a\r\n\r\nb");  // an empty line in the middle stays
    EXPECT_EQ(Lines(e, v), (std::vector<std::string>{"a", "", "b"}));
    v.Clear();
    EXPECT_EQ(v.LineCount(), 0);
    v.InsertTop("\u00B0C");
    EXPECT_EQ(Lines(e, v), (std::vector<std::string>{"\u00B0C"}));
}

TEST(PlainTextLogView, VeryLongLinesAreCutInTheViewOnly) {
    TTempDir dir;
    TRecordingOperator op;
    QPlainTextEdit e;
    TPlainTextLogView v(&e);
    TEventLog log(dir.File("x.log"), op);
    log.SetView(&v);
    std::string chunk = "R: ";
    for (int i = 0; i < 10000; ++i) chunk += "5A ";
    log.AddLog("short\r\n" + chunk);
    const auto lines = Lines(e, v);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "short");
    EXPECT_EQ(lines[1], chunk.substr(0, 1024) + " ...");
    // The file has every character.
    EXPECT_NE(ReadFileText(dir.File("x.log")).find(chunk + "\r\n"), std::string::npos);
    v.InsertTop(std::string(1024, 'x'));  // at the limit: whole
    EXPECT_EQ(Lines(e, v)[0], std::string(1024, 'x'));
}

TEST(PlainTextLogView, BehindTheEventLogKeepsTheCap) {
    TTempDir dir;
    TRecordingOperator op;
    QPlainTextEdit e;
    TPlainTextLogView v(&e);
    TEventLog log(dir.File("x.log"), op);
    log.SetView(&v);

    log.LogLines = 0;  // always exactly the newest line
    log.AddLog("first");
    log.AddLog("R: 0D 0A ");
    EXPECT_EQ(Lines(e, v), (std::vector<std::string>{"R: 0D 0A"}));

    v.Clear();
    log.LogLines = 100;
    for (int i = 1; i <= 101; ++i) log.AddLog("line " + std::to_string(i));
    EXPECT_EQ(v.LineCount(), 101);
    log.AddLog("line 102");  // removes the oldest first
    EXPECT_EQ(v.LineCount(), 101);
    auto lines = Lines(e, v);
    EXPECT_EQ(lines.front(), "line 102");
    EXPECT_EQ(lines.back(), "line 2");

    log.AddLog("Batt: 1\r\nGas : 2\r\nTemp: 3");  // a three-line message over the cap
    lines = Lines(e, v);
    EXPECT_EQ(lines.size(), 103u);
    EXPECT_EQ(lines[0], "Batt: 1");
    EXPECT_EQ(lines[2], "Temp: 3");
    EXPECT_EQ(lines[3], "line 102");
}

// Adding a line must not get slower with a larger cap (a guard against per-line work over
// the whole document; the benchmark has the exact figures).
TEST(PlainTextLogView, AddingLinesDoesNotDependOnTheCap) {
    auto seconds = [](int cap) {
        TTempDir dir;
        TRecordingOperator op;
        QPlainTextEdit e;
        e.resize(424, 160);
        e.show();
        TPlainTextLogView v(&e);
        TEventLog log(dir.File("x.log"), op);
        log.SaveLog = false;
        log.SetView(&v);
        log.LogLines = cap;
        // Full to the cap already, so every line added also trims one.
        std::string fill;
        for (int i = 0; i < cap; ++i) fill += (i ? "\r\n" : "") + std::to_string(i);
        v.InsertTop(fill);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 5000; ++i) log.AddLog("R: 03 71 01 25 11 05 00 08 08 0D 0A ");
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(v.LineCount(), cap + 1);
        return s;
    };
    // The best of three runs each: the machine is shared, and a trim that walked the whole
    // view would cost far more than any noise (the benchmark prints the real figures).
    const double small = std::min({seconds(100), seconds(100), seconds(100)});
    const double large = std::min({seconds(100000), seconds(100000), seconds(100000)});
    EXPECT_LT(small, 30.0);
    EXPECT_LT(large, 30.0);
    EXPECT_LT(large, 4 * small + 0.2)
        << "cap 100: " << small << " s, cap 100000: " << large << " s";
}

}  // namespace
