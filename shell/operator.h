#pragma once
// The operator's side of the conversation: the three standard message boxes and the
// default beep. The program shows real boxes (TMessageBoxOperator, app/msgboxoperator.h);
// tests put a recorder in its place that answers for the operator.
#include <string>

// The button the operator answered a box with (Cancel: closed it with Esc or its close box).
enum class TAnswer { Ok, Cancel, Yes, No };

class TOperator {
public:
    virtual ~TOperator() = default;
    virtual TAnswer InfoBox(const std::string& text) = 0;      // "Information", OK
    virtual TAnswer ErrorBox(const std::string& text) = 0;     // "Error", OK
    virtual TAnswer QuestionBox(const std::string& text) = 0;  // "Question", Yes/No
    virtual void Beep() = 0;                                   // the default beep
};
