// vorlane-cli's signals and standard output on Windows.
#include "cli/cliprocess.h"

#include <windows.h>

#include <csignal>

void CatchStopSignals(void (*onStop)(int)) {
    std::signal(SIGINT, onStop);
    std::signal(SIGBREAK, onStop);
    std::signal(SIGTERM, onStop);
}

// Windows sends no signal for a closed pipe: the write fails, and is told apart by
// StdoutClosed.
void IgnoreClosedPipes() {}

// Standard output is a pipe and writing to it failed.
bool StdoutClosed() { return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE; }
