#include <windows.h>

#include "records/storesys.h"

bool IsDiskFullError(int systemError) {
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL;
}

std::string FileUri(const std::string& fileName) {
    return FileUriOf(fileName, TPathStyle::Windows);
}
