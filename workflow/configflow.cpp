#include "workflow/configflow.h"

#include <algorithm>
#include <array>

#include "device/protocol.h"
#include "link/devicelink.h"

namespace {

// Reads one half at offset into block[offset..offset+7]; false, with the bytes that came,
// unless exactly the expected reply came (the exchange has already logged what went wrong).
bool ReadHalf(TDeviceLink& link, std::uint8_t offset, TConfigBlock& block, int& count) {
    link.SendCmd(FrameReadConfig(offset), ReplyReadConfig);
    const std::vector<std::uint8_t> rx = link.RxBytes();  // one snapshot: count and bytes agree
    count = static_cast<int>(rx.size());
    std::array<std::uint8_t, 8> half;
    if (rx.size() != ReplyReadConfig || !DecodeConfigHalf(rx.data(), rx.size(), half)) return false;
    std::copy(half.begin(), half.end(), block.begin() + offset);
    return true;
}

}  // namespace

TBlockTransfer ReadConfigBlock(TDeviceLink& link) {
    TBlockTransfer t;
    // Started while another command waits for its reply (the wait pumps events): the
    // exchange refuses the read, and the count it leaves belongs to that other command,
    // which may well be ten bytes long. Let the exchange report the refusal, then stop.
    if (link.CmdBusy()) {
        link.SendCmd(FrameReadConfig(0x00), ReplyReadConfig);
        t.verdict = TBlockVerdict::Refused;
        return t;
    }
    for (int half = 0; half < 2; ++half) {
        const bool ok = ReadHalf(link, static_cast<std::uint8_t>(half * 8), t.block, t.count);
        if (link.IsShutDown()) {
            t.verdict = TBlockVerdict::Abandoned;
            return t;
        }
        if (!ok) {
            t.verdict = TBlockVerdict::ShortReply;
            t.half = half;
            return t;
        }
    }
    t.count = 0;
    // The replies carry no framing: a late answer to an earlier command can have the length
    // of a half. The block's own check byte tells.
    if (t.block[15] != CalcCrc(t.block)) t.verdict = TBlockVerdict::CrcMismatch;
    return t;
}

TBlockTransfer WriteConfigBlock(TDeviceLink& link, const TConfigBlock& block) {
    TBlockTransfer t;
    t.block = block;
    for (int half = 0; half < 2; ++half) {
        const std::size_t offset = static_cast<std::size_t>(half) * 8;
        link.SendCmd(FrameWriteConfig(static_cast<std::uint8_t>(offset), &block[offset]),
                     ReplyWriteConfig);
        // Closed while the half waited: the wait ended at once, and its count means nothing.
        if (link.IsShutDown()) {
            t.verdict = TBlockVerdict::Abandoned;
            return t;
        }
        if (link.RxCount() != ReplyWriteConfig) {
            t.verdict = TBlockVerdict::ShortReply;
            t.half = half;
            t.count = link.RxCount();
            return t;
        }
    }
    return t;
}

TConfigBlock ChangeConfigValues(const TConfigBlock& block, const TConfigChanges& changes) {
    TConfigValues v = BlockToValues(block);
    for (const auto& [field, value] : changes) SetFieldValue(v, field, value);
    return ValuesToBlock(v);
}

int FirstDifference(const TConfigBlock& a, const TConfigBlock& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<int>(i);
    return -1;
}
