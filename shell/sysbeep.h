#pragma once
// The system's default sound, for the operator's beep where no window toolkit gives one: on
// Windows MessageBeep(0); elsewhere nothing (the window beeps through Qt, and vorlane-cli on
// Linux stays silent, its output saying what went wrong).
void SystemBeep();
