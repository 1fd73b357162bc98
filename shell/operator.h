#pragma once
// The operator's side of the conversation: the three standard message boxes and the
// default beep. The program shows real boxes (TMessageBoxOperator, app/msgboxoperator.h);
// tests put a recorder in its place that answers for the operator.
#include <string>

// Button codes returned by the boxes (the platform's values: on Windows its own macros).
#ifdef _WIN32
#include <windows.h>
#else
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
#endif

class TOperator {
public:
    virtual ~TOperator() = default;
    virtual int InfoBox(const std::string& text) = 0;      // "Information", OK
    virtual int ErrorBox(const std::string& text) = 0;     // "Error", OK
    virtual int QuestionBox(const std::string& text) = 0;  // "Question", Yes/No
    virtual void Beep() = 0;                               // the default beep
};
