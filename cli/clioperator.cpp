/*
 * Holds the link's message boxes as single lines and answers each at once, until TakeJoined folds
 * them into a failure's message or Flush prints them; both empty the queue, so no box is reported
 * twice.
 */
#include "cli/clioperator.h"

#include "cli/clioutput.h"
#include "shell/sysbeep.h"

TAnswer TCliOperator::InfoBox(const std::string& text) {
    pending_.push_back(OneLine(text));
    return TAnswer::Ok;
}

TAnswer TCliOperator::ErrorBox(const std::string& text) {
    pending_.push_back(OneLine(text));
    return TAnswer::Ok;
}

TAnswer TCliOperator::QuestionBox(const std::string& text) {
    // The answer is recorded with the question.
    pending_.push_back(OneLine(text) + " (answered No)");
    return TAnswer::No;
}

void TCliOperator::Beep() {
    ++beeps_;
    SystemBeep();
}

std::string TCliOperator::TakeJoined() {
    std::string out;
    for (const auto& p : pending_) out += (out.empty() ? "" : "; ") + p;
    pending_.clear();
    return out;
}

void TCliOperator::Flush(std::ostream& err) {
    for (const auto& p : pending_) err << "vorlane-cli: " << p << '\n';
    err.flush();
    pending_.clear();
}
