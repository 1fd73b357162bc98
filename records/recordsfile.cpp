/*
 * Builds the records path by editing the log path's text alone.
 */
#include "records/recordsfile.h"

std::string RecordsFileNameOf(const std::string& logFileName) {
    static const std::string kLog = ".log";
    std::string base = logFileName;
    // Strictly longer, so a bare ".log" stays whole and gives ".log-records.db".
    if (base.size() > kLog.size() &&
        base.compare(base.size() - kLog.size(), kLog.size(), kLog) == 0)
        base.resize(base.size() - kLog.size());
    return base + "-records.db";
}
