/*
 * Plays the default sound on Windows; elsewhere does nothing.
 */
#include "shell/sysbeep.h"

#ifdef _WIN32
#include <windows.h>

void SystemBeep() { ::MessageBeep(0); }
#else
void SystemBeep() {}
#endif
