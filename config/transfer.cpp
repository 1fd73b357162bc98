#include "config/transfer.h"

#include <algorithm>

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

    form3.Block = block;
    if (form3.exec() != QDialog::Accepted) return;
    block = form3.Block;

    link.SendCmd(FrameWriteConfig(0x00, &block[0]), ReplyWriteConfig);
    if (link.RxCount() == ReplyWriteConfig)
        link.SendCmd(FrameWriteConfig(0x08, &block[8]), ReplyWriteConfig);
    if (link.RxCount() != ReplyWriteConfig) op.ErrorBox("Write error!");
}
