// Adding log lines with the log file on, to a view that already holds LogLines lines: lines
// per second at LogLines 100 and 100,000. Adding a line must cost the same whatever the cap.
#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/logview.h"
#include "bench/benchsupport.h"
#include "shell/eventlog.h"

namespace {

// Each call builds its own view and log, so no lines carry over between runs; filling the view
// stays outside the timed span.
double LinesPerSecond(int logLines, int lines, const std::string& dir) {
    TQuietOperator op;
    QPlainTextEdit edit;
    edit.resize(424, 160);
    edit.show();
    TPlainTextLogView view(&edit);
    const std::string file = dir + "/bench.log";
    // Both sizes and all rounds share this file name, so the previous run's log goes first; a
    // missing file is no error here.
    std::filesystem::remove(file);
    TEventLog log(file, op);
    log.SetView(&view);
    log.LogLines = logLines;

    // Fill the view to its cap in one insertion.
    std::string fill;
    for (int i = 0; i < logLines; ++i) {
        // The break goes between lines only, so logLines lines get logLines - 1 breaks.
        if (i) fill += "\r\n";
        fill += "R: 03 71 01 25 11 05 00 08 08 0D 0A " + std::to_string(i);
    }
    view.InsertTop(fill);
    QApplication::processEvents();

    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) {
        log.AddLog("R: 03 71 01 25 11 05 00 08 08 0D 0A ");
        if (i % 100 == 0) QApplication::processEvents();  // let it paint, as the program would
    }
    // Painting still pending belongs to the cost, so it is handled before the clock is read.
    QApplication::processEvents();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // At LogLines 100 the view must end with 101 lines; any other count ends the program, as the
    // rate would describe a view of another size.
    if (view.LineCount() != logLines + 1) {
        std::fprintf(stderr, "view holds %d lines, expected %d\n", view.LineCount(), logLines + 1);
        std::exit(1);
    }
    if (op.beeps) std::fprintf(stderr, "log file errors: %d\n", op.beeps);
    return lines / s;
}

// Sorts its own copy. An even count gives the upper middle value: of 4 values, the third smallest.
// The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int lines = 20000;
    // At least one round, which Median needs; text that is not a number becomes 0, then 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vorlane-bench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);

    std::vector<double> small, large;
    // The sizes take turns, so a slow spell of the machine tends to touch both.
    for (int r = 0; r < rounds; ++r) {
        small.push_back(LinesPerSecond(100, lines, dir));
        large.push_back(LinesPerSecond(100000, lines, dir));
    }
    std::filesystem::remove_all(dir);
    const double a = Median(small), b = Median(large);
    std::printf("log: %d lines added, log file on, median of %d rounds\n", lines, rounds);
    std::printf("  LogLines 100:     %8.0f lines/s\n", a);
    std::printf("  LogLines 100000:  %8.0f lines/s\n", b);
    // Above 1 the large cap is slower: 20000 against 10000 lines/s gives 2.00.
    std::printf("  ratio 100/100000: %8.2f (target <= 2.00; target >= 8000 lines/s each)\n", a / b);
    return 0;
}
