#pragma once
// The operator of a program without windows: the link's message boxes become lines on
// standard error. A box is held until the step that raised it has been judged, so that a
// failing step reports in one line ("cannot open port ...: CreateFile ...: No such file or
// directory") and a box during a step that succeeded still reaches standard error on its
// own line. A question is never answered Yes: nobody is there to answer it, and whatever
// changes the device is confirmed on the command line instead (--yes).
#include <ostream>
#include <string>
#include <vector>

#include "shell/operator.h"

class TCliOperator : public TOperator {
public:
    TAnswer InfoBox(const std::string& text) override;
    TAnswer ErrorBox(const std::string& text) override;
    TAnswer QuestionBox(const std::string& text) override;  // always TAnswer::No
    void Beep() override;                                   // nothing: the exit status tells

    bool HasPending() const { return !pending_.empty(); }
    // The boxes held, each on one line, joined by "; "; empty when none. Clears them.
    std::string TakeJoined();
    // Writes each box held as "vorlane-cli: TEXT" on its own line, and clears them.
    void Flush(std::ostream& err);
    int Beeps() const { return beeps_; }

private:
    std::vector<std::string> pending_;
    int beeps_ = 0;
};
