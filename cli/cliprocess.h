#pragma once
// vorlane-cli's process as the system has it: the signals that stop a watch, a closed pipe,
// standard output's reader gone. cliprocess_posix.cpp and cliprocess_win.cpp, the build picks
// one.

// SIGINT and SIGTERM (on Windows Ctrl+C and Ctrl+Break) call onStop.
void CatchStopSignals(void (*onStop)(int));

// A reader that goes away makes a write fail instead of ending the program.
void IgnoreClosedPipes();

// Standard output's reader has gone: what a failed write is told apart by.
bool StdoutClosed();
