#pragma once
// Small helpers every part leans on.
#include <cstdint>
#include <string>

class TOperator;

// Appends text unchanged to fileName, creating the file when missing. Either all of text is
// added or none of it: a write cut short (a full disk) is cut back off the file. A failed
// write or close beeps through op, and so does a file that is there but cannot be opened
// for writing (read-only, a folder in its place) or cannot be created; only a missing
// folder writes nothing and reports nothing. Never throws.
void AppendToFile(const std::string& text, const std::string& fileName, TOperator& op);

// Writes all of text to fd, going on after interruptions and partial writes; false when a
// write fails or makes no progress (no room left). Nothing is undone.
bool WriteAll(int fd, const std::string& text);

// Adds all of text at the end of the file open for writing on fd, or none of it: the
// file's end is noted first, and a write cut short (a full disk) is cut back to it, so the
// file never keeps a fragment. Returns whether all of text went in. Neither closes fd nor
// reports anything.
bool AppendWhole(int fd, const std::string& text);

// The path with every link and "..", resolved; the path itself where it cannot be.
std::string RealPath(const std::string& path);
