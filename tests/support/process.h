#pragma once
// A program run as a process for a test, its standard output and error on pipes. Several
// can run at once: start them all, then wait for each. The destructor kills what still runs.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class TProcess {
public:
    // program: the executable (or a link to it); args without argv[0].
    TProcess(const std::string& program, const std::vector<std::string>& args);
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int sig);
    // Stops reading standard output, as `| head` does once it has its lines: the program's
    // next write there finds no reader.
    void CloseOut();

    // Reads what comes until pred(Out()) holds or the timeout passes; pred's result.
    bool WaitOutput(const std::function<bool(const std::string&)>& pred,
                    std::chrono::milliseconds timeout);
    // The next line of standard output, without its newline, taken off Out(); empty on
    // time-out or when the output ended.
    std::string ReadLine(std::chrono::milliseconds timeout);
    // Waits for the exit, reading all output: the exit status, or -1 on time-out or death by
    // a signal.
    int Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

    const std::string& Out() const { return outText_; }
    const std::string& Err() const { return errText_; }

private:
    bool Pump(int timeoutMs);  // one poll over both pipes; false once both have ended

    pid_t pid_ = -1;
    int code_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
};
