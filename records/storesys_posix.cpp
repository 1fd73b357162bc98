#include <cerrno>

#include "records/storesys.h"

bool IsDiskFullError(int systemError) { return systemError == ENOSPC || systemError == EDQUOT; }

std::string FileUri(const std::string& fileName) { return FileUriOf(fileName, TPathStyle::Posix); }
