#pragma once
// The event log: every line goes with a time stamp to the log file and, without it, to the
// top of the log view (newest first), which is trimmed from the bottom to LogLines lines.
// Main thread only; the reader thread reaches it through its hand-over.
#include <ctime>
#include <string>

class TOperator;

// The view the log writes into (the main window's memo, app/logview.h).
class TLogView {
public:
    virtual ~TLogView() = default;
    virtual int LineCount() const = 0;
    virtual void DeleteLastLine() = 0;
    // text may hold "\r\n" pairs: it becomes several lines, in their own order, at the top.
    virtual void InsertTop(const std::string& text) = 0;
};

// "hh:nn:ss dd.mm.yyyy " for a local time.
std::string FormatLogStamp(const std::tm& local);
// The message without trailing spaces and control characters (what the view shows).
std::string TrimRight(const std::string& s);

class TEventLog {
public:
    TEventLog(std::string logFileName, TOperator& op);

    void SetView(TLogView* view) { view_ = view; }  // nullptr: no view
    TLogView* View() const { return view_; }
    const std::string& LogFileName() const { return logFileName_; }

    bool SaveLog = true;  // write lines to the log file
    int LogLines = 100;   // view cap; a negative value counts as 0
    bool ShowLog = true;  // show lines in the view
    // Put before each line of the file, after its time stamp (several ports logging into one
    // file name their own lines: "/dev/ttyUSB0: "); empty: nothing.
    std::string Prefix;

    void AddLog(const std::string& message);
    // A refusal the operator must see: shows the view again (ShowLog stays on until whoever
    // cleared it restores it), then logs the message.
    void AddLogShown(const std::string& message);

private:
    std::string logFileName_;
    TOperator& op_;
    TLogView* view_ = nullptr;
};
