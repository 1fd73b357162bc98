#pragma once
// The device simulator: the device at the master end of a pseudo-terminal, served on its own
// thread. The program (or a test) opens the slave end as its serial port. It answers every
// command of the protocol with replies of the documented lengths and layouts, keeps a
// configuration block that 06 writes and 07 reads, and can be told to misbehave.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/devicemodel.h"

namespace sim {

// The line settings the program at the other end has set on the port. A pseudo-terminal
// carries the speed (nothing is paced by it); Linux keeps its data bits and parity at 8 and
// none whatever is asked, so only the speed is told.
struct LineSettings {
    unsigned baud = 0;         // bits per second; 0 when the speed is not a standard one
    std::string Text() const;  // "19200 baud"
};

class DeviceSim {
public:
    DeviceSim();
    ~DeviceSim();  // Stop()
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // Opens a new pseudo-terminal (raw) and starts serving. With linkPath, a symlink at
    // that path points to the slave (replaced if it exists). Returns false with a message
    // in Error() on failure. After a hang-up, Start() again brings the device back.
    bool Start(const std::string& linkPath = {});
    void Stop();  // stops serving and closes the master (a hang-up for the program)
    bool Running() const;
    std::string SlavePath() const;
    std::string Error() const;

    void SetBehaviour(const Behaviour& b);
    // The port is made with software flow control on (IXON, IXOFF), as another program may
    // have left a real line: a program that does not turn it off loses the replies' 0x11 and
    // 0x13 bytes. Takes effect at the next Start().
    void SetXonXoffLeftOn(bool on);

    // Device state.
    void SetValuesReply(const Bytes& elevenBytes);  // Get Values reply
    void SetAdcReply(const Bytes& tenBytes);
    void SetPortsReply(const Bytes& eightBytes);
    void SetInfoReply(const Bytes& sixteenBytes);
    void SetConfig(const std::array<std::uint8_t, 16>& block);
    std::array<std::uint8_t, 16> Config() const;
    // false: the device acknowledges 06 as usual but keeps its block, as one whose
    // configuration memory is write-protected or worn out would.
    void SetConfigWritable(bool writable);

    // The gas sensor (sim/devicemodel.h, EnableGas), its time starting now; the control file
    // that applies and removes the gas; the gas applied directly (% gas, 0 clean air); what
    // the model did and the control file said, for people.
    void EnableGas(const GasSettings& s);
    void SetControlFile(const std::string& path);
    void ApplyGas(double concentration);
    std::vector<std::string> TakeNotes();

    // Unsolicited bytes, as from a chattering device.
    void SendRaw(const Bytes& bytes);
    // Sends n bytes (a counting pattern: byte i is i & 0xFF) as fast as the line takes
    // them, on the serving thread; returns at once.
    void Stream(std::size_t n);
    std::size_t StreamedSoFar() const;  // pattern bytes written since Start()

    // Every complete 10-byte frame received, oldest first.
    std::vector<Bytes> Frames() const;
    void ClearFrames();
    // Frames() and ClearFrames() in one step, so that no frame slips between them.
    std::vector<Bytes> TakeFrames();
    // TakeFrames, each frame with the line settings the port had when it came.
    std::vector<std::pair<Bytes, LineSettings>> TakeFramesWithLine();
    // Waits until at least n frames have arrived in all; false on time-out.
    // (Counted since the last ClearFrames/TakeFrames.)
    bool WaitFrames(std::size_t n, std::chrono::milliseconds timeout) const;
    // Hangs up once everything written has been read by the other end.
    void HangUp();
    // Answers the next `frames` frames, then hangs up as HangUp() does: a frame that comes
    // after them gets no reply. 0 hangs up now.
    void HangUpAfter(std::size_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
