#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <future>

#include "app/helpers.h"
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

TEST(Pause, LastsTheTimeAskedAndServesEvents) {
    bool ran = false;
    QTimer::singleShot(200, [&] { ran = true; });
    const auto t0 = std::chrono::steady_clock::now();
    Pause(500);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    EXPECT_GE(ms, 500);
    EXPECT_LT(ms, 900);  // about 100 ms late at most, with room for a loaded machine
    EXPECT_TRUE(ran);
}

TEST(Pause, ZeroOrLessReturnsAtOnce) {
    const auto t0 = std::chrono::steady_clock::now();
    Pause(0);
    Pause(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

}  // namespace
