#pragma once
// vorlane-cli run as a process, its standard output and error on pipes. Several can run at
// once: start them all, then wait for each.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace clitest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class CliProcess {
public:
    // program: the executable (or a link to it); args without argv[0].
    CliProcess(const std::string& program, const std::vector<std::string>& args) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~CliProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    // Stops reading standard output, as `| head` does once it has its lines: the program's
    // next write there finds no reader.
    void CloseOut() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    // Reads what is there until pred(Out()) holds or the timeout passes; pred's result.
    template <class Pred>
    bool WaitOutput(Pred pred, milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!pred(outText_)) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !Pump(static_cast<int>(left))) return pred(outText_);
        }
        return true;
    }

    // Waits for the exit: the exit status, or -1 on time-out or death by a signal.
    int Wait(milliseconds timeout = milliseconds(20000)) {
        if (pid_ <= 0) return code_;
        const auto deadline = Clock::now() + timeout;
        while (out_ >= 0 || err_ >= 0) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return -1;
            Pump(static_cast<int>(left));
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }
    const std::string& Out() const { return outText_; }
    const std::string& Err() const { return errText_; }

private:
    // One poll over both pipes; false once both have ended.
    bool Pump(int timeoutMs) {
        pollfd p[2];
        int n = 0;
        int* fds[2] = {nullptr, nullptr};
        std::string* texts[2] = {nullptr, nullptr};
        if (out_ >= 0) {
            p[n] = {out_, POLLIN, 0};
            fds[n] = &out_;
            texts[n++] = &outText_;
        }
        if (err_ >= 0) {
            p[n] = {err_, POLLIN, 0};
            fds[n] = &err_;
            texts[n++] = &errText_;
        }
        if (n == 0) return false;
        if (::poll(p, static_cast<nfds_t>(n), timeoutMs) <= 0) return true;
        for (int i = 0; i < n; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t k = ::read(*fds[i], buf, sizeof buf);
            if (k > 0) {
                texts[i]->append(buf, static_cast<std::size_t>(k));
            } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int code_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
};

}  // namespace clitest
