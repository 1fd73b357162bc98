#include "config/transfer.h"

#include <string>

#include "config/form3.h"
#include "shell/operator.h"
#include "workflow/configflow.h"

std::string CrcMismatchQuestion(const TConfigBlock& block) {
    return "Configuration CRC error!\rReceived: " + std::to_string(block[15]) +
           ", calculated: " + std::to_string(CalcCrc(block)) + ".\rEdit anyway?";
}

void RunConfiguration(TDeviceLink& link, TOperator& op, TForm3& form3) {
    // A refusal, a reply of the wrong length or a close: the exchange has said what went
    // wrong, or nothing may be shown any more.
    const TBlockTransfer read = ReadConfigBlock(link);
    if (read.verdict != TBlockVerdict::Ok && read.verdict != TBlockVerdict::CrcMismatch) return;
    // A block failing its check byte may be a late answer to an earlier command; a device
    // whose stored block really is damaged is still repaired through the dialog, once the
    // operator has said so.
    if (read.verdict == TBlockVerdict::CrcMismatch &&
        op.QuestionBox(CrcMismatchQuestion(read.block)) != IDYES)
        return;

    form3.Block = read.block;
    if (form3.exec() != QDialog::Accepted) return;

    const TBlockTransfer written = WriteConfigBlock(link, form3.Block);
    if (written.verdict == TBlockVerdict::ShortReply) op.ErrorBox("Write error!");
}
