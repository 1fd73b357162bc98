/*
 * Gives the computer's name, or an empty string on failure.
 */
#include <windows.h>

#include "records/recordsfile.h"

std::string ThisBench() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return {};
    // On success size is the length without the terminator.
    return std::string(name, size);
}
