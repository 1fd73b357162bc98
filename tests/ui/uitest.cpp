/*
 * Drives a main window against a simulated device and turns what it shows and logs into plain
 * strings that tests can compare. The simulator and the settings file come before the window, and
 * teardown runs the other way. The log is read afresh from disk on each call, with a count of
 * lines already handed out kept between calls. The free functions fire slots by name and pick
 * captions and hex lines apart.
 */
#include "tests/ui/uitest.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <algorithm>

namespace uitest {

Rig::Rig(const std::string& settings, bool startSim) {
    if (startSim) {
        EXPECT_TRUE(sim.Start(Link())) << sim.Error();
    }
    dir.Write("vorlane.ini", "[init]\nport=" + Link() + "\n" + settings);
    NewWindow();
}

void Rig::NewWindow() {
    // Without this reset, make_unique would build the new window while the old one still existed,
    // both on the same files.
    w.reset();
    w = std::make_unique<TMainWindow>(Names(), op);
    w->Link().Timings = ShortTimings();
}

void Invoke(TMainWindow& w, const char* slot) {
    // A direct connection finishes the slot before returning; an unknown slot name gives false and
    // fails the test.
    EXPECT_TRUE(QMetaObject::invokeMethod(&w, slot, Qt::DirectConnection)) << slot;
}

TLinkTimings ShortTimings() {
    TLinkTimings t;
    t.replyPoll = std::chrono::milliseconds(10);
    t.readerStopPauseMs = 50;
    t.openSettle = std::chrono::milliseconds(10);
    return t;
}

Rig::~Rig() {
    w.reset();  // the window (and its link) goes before the device
    sim.Stop();
}

std::vector<std::string> Rig::View() const {
    std::vector<std::string> out;
    // Splitting an empty text yields one empty string, so an empty view would otherwise count as
    // one line.
    if (w->findChild<QPlainTextEdit*>("m")->document()->isEmpty()) return out;
    const QStringList lines =
        w->findChild<QPlainTextEdit*>("m")->toPlainText().split(QLatin1Char('\n'));
    for (const QString& l : lines) out.push_back(l.toStdString());
    return out;
}

std::vector<std::string> Rig::FileLines() const {
    std::vector<std::string> out;
    const std::string text = ReadFileText(LogFile());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        // An unfinished last line still counts; start then passes the end and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.size() >= kStampShape.size() &&
            MatchesShape(std::string_view(line).substr(0, kStampShape.size()), kStampShape))
            line = line.substr(kStampShape.size());
        out.push_back(line);
        start = end + 2;
    }
    return out;
}

std::vector<std::string> Rig::NewFileLines() {
    auto all = FileLines();
    // The clamp keeps the iterator in range if the file has become shorter since the last call;
    // the result is then empty.
    std::vector<std::string> out(all.begin() + static_cast<long>(std::min(fileSeen_, all.size())),
                                 all.end());
    fileSeen_ = all.size();
    return out;
}

std::string Rig::Label(const char* name) const {
    auto* l = w->findChild<QLabel*>(QLatin1String(name));
    return l ? l->text().toStdString() : std::string("<no label>");
}

std::string Rig::Panel(int i) const {
    return (i == 0 ? w->findChild<QLabel*>("sb1Panel0") : w->findChild<QLabel*>("sb1Panel1"))
        ->text()
        .toStdString();
}

Bytes Frame(const Bytes& start) {
    Bytes f = start;
    f.resize(10, 0);
    return f;
}

// "R: " then pairs of upper-case hex digits each followed by a space, the last space optional.
std::string Shown(const QAction* a) {
    const std::string text = a->text().toStdString();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the marker and keeps what follows: "A && &B" becomes "A & B". A lone "&" at the
        // end stays.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

char Mnemonic(const QAction* a) {
    const std::string text = a->text().toStdString();
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] != '&') return text[i + 1];
        // Steps over the second "&" of a pair, or "&&B" would wrongly give 'B'.
        ++i;
    }
    return 0;
}

bool IsHexRxLine(const std::string& line) {
    const std::string_view start = "R: ";
    if (line.compare(0, start.size(), start) != 0) return false;
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    std::size_t i = start.size();
    std::size_t pairs = 0;
    while (i + 2 <= line.size() && hex(line[i]) && hex(line[i + 1])) {
        ++pairs;
        i += 2;
        if (i == line.size()) break;
        if (line[i] != ' ') return false;
        ++i;
    }
    // "R: 03 71 " passes with two pairs; "R: 03 7" stops at the odd digit, short of the end, and
    // fails.
    return pairs > 0 && i == line.size();
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace uitest
