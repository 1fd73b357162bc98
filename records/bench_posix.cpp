/*
 * Gives the machine's host name, or an empty string on failure.
 */
#include <unistd.h>

#include "records/recordsfile.h"

std::string ThisBench() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}
