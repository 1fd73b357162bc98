#include "shell/helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shell/operator.h"

void AppendToFile(const std::string& text, const std::string& fileName, TOperator& op) {
    // O_NONBLOCK: a pipe in the log file's place with nobody reading it fails the open
    // instead of holding the program up; for a regular file it changes nothing.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                    0644);
    if (fd < 0) return;  // a missing directory or no permission: nothing written, no report

    bool ok = true;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!ok) op.Beep();
    if (::close(fd) != 0) op.Beep();
}
