/*
 * Implements the shared test fixtures: recorded operator boxes, an in-memory log, temporary
 * folders, text helpers and waiting. Both WaitUntil forms poll a condition on the calling thread
 * and run events between checks, one through Qt and one through a given pump. TPumpTimer adds a
 * delayed callback to such a pump: its own thread only measures the delay and wakes the pump,
 * which then runs the callback.
 */
#include "tests/support/testsupport.h"

#ifndef _WIN32
#include <QCoreApplication>  // Qt is not built for Windows (yet): the Windows tests run without it
#endif
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

std::vector<std::string> TRecordingOperator::Errors() const {
    std::vector<std::string> out;
    for (const auto& b : boxes)
        if (b.kind == "Error") out.push_back(b.text);
    return out;
}

// Splits at CR LF and inserts the parts as one block, so their order is kept: "a\r\nb" puts "a" at
// index 0 and "b" at 1. A text without CR LF goes in as one line.
void TMemoryLogView::InsertTop(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find("\r\n", start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 2;
    }
    lines.insert(lines.begin(), parts.begin(), parts.end());
}

TTempDir::TTempDir() {
#ifdef _WIN32
    // A fresh name in the user's temporary folder; create_directory fails on one taken.
    const auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    // A name already taken leaves path_ empty, and the loop draws another, up to 100 times.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto dir = base / ("vorlane-test-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec)) path_ = dir.generic_string();
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder could be made");
#else
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorlane-test-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
#endif
}

TTempDir::~TTempDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TTempDir::Write(const std::string& name, const std::string& content) const {
    std::ofstream f(File(name), std::ios::binary);
    f << content;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // The condition gets one last check after the deadline, since it may have come true during
        // the last events or sleep.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
#ifndef _WIN32
        // Without a Qt application the loop only sleeps, so the condition must then come true by
        // itself or through another thread.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool WaitUntil(TEventPump& pump, const std::function<bool()>& pred,
               std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        pump.ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TPumpTimer::TPumpTimer(TEventPump& pump, std::chrono::milliseconds after, std::function<void()> fn)
    : fn_(std::move(fn)) {
    // The waker must exist before the thread starts, because the thread uses it.
    waker_ = pump.MakeWaker([this] {
        // fn_ is emptied before it is called, so a further wake finds nothing to run.
        if (fn_) std::exchange(fn_, nullptr)();
    });
    thread_ = std::thread([this, after] {
        std::unique_lock lock(m_);
        // wait_for returns the predicate's value: false means the delay passed without a cancel,
        // and only then is the pump woken.
        if (!cv_.wait_for(lock, after, [this] { return cancelled_; })) waker_->Wake();
    });
}

TPumpTimer::~TPumpTimer() {
    {
        // Setting the flag under the mutex means the thread sees it either before it starts
        // waiting or when notified. The join then ends its use of the members before they are
        // destroyed.
        std::lock_guard lock(m_);
        cancelled_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

// The shape "##:#" accepts "12:3" but neither "1a:3" nor "12:34", whose length differs.
bool MatchesShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = shape[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

// A final LF adds no empty line, while empty lines inside are kept: "a\n\nb\n" gives "a", "" and
// "b", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The file name is captured by copy and the file read at each call, so a test can change the
// settings between two opens.
std::function<TPortSettings()> SettingsFileAt(const std::string& iniFileName) {
    return [iniFileName] { return ReadPortSettings(iniFileName); };
}
