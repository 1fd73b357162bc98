#include "shell/sysfile.h"

bool FileAppendable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_BINARY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
