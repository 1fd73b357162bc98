#include "shell/helpers.h"

#include <cerrno>

#include "shell/operator.h"
#include "shell/sysfile.h"

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // no progress: no room left
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void AppendToFile(const std::string& text, const std::string& fileName, TOperator& op) {
    // A pipe in the log file's place with nobody reading it fails the open instead of holding
    // the program up.
    int fd = OpenToAppend(fileName, TCreate::No);
    if (fd < 0 && errno == ENOENT) {
        fd = OpenToAppend(fileName, TCreate::Yes);
        // The folder itself is missing (or a file stands in the path): nowhere to log to,
        // and nothing to tell.
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return;
    }
    if (fd < 0) {
        // The file is there but refuses us (read-only, a folder in its place, a read-only
        // disk), or cannot be made: every line from now on is lost, as with a failed write.
        op.Beep();
        return;
    }

    // A line goes in whole or not at all, so that no fragment is left for the next line to
    // be glued onto.
    if (!AppendWhole(fd, text)) op.Beep();
    if (::close(fd) != 0) op.Beep();
}

bool AppendWhole(int fd, const std::string& text) {
    const off_t start = ::lseek(fd, 0, SEEK_END);
    if (WriteAll(fd, text)) return true;
    if (start >= 0) {
        while (::ftruncate(fd, start) != 0 && errno == EINTR) {
        }
    }
    return false;
}

std::string RealPath(const std::string& path) {
    std::string real = ResolvedPath(path);
    return real.empty() ? path : real;
}
