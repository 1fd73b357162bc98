#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "records/storesys.h"

bool IsDiskFullError(int systemError) { return systemError == ENOSPC || systemError == EDQUOT; }

std::string FileUri(const std::string& fileName) { return FileUriOf(fileName, TPathStyle::Posix); }

std::string FileChangeStamp(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_ino);
}

int WriteAccessError(const std::string& path) { return ::access(path.c_str(), W_OK) == 0 ? 0 : errno; }
