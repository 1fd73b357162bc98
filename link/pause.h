#pragma once
// The exchange's message-pumping pause: the window stays alive while the link waits.

// Waits until ms milliseconds have passed on the steady clock, processing pending events
// every 100 ms; menu commands, timer ticks and the reader's hand-overs run meanwhile.
// Returns at once for ms <= 0.
void Pause(int ms);
