#include "tests/ui/uitest.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

namespace uitest {

Rig::Rig(const std::string& settings, bool startSim) {
    if (startSim) {
        EXPECT_TRUE(sim.Start(Link())) << sim.Error();
    }
    dir.Write("vorlane.ini", "[init]\nport=" + Link() + "\n" + settings);
    w = std::make_unique<TForm1>(Names(), op);
}

Rig::~Rig() {
    w.reset();  // the window (and its link) goes before the device
    sim.Stop();
}

std::vector<std::string> Rig::View() const {
    std::vector<std::string> out;
    if (w->m->document()->isEmpty()) return out;
    const QStringList lines = w->m->toPlainText().split(QLatin1Char('\n'));
    for (const QString& l : lines) out.push_back(l.toStdString());
    return out;
}

std::vector<std::string> Rig::FileLines() const {
    static const std::regex stamp(R"(^\d\d:\d\d:\d\d \d\d\.\d\d\.\d{4} )");
    std::vector<std::string> out;
    const std::string text = ReadFileText(LogFile());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (std::regex_search(line, stamp)) line = line.substr(20);
        out.push_back(line);
        start = end + 2;
    }
    return out;
}

std::vector<std::string> Rig::NewFileLines() {
    auto all = FileLines();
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
    return (i == 0 ? w->sbPanel0 : w->sbPanel1)->text().toStdString();
}

Bytes Frame(const Bytes& start) {
    Bytes f = start;
    f.resize(10, 0);
    return f;
}

bool IsHexRxLine(const std::string& line) {
    static const std::regex hex(R"(^R: ([0-9A-F]{2} )*[0-9A-F]{2} ?$)");
    return std::regex_match(line, hex);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace uitest
