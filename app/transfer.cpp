#include "app/transfer.h"

#include <optional>

#include "app/configdialog.h"
#include "shell/operator.h"
#include "workflow/configeditor.h"
#include "workflow/configflow.h"
#include "workflow/devicesession.h"

namespace {

// The dialog as the session's editor; the question about a block failing its check byte is
// the operator's.
class TDialogEditor final : public TConfigEditor {
public:
    TDialogEditor(TOperator& op, TConfigDialog& dialog) : op_(op), dialog_(dialog) {}
    bool EditDespiteCrc(const TConfigBlock& block) override {
        return op_.QuestionBox(CrcMismatchQuestion(block)) == TAnswer::Yes;
    }
    std::optional<TConfigBlock> Edit(const TConfigBlock& block) override {
        return dialog_.Edit(block);
    }

private:
    TOperator& op_;
    TConfigDialog& dialog_;
};

}  // namespace

void RunConfiguration(TDeviceSession& session, TOperator& op, TConfigDialog& dialog) {
    TDialogEditor editor(op, dialog);
    const TConfigEditResult r = session.EditConfig(editor);
    if (!r.error.empty()) op.ErrorBox(r.error);
}
