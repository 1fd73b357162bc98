#pragma once
// The text --help and --version answer with, where the user who asked sees it. On Linux that
// is standard output. A Windows window program has no console of its own: it writes to
// standard output when that goes somewhere (a file, a pipe), else to the console of the
// command prompt it was started from, else it shows the text in a box.
void ShowUserText(const char* text);
