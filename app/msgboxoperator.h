#pragma once
// The real message boxes: QMessageBox, always on top, with the standard captions, icons and
// buttons. Texts use "\r" (or "\r\n") for line breaks. Boxes are shown on the main thread only:
// from another thread a message is shown there later and answered OK at once, and a question
// is answered No at once without being shown. Only the operator's click gives TAnswer::Yes.
#include "shell/operator.h"

class TMessageBoxOperator : public TOperator {
public:
    TAnswer InfoBox(const std::string& text) override;
    TAnswer ErrorBox(const std::string& text) override;
    TAnswer QuestionBox(const std::string& text) override;
    void Beep() override;
};
