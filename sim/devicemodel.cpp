/*
 * Turns the bytes a program sends into fixed-length frames and queues the device's answers as
 * chunks. Receive assembles a frame and hands it to Answer, which picks the behaviour in force,
 * gets the plain reply from ReplyFor and then bends it. ReplyFor draws on the stored replies, the
 * configuration block and, once enabled, the gas model, which PollControl brings up to date just
 * before a reading or a calibration. The time comes in as an argument and nothing here locks, so
 * the caller must keep the calls apart.
 */
#include "sim/devicemodel.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim/protocol.h"

namespace sim {

namespace {

using proto::Cmd;
using proto::ReplyLength;

constexpr std::chrono::milliseconds kFrameGap{1000};

// The whole reply to commands that return no data, and the tail of a configuration read.
const Bytes kClosing = {proto::kCr, proto::kLf};

// What the device answers until told otherwise.
constexpr auto kDefaultInfo = std::to_array<std::uint8_t>(
    {'H', 'E', 'L', 'L', 'O', '-', 'D', 'E', 'V', 'I', 'C', 'E', '-', '1', '\r', '\n'});
constexpr auto kDefaultPorts =
    std::to_array<std::uint8_t>({0x81, 0x42, 0x24, 0x18, 0x00, 0xFF, 0x0D, 0x0A});
constexpr auto kDefaultAdc =
    std::to_array<std::uint8_t>({0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A});
constexpr auto kDefaultValues =
    std::to_array<std::uint8_t>({0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A});
constexpr std::array<std::uint8_t, proto::kConfigLength> kDefaultConfig = {
    0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A, 0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};
static_assert(kDefaultInfo.size() == ReplyLength(Cmd::Info));
static_assert(kDefaultPorts.size() == ReplyLength(Cmd::PortsStatus));
static_assert(kDefaultAdc.size() == ReplyLength(Cmd::AdcData));
static_assert(kDefaultValues.size() == ReplyLength(Cmd::GetValues));

// The class spells out the block's length itself; this holds it to the protocol's.
static_assert(kDefaultConfig.size() == DeviceModel::kConfigLength);

// Show's selection that starts a calibration.
constexpr std::uint8_t kShowCalibrate = 0x40;

// The configuration halves' offsets, as the frame's second byte gives them.
bool IsConfigHalf(std::uint8_t offset) { return offset == 0 || offset == proto::kConfigHalf; }

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

}  // namespace

DeviceModel::DeviceModel()
    : infoReply_(ToBytes(kDefaultInfo)),
      portsReply_(ToBytes(kDefaultPorts)),
      adcReply_(ToBytes(kDefaultAdc)),
      valuesReply_(ToBytes(kDefaultValues)),
      config_(kDefaultConfig) {}

void DeviceModel::SetBehaviour(const Behaviour& b) {
    behaviour_ = b;
    // Any negative count becomes -1, which Answer does not count down; 0 means Normal from the
    // next frame on.
    remaining_ = b.count < 0 ? -1 : b.count;
}

void DeviceModel::SetValuesReply(const Bytes& elevenBytes) { valuesReply_ = elevenBytes; }
void DeviceModel::SetAdcReply(const Bytes& tenBytes) { adcReply_ = tenBytes; }
void DeviceModel::SetPortsReply(const Bytes& eightBytes) { portsReply_ = eightBytes; }
void DeviceModel::SetInfoReply(const Bytes& sixteenBytes) { infoReply_ = sixteenBytes; }
void DeviceModel::SetConfig(const std::array<std::uint8_t, kConfigLength>& block) {
    config_ = block;
}

void DeviceModel::EnableGas(const GasSettings& s, Clock::time_point start) {
    // A second call replaces the model: its state is lost, and a pointer got earlier from Gas()
    // dangles.
    gas_ = std::make_unique<GasModel>(s, start);
}

void DeviceModel::SetControlFile(const std::string& path, Clock::time_point start) {
    if (!gas_) EnableGas(GasSettings{}, start);
    controlPath_ = path;
    controlText_.clear();  // a missing or empty file: clean air, as the model starts
}

std::vector<std::string> DeviceModel::TakeNotes() {
    std::vector<std::string> n;
    n.swap(notes_);
    return n;
}

// A few lines; more than this is not a control file, and only its start is read.
constexpr std::size_t kControlFileMax = 4096;

void DeviceModel::PollControl(Clock::time_point now) {
    if (!gas_ || controlPath_.empty()) return;
    std::string text;
    // A file that cannot be opened counts as an empty text.
    if (std::ifstream in{controlPath_, std::ios::binary}) {
        text.resize(kControlFileMax);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Cut to what was read: a 12-byte file leaves 12 of the 4096 bytes.
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (text == controlText_) return;
    // Remembered before parsing, so a faulty text gives one note, not one at every reading until
    // the file changes.
    controlText_ = text;
    GasControl c;
    std::string error;
    if (!ParseGasControl(text, c, error)) {
        notes_.push_back(error + "; the gas stays as it was");
        return;
    }
    // An edit that keeps the concentration, such as another kind of gas, neither applies it again
    // nor makes a note.
    if (c.concentration == gas_->Applied()) return;
    gas_->Apply(c.concentration, now);
    std::ostringstream note;
    if (c.on)
        note << "gas on: " << c.concentration << " %" << (c.kind.empty() ? "" : " ") << c.kind;
    else
        note << "gas off: clean air";
    notes_.push_back(note.str());
}

// f must be a whole frame, since its bytes are taken by position. An empty result tells Answer to
// send nothing.
Bytes DeviceModel::ReplyFor(const Bytes& f, Clock::time_point now) {
    const std::uint8_t param = f[1];
    switch (static_cast<Cmd>(f[0])) {
        case Cmd::Info: return infoReply_;
        case Cmd::Restart: return kClosing;
        case Cmd::WriteConfig:
            // Only the two halves exist; any other offset is acknowledged and ignored.
            if (configWritable_ && IsConfigHalf(param))
                std::copy(f.begin() + 2, f.begin() + 2 + proto::kConfigHalf,
                          config_.begin() + param);
            // The answer is the same when the block is not writable, so only reading it back shows
            // whether the bytes were stored.
            return kClosing;
        case Cmd::ReadConfig: {
            // Unlike a write, a read at any other offset gets no reply; the check also keeps the
            // copy below inside config_.
            if (!IsConfigHalf(param)) return {};
            Bytes r(config_.begin() + param, config_.begin() + param + proto::kConfigHalf);
            r.insert(r.end(), kClosing.begin(), kClosing.end());
            return r;
        }
        case Cmd::PortsStatus: return portsReply_;
        case Cmd::AdcData: return adcReply_;
        case Cmd::Show:
            if (gas_ && param == kShowCalibrate) {
                // Polled first, so that the calibration uses the gas the file names now.
                PollControl(now);
                gas_->Calibrate(now);
                std::ostringstream note;
                if (gas_->Applied() > 0)
                    note << "calibrated in " << gas_->Applied() << " % gas";
                else
                    note << "calibrated in clean air: the zero set";
                notes_.push_back(note.str());
            }
            return kClosing;
        case Cmd::GetValues:
            if (gas_) {
                PollControl(now);
                // A copy, so the stored reply stays as it was set.
                Bytes r = valuesReply_;
                PutGasReading(r, gas_->Read(now));
                return r;
            }
            return valuesReply_;
    }
    return {};  // a code the device does not know
}

void DeviceModel::Answer(const Bytes& f, Clock::time_point now, std::vector<Chunk>& out) {
    Mode mode = Mode::Normal;
    // Every frame counts, even one with an unknown command: with a count of 2 the next two get the
    // mode and the third is Normal.
    if (remaining_ != 0) {
        mode = behaviour_.mode;
        if (remaining_ > 0) --remaining_;
    }
    // Comes before ReplyFor, so the frame has no effect: a WriteConfig answered by a hang-up
    // stores nothing.
    if (mode == Mode::HangUp) {
        out.push_back(Chunk{Chunk::Kind::HangUp, {}, 0, 0, std::chrono::milliseconds{0}});
        return;
    }
    Bytes reply = ReplyFor(f, now);
    if (reply.empty()) return;  // a command the device does not know: no reply
    switch (mode) {
        // Only the reply is withheld; ReplyFor has already carried the command out.
        case Mode::Silent: return;
        case Mode::Short: reply.pop_back(); break;
        case Mode::Long: reply.push_back(0xA5); break;
        case Mode::Late:
            out.push_back(Chunk{Chunk::Kind::Data, reply, 0, 0, behaviour_.delay});
            return;
        case Mode::Split: {
            // Eleven bytes go as 5 and 6; the minimum of 1 keeps the first part from being empty.
            std::size_t half = std::max<std::size_t>(1, reply.size() / 2);
            out.push_back(Chunk{Chunk::Kind::Data, Bytes(reply.begin(), reply.begin() + half), 0, 0,
                                std::chrono::milliseconds{0}});
            out.push_back(Chunk{Chunk::Kind::Data, Bytes(reply.begin() + half, reply.end()), 0, 0,
                                behaviour_.delay});
            return;
        }
        case Mode::Noise: {
            Bytes n(behaviour_.noiseBytes);
            // The generator starts from a fixed seed, so the same run of calls gives the same
            // noise.
            for (auto& b : n) b = static_cast<std::uint8_t>(noise_() & 0xFF);
            reply.insert(reply.begin(), n.begin(), n.end());
            break;
        }
        default: break;
    }
    // Short leaves nothing of a one-byte reply, and then no chunk is queued.
    if (!reply.empty())
        out.push_back(
            Chunk{Chunk::Kind::Data, std::move(reply), 0, 0, std::chrono::milliseconds{0}});
}

void DeviceModel::Receive(const std::uint8_t* p, std::size_t n, Clock::time_point now,
                          std::vector<Bytes>& frames, std::vector<Chunk>& out) {
    // Measured from the previous call, not from the frame's first byte: a slow frame survives
    // while no pause exceeds a second.
    if (!partial_.empty() && now - partialAt_ > kFrameGap) partial_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        partial_.push_back(p[i]);
        if (partial_.size() == proto::kFrameLength) {
            Bytes f;
            // The swap empties partial_, so further bytes of this call begin the next frame, and
            // an unfinished tail waits for a later call.
            f.swap(partial_);
            frames.push_back(f);
            Answer(f, now, out);
            // Queued behind the reply just queued: that reply is the last one read.
            if (hangUpAfter_ > 0 && --hangUpAfter_ == 0) {
                // Back to the value for none. After HangUpAfter(2) the first frame leaves 1, and
                // the second reaches 0 and queues the hang-up.
                hangUpAfter_ = -1;
                out.push_back(Chunk{Chunk::Kind::HangUp, {}, 0, 0, std::chrono::milliseconds{0}});
            }
        }
    }
    partialAt_ = now;
}

}  // namespace sim
