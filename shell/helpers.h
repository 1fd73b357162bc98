#pragma once
// Small helpers every part leans on.
#include <cstdint>
#include <string>

class TOperator;

// Appends text unchanged to fileName, creating the file when missing. A failed write, flush
// or close beeps through op; a failed open (a missing directory, say) writes nothing and
// reports nothing. Never throws.
void AppendToFile(const std::string& text, const std::string& fileName, TOperator& op);

