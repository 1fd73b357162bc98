#pragma once
// The device as the simulator plays it, without a terminal: frames assembled from the bytes
// the program sends, each answered with the documented reply of its command (or misbehaving
// as told), the configuration block that 06 writes and 07 reads. What it answers comes back
// as the chunks to write, in order; the pseudo-terminal server (sim/devicesim.h) writes them
// and keeps the frames. One thread at a time.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/gasmodel.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// How the simulator answers the next frames.
enum class Mode {
    Normal,  // the documented reply at once
    Silent,  // no reply at all
    Short,   // the reply without its last byte
    Long,    // the reply followed by one extra byte
    Late,    // the reply after Behaviour::delay
    Split,   // the reply in two chunks with Behaviour::delay between them
    Noise,   // Behaviour::noiseBytes of random bytes before the reply
    HangUp,  // read the frame, then hang up (close the master) without a reply
};

struct Behaviour {
    Mode mode = Mode::Normal;
    std::chrono::milliseconds delay{300};
    std::size_t noiseBytes = 16;
    int count = -1;  // how many frames this behaviour lasts; -1 for ever, then Normal
};

// What the device writes, in order. A chunk may wait delayBefore after the previous one has
// been written.
struct Chunk {
    enum class Kind { Data, Stream, HangUp };
    Kind kind = Kind::Data;
    Bytes data;
    std::size_t pos = 0;          // Data: bytes written; Stream: pattern bytes written
    std::size_t streamTotal = 0;  // Stream: bytes to write
    std::chrono::milliseconds delayBefore{0};
};

class DeviceModel {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kConfigLength = 16;

    DeviceModel();

    void SetBehaviour(const Behaviour& b);
    void SetValuesReply(const Bytes& elevenBytes);
    void SetAdcReply(const Bytes& tenBytes);
    void SetPortsReply(const Bytes& eightBytes);
    void SetInfoReply(const Bytes& sixteenBytes);
    void SetConfig(const std::array<std::uint8_t, kConfigLength>& block);
    std::array<std::uint8_t, kConfigLength> Config() const { return config_; }
    void SetConfigWritable(bool writable) { configWritable_ = writable; }
    // Answers the next `frames` frames (> 0), then hangs up: the hang-up is queued behind the
    // last reply.
    void HangUpAfter(long frames) { hangUpAfter_ = frames; }

    // The gas sensor modelled from start on (sim/gasmodel.h): Get Values reads its gas (the
    // rest of the reply, the mode flag among it, as set), and Show's calibration (0C 40)
    // calibrates it. Off until this is called: Get Values answers the set reply as it is.
    void EnableGas(const GasSettings& s, Clock::time_point start);
    GasModel* Gas() { return gas_.get(); }
    // A file that says what gas is applied (ParseGasControl), read whenever a reading or a
    // calibration is asked for; a change takes effect at that frame's time. Enables the gas
    // model with its defaults if it is not yet.
    void SetControlFile(const std::string& path, Clock::time_point start);
    // What the model did and what the control file said, for people, oldest first.
    std::vector<std::string> TakeNotes();

    // The program's bytes, arrived at now: each complete frame is appended to frames and its
    // answer to out. A partial frame older than a second is dropped when the next byte comes,
    // so that one lost byte does not shift every later frame.
    void Receive(const std::uint8_t* p, std::size_t n, Clock::time_point now,
                 std::vector<Bytes>& frames, std::vector<Chunk>& out);
    void DropPartialFrame() { partial_.clear(); }

private:
    Bytes ReplyFor(const Bytes& frame, Clock::time_point now);
    void Answer(const Bytes& frame, Clock::time_point now, std::vector<Chunk>& out);
    void PollControl(Clock::time_point now);

    Behaviour behaviour_;
    int remaining_ = 0;      // frames the behaviour still lasts; -1 for ever
    long hangUpAfter_ = -1;  // frames still to answer before hanging up; -1 none
    Bytes infoReply_, portsReply_, adcReply_, valuesReply_;
    std::array<std::uint8_t, kConfigLength> config_{};
    bool configWritable_ = true;
    Bytes partial_;
    Clock::time_point partialAt_{};
    std::mt19937 noise_{20240611u};
    std::unique_ptr<GasModel> gas_;
    std::string controlPath_;
    std::string controlText_;  // the control file as last read
    std::vector<std::string> notes_;
};

}  // namespace sim
