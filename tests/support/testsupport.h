#pragma once
// Small fixtures shared by the tests.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/eventpump.h"

#include "shell/eventlog.h"
#include "shell/operator.h"
#include "shell/settings.h"

// Answers for the operator and records every box and beep. QuestionBox answers from
// `answers` in order, then with `defaultAnswer`.
class TRecordingOperator : public TOperator {
public:
    struct Box {
        std::string kind;  // "Information", "Error", "Question"
        std::string text;
    };
    std::vector<Box> boxes;
    int beeps = 0;
    std::deque<TAnswer> answers;
    TAnswer defaultAnswer = TAnswer::Yes;
    std::function<void(const Box&)> onBox;  // runs while the "box" is up

    TAnswer InfoBox(const std::string& text) override {
        return Record("Information", text, TAnswer::Ok);
    }
    TAnswer ErrorBox(const std::string& text) override {
        return Record("Error", text, TAnswer::Ok);
    }
    TAnswer QuestionBox(const std::string& text) override {
        TAnswer a = defaultAnswer;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        return Record("Question", text, a);
    }
    void Beep() override { ++beeps; }
    std::vector<std::string> Errors() const;

private:
    TAnswer Record(const char* kind, const std::string& text, TAnswer answer) {
        boxes.push_back({kind, text});
        if (onBox) onBox(boxes.back());
        return answer;
    }
};

// The log view as a list of lines, index 0 at the top.
class TMemoryLogView : public TLogView {
public:
    std::deque<std::string> lines;
    int LineCount() const override { return static_cast<int>(lines.size()); }
    void DeleteLastLine() override {
        if (!lines.empty()) lines.pop_back();
    }
    void InsertTop(const std::string& text) override;
};

// The log view, told of every frame sent ("S:" line) so that a test can make the device
// misbehave from a given frame on.
class TSendWatch : public TMemoryLogView {
public:
    std::function<void(int)> onSend;  // the frame's number, from 1
    int sent = 0;
    void InsertTop(const std::string& text) override {
        TMemoryLogView::InsertTop(text);
        if (text.rfind("S: ", 0) == 0 && onSend) onSend(++sent);
    }
};

// A fresh directory under $TMPDIR, removed with its contents at destruction.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return path_; }  // without a trailing '/'
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

std::string ReadFileText(const std::string& path);
// The lines of a text, without their LFs.
std::vector<std::string> Lines(const std::string& text);
bool FileExists(const std::string& path);

// Runs Qt events until pred() is true or timeout passes; returns pred().
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// The same for a link made with the given pump: runs its events instead.
bool WaitUntil(TEventPump& pump, const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A timer of the main thread's event loop: fn runs on the pump's thread at its first event
// pass once `after` has gone by (as a window's timer tick runs during a command's wait).
class TPumpTimer {
public:
    TPumpTimer(TEventPump& pump, std::chrono::milliseconds after, std::function<void()> fn);
    ~TPumpTimer();  // a timer not yet run never runs
    TPumpTimer(const TPumpTimer&) = delete;
    TPumpTimer& operator=(const TPumpTimer&) = delete;

private:
    std::function<void()> fn_;
    std::unique_ptr<TWaker> waker_;
    std::mutex m_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::thread thread_;
};

// Whether text has the given shape: '#' stands for one decimal digit, every other character
// for itself, and the lengths agree. (Cheaper to build than <regex>.)
bool MatchesShape(std::string_view text, std::string_view shape);
// The time stamp that starts every log file line.
inline constexpr std::string_view kStampShape = "##:##:## ##.##.#### ";

// The port settings as the window gives them to its link: read from the settings file at
// every open.
std::function<TPortSettings()> SettingsFileAt(const std::string& iniFileName);
