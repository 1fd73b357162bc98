/*
 * Answers the record store's questions about files and processes with POSIX calls and /proc. An
 * owner text joins machine, boot, process id and start time, and is judged in that order: a
 * foreign machine gives Unknown, another boot gives Ended, and only then does the process id
 * count, checked against its start time.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "records/recordsfile.h"
#include "records/storesys.h"

bool IsDiskFullError(int systemError) { return systemError == ENOSPC || systemError == EDQUOT; }

std::string FileUri(const std::string& fileName) { return FileUriOf(fileName, TPathStyle::Posix); }

std::string FileChangeStamp(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return {};
    // The inode number tells a file replaced by another of the same size and time.
    return std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_ino);
}

int WriteAccessError(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

namespace {

std::string FirstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The process's start time in clock ticks after the boot (/proc/PID/stat's 22nd field, after
// the command name in parentheses, which may hold anything); empty when it has none.
std::string StartOf(const std::string& pid) {
    const std::string stat = FirstLineOf("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    // Field 3 is the first after the command name, hence the count from 3.
    for (int i = 3; i <= 22 && (rest >> field); ++i) {
        if (i == 22) return field;
    }
    return {};
}

std::string Boot() { return FirstLineOf("/proc/sys/kernel/random/boot_id"); }

}  // namespace

std::string ThisProcessOwner() {
    const std::string pid = std::to_string(::getpid());
    return ThisBench() + "|" + Boot() + "|" + pid + "|" + StartOf(pid);
}

TOwnerState OwnerState(const std::string& owner) {
    std::vector<std::string> parts;
    std::istringstream in(owner);
    for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
    // A text ending in a bar splits into three parts, not four, so an owner without a start time
    // is Unknown.
    if (parts.size() != 4 || parts[0].empty() || parts[0] != ThisBench() || parts[1].empty() ||
        parts[3].empty() || parts[2].find_first_not_of("0123456789") != std::string::npos)
        return TOwnerState::Unknown;
    if (parts[1] != Boot()) return TOwnerState::Ended;
    const std::string start = StartOf(parts[2]);
    if (start.empty()) {
        // No such process, or one this user may not look at (/proc mounted with hidepid).
        const long pid = std::stol(parts[2]);
        // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does but
        // belongs to another user.
        return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
                   ? TOwnerState::Unknown
                   : TOwnerState::Ended;
    }
    return start == parts[3] ? TOwnerState::Running : TOwnerState::Ended;
}
