/*
 * Recognises the two Windows error codes for a full disk.
 */
#include <windows.h>

#include "records/sysfull.h"

bool IsDiskFullError(int systemError) {
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL;
}
