#include "workflow/configflow.h"

#include <algorithm>
#include <array>
#include <string>

#include "device/protocol.h"
#include "link/devicelink.h"

namespace {

// Reads one half at offset into block[offset..offset+7]; the exchange's outcome, and whether
// exactly the expected reply came (the exchange has already logged what went wrong). Not sent
// (the port closed since the transfer began): false, with sent false.
bool ReadHalf(const TSendHalf& send, std::uint8_t offset, TConfigBlock& block, int& count,
              TExchangeOutcome& outcome, bool& sent) {
    const std::optional<TExchangeResult> r = send(FrameReadConfig(offset), ReplyReadConfig);
    sent = r.has_value();
    if (!sent) return false;
    outcome = r->outcome;
    count = r->Count();
    std::array<std::uint8_t, 8> half;
    if (r->reply.size() != ReplyReadConfig ||
        !DecodeConfigHalf(r->reply.data(), r->reply.size(), half))
        return false;
    std::copy(half.begin(), half.end(), block.begin() + offset);
    return true;
}

TSendHalf Through(TDeviceLink& link) {
    return [&link](const std::vector<std::uint8_t>& frame,
                   std::uint8_t expected) -> std::optional<TExchangeResult> {
        return link.SendCmd(frame, expected);
    };
}

}  // namespace

TBlockTransfer ReadConfigBlock(TDeviceLink& link) { return ReadConfigBlock(Through(link)); }

TBlockTransfer WriteConfigBlock(TDeviceLink& link, const TConfigBlock& block) {
    return WriteConfigBlock(Through(link), block);
}

TBlockTransfer ReadConfigBlock(const TSendHalf& send) {
    TBlockTransfer t;
    t.expected = ReplyReadConfig;
    for (int half = 0; half < 2; ++half) {
        TExchangeOutcome outcome{};
        bool sent = false;
        const bool ok =
            ReadHalf(send, static_cast<std::uint8_t>(half * 8), t.block, t.count, outcome, sent);
        if (!sent) {
            t.verdict = TBlockVerdict::PortChanged;
            t.half = half;
            t.count = 0;
            return t;
        }
        // Started while another command waits for its reply (the wait pumps events): the
        // exchange has refused the read and logged the refusal.
        if (outcome == TExchangeOutcome::Refused) {
            t.verdict = TBlockVerdict::Refused;
            t.count = 0;
            return t;
        }
        if (outcome == TExchangeOutcome::Abandoned) {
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

TBlockTransfer WriteConfigBlock(const TSendHalf& send, const TConfigBlock& block) {
    TBlockTransfer t;
    t.block = block;
    t.expected = ReplyWriteConfig;
    for (int half = 0; half < 2; ++half) {
        const std::size_t offset = static_cast<std::size_t>(half) * 8;
        const std::optional<TExchangeResult> sent = send(
            FrameWriteConfig(static_cast<std::uint8_t>(offset), &block[offset]), ReplyWriteConfig);
        if (!sent) {
            t.verdict = TBlockVerdict::PortChanged;
            t.half = half;
            return t;
        }
        const TExchangeResult& r = *sent;
        // Started while another command waits for its reply: the exchange has refused the
        // half and logged the refusal; nothing was sent.
        if (r.outcome == TExchangeOutcome::Refused) {
            t.verdict = TBlockVerdict::Refused;
            t.half = half;
            return t;
        }
        // Closed while the half waited: the wait ended at once, and nothing came for it.
        if (r.outcome == TExchangeOutcome::Abandoned) {
            t.verdict = TBlockVerdict::Abandoned;
            return t;
        }
        if (r.Count() != ReplyWriteConfig) {
            t.verdict = TBlockVerdict::ShortReply;
            t.half = half;
            t.count = r.Count();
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

std::string CrcFigures(const TConfigBlock& block) {
    return "stored " + std::to_string(block[15]) + ", computed " + std::to_string(CalcCrc(block));
}

std::string CrcMismatchQuestion(const TConfigBlock& block) {
    return "Configuration CRC error!\rReceived: " + std::to_string(block[15]) +
           ", calculated: " + std::to_string(CalcCrc(block)) + ".\rEdit anyway?";
}
