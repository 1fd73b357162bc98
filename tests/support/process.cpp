/*
 * Starts a program with its standard output and error on pipes and gathers both texts while the
 * caller waits. WaitOutput, ReadLine and Wait each loop over Pump against a deadline, and Pump
 * appends whatever has arrived on either pipe, so output on one cannot fill up unread while the
 * caller looks at the other. A descriptor of -1 marks a pipe that is closed, and a pid_ of -1 a
 * process that never started or has been reaped.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Milliseconds left until deadline, rounded up; 0 once it has passed.
int MsLeft(Clock::time_point deadline) {
    // Rounded up, 0.4 ms left gives 1 rather than 0, which the callers take for a time-out.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TProcess::TProcess(const std::string& program, const std::vector<std::string>& args) {
    int out[2], err[2];
    // Close-on-exec keeps these ends out of other children running at the same time; one holding a
    // write end would delay the end of output here. The dup2 copies on 1 and 2 stay open in the
    // child.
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
    // The pointers lead into the strings of `all`, so that vector must be complete before this
    // loop and outlive the spawn.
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

TProcess::~TProcess() {
    // Wait sets pid_ to -1 once it has reaped the child, so no signal goes to a process number the
    // system may have reused.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void TProcess::Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

void TProcess::CloseOut() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

bool TProcess::WaitOutput(const std::function<bool(const std::string&)>& pred,
                          milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!pred(outText_)) {
        const int left = MsLeft(deadline);
        if (left == 0 || !Pump(left)) return pred(outText_);
    }
    return true;
}

std::string TProcess::ReadLine(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto nl = outText_.find('\n');
        if (nl != std::string::npos) {
            std::string line = outText_.substr(0, nl);
            outText_.erase(0, nl + 1);
            return line;
        }
        const int left = MsLeft(deadline);
        if (left == 0 || !Pump(left)) return {};
    }
}

int TProcess::Wait(milliseconds timeout) {
    if (pid_ <= 0) return code_;
    const auto deadline = Clock::now() + timeout;
    // Both pipes are drained to their end before waitpid, as a child blocked on a full pipe would
    // never exit. On time-out pid_ is kept, so Wait can be called again.
    while (out_ >= 0 || err_ >= 0) {
        const int left = MsLeft(deadline);
        if (left == 0) return -1;
        Pump(left);
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code_;
}

bool TProcess::Pump(int timeoutMs) {
    pollfd p[2];
    int n = 0;
    // Slots are filled without gaps: with out_ closed, standard error takes slot 0. The pointers
    // lead back to the right descriptor and text.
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
    // A time-out or an interrupted poll also counts as true; the callers check their own deadline.
    if (::poll(p, static_cast<nfds_t>(n), timeoutMs) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        // A hang-up can come without POLLIN; the read then returns 0, and the pipe is closed
        // below.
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
