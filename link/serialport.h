#pragma once
// The serial port over POSIX termios, with the semantics the rest of the program relies on:
// exclusive access, raw 8N1 at the configured speed (hardware flow control as the driver has
// it; software flow control off, as it would eat data bytes),
// bytes waiting, and reads that end once the line has been quiet for the read interval
// after a byte. Every failing call leaves errno's text in LastError(); like errno itself, the
// last error belongs to the calling thread, so the reader's failures never show up in a
// failure the main thread reports. The line's settings found at the open are given back at
// the close, as another program (a shell on the same terminal) expects them.
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

// "COMn" and "\\.\COMn" (any case) name /dev/ttyS<n-1>; any other name is a path used
// exactly as written.
std::string MapPortName(const std::string& name);

class TSerialPort {
public:
    TSerialPort() = default;
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    bool Create(const std::string& name);  // open, O_NOCTTY, flock + TIOCEXCL, settings saved
    bool IsOpen() const { return fd_ >= 0; }
    bool GetState();                       // tcgetattr: fails on a path that is not a tty
    bool SetState(int baud);               // 8N1, raw, CLOCAL|CREAD|HUPCL, CRTSCTS kept
    void SetDtr(bool on);                  // failures ignored (a pty always fails)
    void SetRts(bool on);
    bool GetTimeouts();
    bool SetTimeouts(int readIntervalMs, int readTotalMultiplierMs);
    bool SetEventMask(bool rxChar);
    // Number of bytes waiting; fails after a hang-up.
    bool BytesWaiting(int& count);
    // Returns what arrived once the line was quiet readInterval ms after a byte, or count
    // reached, or count * multiplier ms passed. got 0 with true is "nothing came".
    bool Read(std::uint8_t* buf, std::size_t count, std::size_t& got);
    // The same, ending early (true, with what came so far) once cancelFd becomes readable.
    bool Read(std::uint8_t* buf, std::size_t count, std::size_t& got, int cancelFd);
    // Waits up to timeoutMs for bytes or a hang-up; false on time-out.
    bool WaitReadable(int timeoutMs);
    // The same, also ending (true) once cancelFd becomes readable.
    bool WaitReadable(int timeoutMs, int cancelFd);
    // The whole buffer, over partial writes and EINTR; false if it cannot finish.
    bool Write(const std::uint8_t* buf, std::size_t count);
    bool Close();  // the saved settings back, then the descriptor closed

    int LastErrno() const;          // of the last failing call on this thread
    std::string LastError() const;  // strerror of LastErrno()

private:
    bool Fail();
    void RestoreSettings();
    int fd_ = -1;
    bool savedValid_ = false;  // the open found a terminal and kept its settings
    termios saved_{};
    int readIntervalMs_ = 0;
    int readTotalMultiplierMs_ = 0;
};
