#pragma once
// The serial port, with the semantics the rest of the program relies on: exclusive access,
// 8N1 at the configured speed with the other settings as the driver has them, the modem
// lines, bytes waiting, and reads that end once the line has been quiet for the read
// interval after a byte. Every failing call leaves the system's error in LastSystemError()
// and its text in LastError(); like errno itself, the last error belongs to the calling thread, so
// the reader's failures never show up in a failure the main thread reports.
//
// Two forms behind this one header, the build picks one: serialport_posix.cpp (termios;
// raw mode, flock + TIOCEXCL, poll on a monotonic clock, the line's settings given back at
// the close, as another program such as a shell on the same terminal expects them) and
// serialport_win.cpp (the Win32 communications calls: CreateFileA, Get/SetCommState,
// EscapeCommFunction, Get/SetCommTimeouts, SetCommMask, ClearCommError, ReadFile,
// WriteFile, CloseHandle; error texts from FormatMessage). Both turn software flow control
// (XON/XOFF) off, whatever the line had: the device's replies carry 0x11 and 0x13 as data.
// On Windows the other settings stay as the driver reports them; a call the driver aborted
// after a line error is retried once, the error cleared; a write the driver takes nothing
// of within its time-out is no failure (the reply's time-out reports it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/kernelevent.h"  // TCancelHandle: what ends a wait early

// n of a port named "COMn" or "\\.\COMn" (any case), 0 for any other name.
unsigned ComPortNumber(const std::string& name);

// On Linux "COMn" and "\\.\COMn" name /dev/ttyS<n-1>; on Windows both are "\\.\COMn" (the
// form every COM port opens by, COM10 and above too). Any other name is used exactly as
// written.
std::string MapPortName(const std::string& name);

class TSerialPort {
public:
    TSerialPort();
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    bool Create(const std::string& name);  // opened for reading and writing, no sharing
    bool IsOpen() const;
    bool GetState();          // fails on a path that is not a serial line
    bool SetState(int baud);  // 8N1 at baud, no XON/XOFF, every other setting kept
    void SetDtr(bool on);     // failures ignored (a pty always fails)
    void SetRts(bool on);
    bool GetTimeouts();
    bool SetTimeouts(int readIntervalMs, int readTotalMultiplierMs);
    bool SetEventMask(bool rxChar);
    // Number of bytes waiting; fails after a hang-up.
    bool BytesWaiting(int& count);
    // Returns what arrived once the line was quiet readInterval ms after a byte, or count
    // reached, or count * multiplier ms passed. got 0 with true is "nothing came".
    bool Read(std::uint8_t* buf, std::size_t count, std::size_t& got);
    // The same, ending early (true, with what came so far) once cancel is set. On Windows a
    // read already under way ends by the time-outs only, within the read interval.
    bool Read(std::uint8_t* buf, std::size_t count, std::size_t& got, TCancelHandle cancel);
    // Waits up to timeoutMs for bytes or a hang-up; false on time-out.
    bool WaitReadable(int timeoutMs);
    // The same, also ending (true) once cancel is set.
    bool WaitReadable(int timeoutMs, TCancelHandle cancel);
    // The whole buffer, over partial writes; false if a call fails.
    bool Write(const std::uint8_t* buf, std::size_t count);
    bool Close();  // the handle closed (on Linux the saved settings given back first)

    // Of the last failing call on this thread: errno, on Windows GetLastError()'s code.
    int LastSystemError() const;
    std::string LastError() const;  // the system's text for LastSystemError()
    // The last failure on this thread says the line itself is gone (an adapter pulled, the
    // other end closed): the handle will never work again.
    bool LastErrorIsLineGone() const;

private:
    bool Fail();
    // The open port as the system has it, defined by serialport_posix.cpp or
    // serialport_win.cpp.
    struct TState;
    std::unique_ptr<TState> state_;
};
