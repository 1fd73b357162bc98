#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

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

}  // namespace
