#pragma once
// The exchange's message-pumping pause: the window stays alive while the link waits.

class TEventPump;

// Waits until ms milliseconds have passed on the steady clock, running the pump's events
// every 100 ms; menu commands, timer ticks and the reader's hand-overs run meanwhile.
// Returns at once for ms <= 0.
void Pause(TEventPump& pump, int ms);
