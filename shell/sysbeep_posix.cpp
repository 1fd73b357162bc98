// The beep without a window toolkit on Linux: none (shell/sysbeep.h).
#include "shell/sysbeep.h"

void SystemBeep() {}
