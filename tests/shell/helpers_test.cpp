#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "shell/helpers.h"
#include "tests/support/testsupport.h"

namespace {

TEST(AppendToFile, CreatesThenAppendsUnchanged) {
    TTempDir dir;
    TRecordingOperator op;
    const std::string f = dir.File("a.log");
    AppendToFile("one\r\n", f, op);
    AppendToFile("two", f, op);
    AppendToFile("", f, op);
    EXPECT_EQ(ReadFileText(f), "one\r\ntwo");
    EXPECT_EQ(op.beeps, 0);
}

TEST(AppendToFile, MissingDirectoryWritesNothingAndDoesNotBeep) {
    TTempDir dir;
    TRecordingOperator op;
    const std::string f = dir.File("no/such/dir/a.log");
    AppendToFile("text", f, op);
    EXPECT_FALSE(FileExists(f));
    EXPECT_EQ(op.beeps, 0);
}

TEST(AppendToFile, FullDeviceBeeps) {
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TRecordingOperator op;
    AppendToFile("text", "/dev/full", op);
    EXPECT_GE(op.beeps, 1);
}

// A log "file" that is a pipe nobody reads must not stop the program at the next line.
TEST(AppendToFile, APipeWithoutReaderDoesNotBlock) {
    TTempDir dir;
    const std::string f = dir.File("fifo.log");
    ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
    TRecordingOperator op;
    auto done = std::async(std::launch::async, [&] { AppendToFile("text\r\n", f, op); });
    const bool returned = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!returned) {
        // Let the stuck writer go, so that the test ends.
        const int fd = ::open(f.c_str(), O_RDONLY | O_NONBLOCK);
        done.wait();
        if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(returned);
}

// Runs body in a child process and collects what it reports as "key value" lines. Exit code
// 77 means the child could not set up its conditions: the first report line says why.
struct ChildResult {
    int exitCode = -1;
    std::map<std::string, std::string> values;
    std::string text;
};

ChildResult InChild(const std::function<int(FILE* report)>& body) {
    ChildResult result;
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
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(result.text);
    std::string key, value;
    while (lines >> key && std::getline(lines, value)) result.values[key] = value.substr(1);
    return result;
}

int Skip(FILE* report, const std::string& why) {
    std::fprintf(report, "skip %s\n", why.c_str());
    return 77;
}

// On a disk that fills up a line goes in whole or not at all, and a full disk beeps. The
// disk is a small tmpfs of the test's own, mounted in a mount namespace of a child process
// (so it can never be left behind), with the log's last page almost full: the next line is
// a write the disk cuts short.
TEST(AppendToFile, FullDiskLeavesNoFragmentAndBeeps) {
    TTempDir dir;
    const std::string mnt = dir.Path();
    const ChildResult r = InChild([&](FILE* report) {
        if (::unshare(CLONE_NEWNS) != 0)
            return Skip(report, std::string("no mount namespace: ") + std::strerror(errno));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return Skip(report, std::string("mounts not private: ") + std::strerror(errno));
        if (::mount("vorlane-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
            return Skip(report, std::string("cannot mount a tmpfs: ") + std::strerror(errno));
        const long page = ::sysconf(_SC_PAGESIZE);
        const std::string log = mnt + "/vorlane.log";
        TRecordingOperator op;
        // The first lines fill the log to 8 bytes short of a page.
        const std::string first(static_cast<std::size_t>(page) - 10, 'x');
        AppendToFile(first + "\r\n", log, op);
        // Then the disk fills up.
        const int filler = ::open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        std::string chunk(4096, 'f');
        while (::write(filler, chunk.data(), chunk.size()) > 0) {
        }
        while (::write(filler, chunk.data(), 1) > 0) {
        }
        ::close(filler);
        const std::string line = "07:16:02 15.12.2026 S: 10B\r\n";
        // Without care the disk keeps a fragment: a bare write proves it is cut short here.
        {
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            const ssize_t n = ::write(fd, line.data(), line.size());
            std::fprintf(report, "bare %zd\n", n);
            if (n > 0 && ::ftruncate(fd, static_cast<off_t>(first.size() + 2)) != 0) return 4;
            ::close(fd);
        }
        AppendToFile(line, log, op);
        std::fprintf(report, "fullBeeps %d\n", op.beeps);
        std::fprintf(report, "fullIntact %d\n", ReadFileText(log) == first + "\r\n" ? 1 : 0);
        // Room again: the next line starts where the last whole one ended.
        ::unlink((mnt + "/filler").c_str());
        AppendToFile(line, log, op);
        std::fprintf(report, "afterBeeps %d\n", op.beeps);
        std::fprintf(report, "afterIntact %d\n", ReadFileText(log) == first + "\r\n" + line ? 1 : 0);
        return 0;
    });
    if (r.exitCode == 77) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.exitCode, 0) << r.text;
    // The disk takes the 8 bytes that fit: what a plain append would leave behind.
    EXPECT_EQ(r.values.at("bare"), "8");
    EXPECT_EQ(r.values.at("fullBeeps"), "1");
    EXPECT_EQ(r.values.at("fullIntact"), "1");
    EXPECT_EQ(r.values.at("afterBeeps"), "1");
    EXPECT_EQ(r.values.at("afterIntact"), "1");
}

// A log file that is there but cannot be opened for writing beeps like a failed write, and
// is left as it was. Root writes to any file, so the read-only cases run as user nobody.
TEST(AppendToFile, ALogThatCannotBeOpenedBeeps) {
    TTempDir dir;
    // A folder in the log file's place refuses root too.
    {
        TRecordingOperator op;
        std::filesystem::create_directory(dir.File("folder.log"));
        AppendToFile("line\r\n", dir.File("folder.log"), op);
        EXPECT_EQ(op.beeps, 1);
        EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.log")));
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody'";
    dir.Write("readonly.log", "kept\r\n");
    ASSERT_EQ(::chmod(dir.File("readonly.log").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // nobody may look, not write
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const ChildResult r = InChild([&](FILE* report) {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0)
            return Skip(report, "could not switch to user nobody");
        if (::access(dir.File("readonly.log").c_str(), R_OK) != 0)
            return Skip(report, "user nobody cannot reach " + dir.Path());
        TRecordingOperator op;
        AppendToFile("line\r\n", dir.File("readonly.log"), op);
        std::fprintf(report, "readonlyBeeps %d\n", op.beeps);
        // A log that cannot be created in a folder we may not write.
        AppendToFile("line\r\n", dir.File("new.log"), op);
        std::fprintf(report, "createBeeps %d\n", op.beeps);
        return 0;
    });
    if (r.exitCode == 77) GTEST_SKIP() << r.text;
    ASSERT_EQ(r.exitCode, 0) << r.text;
    EXPECT_EQ(r.values.at("readonlyBeeps"), "1");
    EXPECT_EQ(r.values.at("createBeeps"), "2");
    EXPECT_EQ(ReadFileText(dir.File("readonly.log")), "kept\r\n");
    EXPECT_FALSE(FileExists(dir.File("new.log")));
}

}  // namespace
