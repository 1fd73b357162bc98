#pragma once
// Small helpers every part leans on.
#include <cstdint>
#include <string>

class TOperator;

// ByteToBin lives with the other byte renderings.
#include "device/render.h"

// Appends text unchanged to fileName, creating the file when missing. A failed write, flush
// or close beeps through op; a failed open (a missing directory, say) writes nothing and
// reports nothing. Never throws.
void AppendToFile(const std::string& text, const std::string& fileName, TOperator& op);

// Waits until ms milliseconds have passed on the steady clock, processing pending events
// every 100 ms; menu commands, timer ticks and the reader's hand-overs run meanwhile.
// Returns at once for ms <= 0.
void Pause(int ms);
