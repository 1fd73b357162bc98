/*
 * Stamps a message for the file and passes it unstamped to the view, each output behind its own
 * switch; with no view set, only the file is written.
 */
#include "shell/eventlog.h"

#include <algorithm>
#include <utility>

#include "shell/helpers.h"

namespace {

void Two(std::string& s, int v) {
    s += static_cast<char>('0' + (v / 10) % 10);
    s += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string FormatLogStamp(const std::tm& t) {
    std::string s;
    s.reserve(20);
    Two(s, t.tm_hour);
    s += ':';
    Two(s, t.tm_min);
    s += ':';
    Two(s, t.tm_sec);
    s += ' ';
    Two(s, t.tm_mday);
    s += '.';
    Two(s, t.tm_mon + 1);
    s += '.';
    const int year = t.tm_year + 1900;
    // Two keeps only the last two digits of a value, so 2024 is written as 20, then 24.
    Two(s, year / 100);
    Two(s, year % 100);
    s += ' ';
    return s;
}

std::string TrimRight(const std::string& s) {
    // Compared as unsigned, UTF-8 bytes from 0x80 up are not taken for control characters and cut
    // off.
    std::size_t end = s.size();
    while (end > 0 && static_cast<unsigned char>(s[end - 1]) <= ' ') --end;
    return s.substr(0, end);
}

TEventLog::TEventLog(std::string logFileName, TOperator& op)
    : logFileName_(std::move(logFileName)), op_(op) {}

void TEventLog::AddLogShown(const std::string& message) {
    ShowLog = true;
    AddLog(message);
}

void TEventLog::AddLog(const std::string& message) {
    if (SaveLog) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        AppendToFile(FormatLogStamp(local) + Prefix + message + "\r\n", logFileName_, op_);
    }
    if (ShowLog && view_) {
        // Trimming comes before the insert, so at a cap of 100 a one-line message can leave 101
        // lines.
        const int cap = std::max(LogLines, 0);
        while (view_->LineCount() > cap) view_->DeleteLastLine();
        view_->InsertTop(TrimRight(message));
    }
}
