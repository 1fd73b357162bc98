// The opens of the program's own files, on both systems: binary, kept from child processes,
// and (on Linux) never waiting on a pipe that stands in a file's place.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "shell/sysfile.h"
#include "tests/support/testsupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct TOpenCase {
    const char* what;
    std::function<int(const std::string&)> open;
    bool writes;
};

const TOpenCase kOpens[] = {
    {"OpenToRead", [](const std::string& p) { return OpenToRead(p); }, false},
    {"OpenToAppend", [](const std::string& p) { return OpenToAppend(p, TCreate::No); }, true},
    {"OpenToAppend create",
     [](const std::string& p) { return OpenToAppend(p, TCreate::Yes); }, true},
    {"OpenToRewrite", [](const std::string& p) { return OpenToRewrite(p); }, true},
};

// A program started from this one (a helper, a shell the user opens) must not hold the log or
// the settings open: on Windows that keeps them locked after the program has ended.
bool InheritedByChildren(int fd) {
#ifdef _WIN32
    DWORD flags = 0;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return ::GetHandleInformation(h, &flags) == 0 || (flags & HANDLE_FLAG_INHERIT) != 0;
#else
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

TEST(OpenOwnFile, KeptFromChildProcesses) {
    TTempDir dir;
    dir.Write("f", "x");
    for (const auto& c : kOpens) {
        const int fd = c.open(dir.File("f"));
        ASSERT_GE(fd, 0) << c.what << ": " << errno;
        EXPECT_FALSE(InheritedByChildren(fd)) << c.what;
        ::close(fd);
    }
}

// A line's CR LF stays as written, and a lone LF is not made CR LF.
TEST(OpenOwnFile, BinaryAndTheRightPlace) {
    TTempDir dir;
    const std::string text = "a\r\nb\nc";
    const struct {
        const char* what;
        std::function<int(const std::string&)> open;
        const char* before;
        const char* after;
    } cases[] = {
        {"append", [](const std::string& p) { return OpenToAppend(p, TCreate::No); }, "old\r\n",
         "old\r\na\r\nb\nc"},
        {"append create", [](const std::string& p) { return OpenToAppend(p, TCreate::Yes); },
         "old\r\n", "old\r\na\r\nb\nc"},
        // Written from the start; the rest stays until the writer truncates it.
        {"rewrite", [](const std::string& p) { return OpenToRewrite(p); }, "0123456789",
         "a\r\nb\nc6789"},
    };
    for (const auto& c : cases) {
        dir.Write("f", c.before);
        const int fd = c.open(dir.File("f"));
        ASSERT_GE(fd, 0) << c.what;
        // Even after a seek to the start, an append goes to the end.
        if (std::string(c.what).starts_with("append")) ::lseek(fd, 0, SEEK_SET);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()))
            << c.what;
        ::close(fd);
        EXPECT_EQ(ReadFileText(dir.File("f")), c.after) << c.what;
    }
    dir.Write("r", text);
    const int fd = OpenToRead(dir.File("r"));
    ASSERT_GE(fd, 0);
    char buf[32];
    EXPECT_EQ(::read(fd, buf, sizeof buf), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(std::string(buf, text.size()), text);
    ::close(fd);
}

TEST(OpenOwnFile, OnlyAppendCreatesAMissingFile) {
    TTempDir dir;
    for (const auto& c : kOpens) {
        const std::string f = dir.File("missing");
        errno = 0;
        const int fd = c.open(f);
        const bool creates = std::string(c.what) == "OpenToAppend create";
        EXPECT_EQ(fd >= 0, creates) << c.what;
        if (fd >= 0) {
            ::close(fd);
            EXPECT_TRUE(FileExists(f)) << c.what;
            ::unlink(f.c_str());
        } else {
            EXPECT_EQ(errno, ENOENT) << c.what;
        }
    }
}

// A pipe in a file's place with nobody at the other end: reading opens at once (and finds it
// is no file), writing fails at once; none of them holds the program up.
TEST(OpenOwnFile, APipeWithoutItsOtherEndNeverWaits) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: Windows has no named pipes among the files of a folder";
#else
    TTempDir dir;
    const std::string f = dir.File("fifo");
    ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
    for (const auto& c : kOpens) {
        auto opened = std::async(std::launch::async, [&] {
            const int fd = c.open(f);
            return std::make_pair(fd, errno);
        });
        const bool returned =
            opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            // Let the stuck open go, so that the test ends.
            const int other = ::open(f.c_str(), (c.writes ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
            opened.wait();
            if (other >= 0) ::close(other);
        }
        const auto [fd, err] = opened.get();
        EXPECT_TRUE(returned) << c.what << " waited for the pipe's other end";
        if (c.writes) {
            EXPECT_LT(fd, 0) << c.what;
            if (returned) {
                EXPECT_EQ(err, ENXIO) << c.what;
            }
        } else {
            EXPECT_GE(fd, 0) << c.what;
        }
        if (fd >= 0) ::close(fd);
    }
#endif
}

}  // namespace
