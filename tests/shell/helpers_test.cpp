#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>

#include "shell/helpers.h"
#include "tests/support/childprocess.h"
#include "tests/support/testsupport.h"

namespace {

TEST(RealPath, ResolvesLinksAndDotDotAndKeepsWhatCannotBe) {
    TTempDir dir;
    dir.Write("file", "x");
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.File("file").c_str(), dir.File("sub/link").c_str()), 0);
    const std::string real = RealPath(dir.File("file"));
    EXPECT_EQ(RealPath(dir.File("sub/link")), real);
    EXPECT_EQ(RealPath(dir.File("sub/../file")), real);
    EXPECT_EQ(RealPath(dir.File("missing/../file")), dir.File("missing/../file"));
    EXPECT_EQ(RealPath(""), "");
}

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

// On a disk that fills up a line goes in whole or not at all, and a full disk beeps. The
// disk is a small tmpfs of the test's own, mounted in a mount namespace of a child process
// (so it can never be left behind), with the log's last page almost full: the next line is
// a write the disk cuts short.
TEST(AppendToFile, FullDiskLeavesNoFragmentAndBeeps) {
    TTempDir dir;
    const std::string mnt = dir.Path();
    const TChildResult r = OnSmallDisk(mnt, [&](FILE* report) {
        const long page = ::sysconf(_SC_PAGESIZE);
        const std::string log = mnt + "/vorlane.log";
        TRecordingOperator op;
        // The first lines fill the log to 8 bytes short of a page.
        const std::string first(static_cast<std::size_t>(page) - 10, 'x');
        AppendToFile(first + "\r\n", log, op);
        // Then the disk fills up.
        FillDisk(mnt);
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
        std::fprintf(report, "afterIntact %d\n",
                     ReadFileText(log) == first + "\r\n" + line ? 1 : 0);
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
    const TChildResult r = InChild([&](FILE* report) {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0)
            return SkipChild(report, "could not switch to user nobody");
        if (::access(dir.File("readonly.log").c_str(), R_OK) != 0)
            return SkipChild(report, "user nobody cannot reach " + dir.Path());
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
