#pragma once
// Line speeds outside the standard table, through termios2 (kept apart: its kernel header
// clashes with <termios.h>).

// Sets input and output speed of the terminal fd to baud bits per second. false with errno
// when the driver refuses it or does not report back the speed asked for.
bool SetOtherBaud(int fd, int baud);

// The output speed of the terminal fd in bits per second, as the driver reports it.
bool GetBaud(int fd, int& baud);
