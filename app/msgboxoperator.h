#pragma once
// The real message boxes: QMessageBox, always on top, with the standard captions, icons and
// buttons. Texts use "\r" (or "\r\n") for line breaks.
#include "shell/operator.h"

class TMessageBoxOperator : public TOperator {
public:
    int InfoBox(const std::string& text) override;
    int ErrorBox(const std::string& text) override;
    int QuestionBox(const std::string& text) override;
    void Beep() override;
};
