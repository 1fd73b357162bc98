/*
 * Puts the text, with no newline added, on standard output.
 */
#include "app/useroutput.h"

#include <cstdio>

void ShowUserText(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}
