/*
 * Probes by a real open that neither creates nor writes.
 */
#include "shell/sysfile.h"

bool FileAppendable(const std::string& path) {
    const int fd = OpenToAppend(path, TCreate::No);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
