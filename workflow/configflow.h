#pragma once
// The configuration block's transfer through the link, as the window and vorlane-cli both run
// it: read in two halves (07 00, then 07 08), written in two halves (06 00 with bytes 0..7,
// then 06 08 with bytes 8..15; the second only once the first was answered), each half judged
// by its reply's length alone. No widgets: the window asks and shows boxes around these
// verdicts, vorlane-cli prints them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/configblock.h"
#include "link/devicelink.h"

enum class TBlockVerdict {
    Ok,
    Refused,      // another command is under way: the exchange has logged its refusal
    ShortReply,   // a half's reply had the wrong length (half and count say which and how long)
    CrcMismatch,  // read: both halves came, but byte 15 is not the block's CRC
    Abandoned,    // the program was closed during the transfer: nothing more may be shown
    // The port closed (or was opened afresh, perhaps on another device) after the transfer's
    // first half went out: the half that `half` names and those after it were not sent.
    PortChanged,
};

struct TBlockTransfer {
    TBlockVerdict verdict = TBlockVerdict::Ok;
    bool portGone = false;  // through the device session: the port went away under it
    TConfigBlock block{};   // read: as received (on CrcMismatch too); write: as written
    int half = 0;  // ShortReply, PortChanged, a write Refused: 0 the first half, 1 the second
    int count = 0;          // ShortReply: the bytes that came
    int expected = 0;       // the length of a half's reply
};

// One exchange of a half: the frame and the reply's length (the device session passes its
// own, which keeps the service record and sends a half only to the port the transfer began
// on; the link's SendCmd otherwise). None: the half was not sent, the port having closed
// since the transfer began (PortChanged).
using TSendHalf = std::function<std::optional<TExchangeResult>(
    const std::vector<std::uint8_t>& frame, std::uint8_t expected)>;

TBlockTransfer ReadConfigBlock(const TSendHalf& send);
TBlockTransfer WriteConfigBlock(const TSendHalf& send, const TConfigBlock& block);
// Straight through the link.
TBlockTransfer ReadConfigBlock(TDeviceLink& link);
TBlockTransfer WriteConfigBlock(TDeviceLink& link, const TConfigBlock& block);

// The block with the given values changed, its fixed bytes and CRC made afresh.
using TConfigChanges = std::vector<std::pair<TConfigField, long>>;
TConfigBlock ChangeConfigValues(const TConfigBlock& block, const TConfigChanges& changes);

// The first byte at which two blocks differ, or -1 when they are the same.
int FirstDifference(const TConfigBlock& a, const TConfigBlock& b);

// A configuration change as one sequence (TDeviceSession::ChangeConfig): read, change,
// write, read back, compare. `failed` says the step it stopped at; the transfers up to it
// are filled in.
enum class TConfigChangeStep {
    None,         // done: the block read back is the block written
    Read,         // the block could not be read (read's verdict says why); nothing written
    CrcMismatch,  // the block read fails its CRC, and force was not given; nothing written
    Write,        // the write failed (write's verdict and half say where)
    ReadBack,     // the block could not be read back
    Differs,      // the block read back differs from the one written, from byte difference
    // The port closed (or was opened afresh) after the block was read: the transfer that
    // stopped (read, write or back, its verdict PortChanged) says at which half.
    PortChanged,
};

struct TConfigChangeResult {
    TConfigChangeStep failed = TConfigChangeStep::None;
    TBlockTransfer read, write, back;
    TConfigBlock written{};  // the block read, changed
    int difference = -1;     // Differs: the first byte that differs
    bool portGone = false;   // the port went away under the step that failed

    bool Ok() const { return failed == TConfigChangeStep::None; }
};

// The verdicts' texts, for the window's boxes and vorlane-cli's messages alike.
inline constexpr const char* kWriteErrorText = "Write error!";
// A block is written only to the port it was read from, with no close of that port between
// the read and the write; otherwise nothing is sent and this is said (also logged).
inline constexpr const char* kPortChangedText =
    "Configuration not written: the port was closed or changed since it was read, and another "
    "device may be on it now. Read the configuration again.";
// "Configuration CRC error!\rReceived: 238, calculated: 107.\rEdit anyway?" (decimal, as the
// dialog shows the CRC)
std::string CrcMismatchQuestion(const TConfigBlock& block);
// "stored 238, computed 107"
std::string CrcFigures(const TConfigBlock& block);
