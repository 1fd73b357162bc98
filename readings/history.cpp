#include "readings/history.h"

#include "shell/helpers.h"
#include "shell/operator.h"
#include "shell/placement.h"
#include "shell/sysfile.h"

namespace {

// Each row with its LF.
void AppendRows(std::string& text, const TReading* first, const TReading* last) {
    for (const TReading* r = first; r != last; ++r) {
        text += ReadingCsvRow(*r);
        text += '\n';
    }
}

}  // namespace

std::string ReadingsFileNameOf(const std::string& logFileName) {
    static const std::string kLog = ".log";
    std::string base = logFileName;
    if (base.size() > kLog.size() &&
        base.compare(base.size() - kLog.size(), kLog.size(), kLog) == 0)
        base.resize(base.size() - kLog.size());
    return base + "-readings.csv";
}

TReadingsHistory::TReadingsHistory(std::string fileName, TOperator& op)
    : fileName_(std::move(fileName)), op_(op) {}

bool TReadingsHistory::AddReply(const std::uint8_t* rx, int count, std::time_t when) {
    TReading r;
    if (!ReadingFromReply(rx, count, when, r)) return false;
    Add(r);
    return true;
}

void TReadingsHistory::Add(const TReading& r) {
    rows_.push_back(r);
    if (fileName_.empty() || !SaveFile)
        written_ = rows_.size();
    else
        WritePending();
    // A listener may unsubscribe itself (a chart window closing): walk a copy.
    const auto listeners = listeners_;
    for (const auto& l : listeners) l.second(r);
}

int TReadingsHistory::Subscribe(TListener listener) {
    listeners_.emplace_back(nextId_, std::move(listener));
    return nextId_++;
}

void TReadingsHistory::Unsubscribe(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void TReadingsHistory::WritePending() {
    // The folder the log and the readings go into (an installed program's state folder)
    // is made when a row is to be written there, not only at start-up. One that cannot be
    // made (a file in its place) fails the open below, which beeps.
    std::string ignored;
    MakeFolders(FolderOf(fileName_), ignored);
    // A pipe in the file's place with nobody reading fails the open instead of holding a
    // measurement up. Only a regular file is written.
    int fd = OpenToAppend(fileName_, TCreate::Yes);
    if (fd < 0) {
        op_.Beep();
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        op_.Beep();
        return;
    }
    std::string text;
    if (st.st_size == 0) text = ReadingsCsvHeader() + "\n";
    AppendRows(text, rows_.data() + written_, rows_.data() + rows_.size());
    // Whole rows only: a write the disk cuts short is taken back off the file, and the rows
    // stay pending, to go in once each with the next write that succeeds.
    bool ok = AppendWhole(fd, text);
    if (::close(fd) != 0) ok = false;
    if (ok)
        written_ = rows_.size();
    else
        op_.Beep();
}

std::string ReadingsCsv(const TReading* first, const TReading* last) {
    std::string text = ReadingsCsvHeader() + "\n";
    AppendRows(text, first, last);
    return text;
}
