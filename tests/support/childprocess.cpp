/*
 * Runs part of a test in a forked child and brings its findings back through a pipe as text and an
 * exit code. InChild does the forking and parsing; OnSmallDisk builds on it, giving the child a
 * private tmpfs before the body runs. A child that cannot get its conditions answers through
 * SkipChild, and FillDisk is for use inside such a body.
 */
#include "tests/support/childprocess.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

TChildResult InChild(const std::function<int(FILE* report)>& body) {
    TChildResult result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        FILE* report = ::fdopen(fds[1], "w");
        const int code = report ? body(report) : 3;
        if (report) std::fclose(report);
        ::_exit(code);
    }
    ::close(fds[1]);
    char buf[512];
    ssize_t n;
    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, the same as when no child was started.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(result.text);
    // "skip no mount namespace" becomes values["skip"] = "no mount namespace"; substr drops the
    // space after the key.
    std::string key, value;
    while (lines >> key && std::getline(lines, value)) result.values[key] = value.substr(1);
    return result;
}

int SkipChild(FILE* report, const std::string& why) {
    std::fprintf(report, "skip %s\n", why.c_str());
    return 77;
}

TChildResult OnSmallDisk(const std::string& dir, const std::function<int(FILE* report)>& body,
                         const std::string& size) {
    return InChild([&](FILE* report) {
        if (::unshare(CLONE_NEWNS) != 0)
            return SkipChild(report, std::string("no mount namespace: ") + std::strerror(errno));
        // Without this the tmpfs could spread back to the parent's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return SkipChild(report, std::string("mounts not private: ") + std::strerror(errno));
        const std::string options = "size=" + size;
        if (::mount("vorlane-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return SkipChild(report, std::string("cannot mount a tmpfs: ") + std::strerror(errno));
        return body(report);
    });
}

void FillDisk(const std::string& dir, const std::string& name) {
    const int filler = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (filler < 0) return;
    const std::string chunk(4096, 'f');
    while (::write(filler, chunk.data(), chunk.size()) > 0) {
    }
    // Single bytes use up what a whole chunk no longer fits into.
    while (::write(filler, chunk.data(), 1) > 0) {
    }
    ::close(filler);
}
