// The beep without a window toolkit on Windows: the system's default sound.
#include "shell/sysbeep.h"

#include <windows.h>

void SystemBeep() { ::MessageBeep(0); }
