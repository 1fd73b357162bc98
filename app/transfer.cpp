#include "app/transfer.h"

#include <string>

#include "app/configdialog.h"
#include "shell/operator.h"
#include "workflow/configflow.h"
#include "workflow/devicesession.h"

void RunConfiguration(TDeviceSession& session, TOperator& op, TConfigDialog& dialog) {
    // A refusal, a reply of the wrong length or a close: the exchange has said what went
    // wrong, or nothing may be shown any more.
    const TBlockTransfer read = session.ReadConfig();
    if (read.verdict != TBlockVerdict::Ok && read.verdict != TBlockVerdict::CrcMismatch) return;
    // A block failing its check byte may be a late answer to an earlier command; a device
    // whose stored block really is damaged is still repaired through the dialog, once the
    // operator has said so.
    if (read.verdict == TBlockVerdict::CrcMismatch &&
        op.QuestionBox(CrcMismatchQuestion(read.block)) != TAnswer::Yes)
        return;

    const std::optional<TConfigBlock> edited = dialog.Edit(read.block);
    if (!edited) return;

    const TBlockTransfer written = session.WriteConfig(*edited);
    if (written.verdict == TBlockVerdict::ShortReply) op.ErrorBox(kWriteErrorText);
}
