#include "config/transfer.h"

#include <algorithm>
#include <string>

#include "shell/operator.h"
#include "config/form3.h"
#include "device/protocol.h"
#include "link/devicelink.h"

namespace {

// Reads one half at offset into block[offset..offset+7]; false unless exactly the
// expected reply came (the exchange has already told the operator what went wrong).
bool ReadHalf(TDeviceLink& link, std::uint8_t offset, TConfigBlock& block) {
    link.SendCmd(FrameReadConfig(offset), ReplyReadConfig);
    const std::vector<std::uint8_t> rx = link.RxBytes();  // one snapshot: count and bytes agree
    std::array<std::uint8_t, 8> half;
    if (rx.size() != ReplyReadConfig || !DecodeConfigHalf(rx.data(), rx.size(), half))
        return false;
    std::copy(half.begin(), half.end(), block.begin() + offset);
    return true;
}

}  // namespace

std::string CrcMismatchQuestion(const TConfigBlock& block) {
    return "Configuration CRC error!\rReceived: " + std::to_string(block[15]) +
           ", calculated: " + std::to_string(CalcCrc(block)) + ".\rEdit anyway?";
}

void RunConfiguration(TDeviceLink& link, TOperator& op, TForm3& form3) {
    // Started while another command waits for its reply (the wait pumps events): the
    // exchange refuses the read, and the count it leaves belongs to that other command,
    // which may well be ten bytes long. Let the exchange report the refusal, then stop.
    if (link.CmdBusy()) {
        link.SendCmd(FrameReadConfig(0x00), ReplyReadConfig);
        return;
    }

    TConfigBlock block{};
    if (!ReadHalf(link, 0x00, block)) return;
    if (!ReadHalf(link, 0x08, block)) return;

    // The replies carry no framing: a late answer to an earlier command can have the length
    // of a half. The block's own check byte tells; a device whose stored block really is
    // damaged is still repaired through the dialog, once the operator has said so.
    if (block[15] != CalcCrc(block) && op.QuestionBox(CrcMismatchQuestion(block)) != IDYES)
        return;

    form3.Block = block;
    if (form3.exec() != QDialog::Accepted) return;
    block = form3.Block;

    link.SendCmd(FrameWriteConfig(0x00, &block[0]), ReplyWriteConfig);
    if (link.RxCount() == ReplyWriteConfig)
        link.SendCmd(FrameWriteConfig(0x08, &block[8]), ReplyWriteConfig);
    if (link.RxCount() != ReplyWriteConfig) op.ErrorBox("Write error!");
}
