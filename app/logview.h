#pragma once
// The log view over the main window's QPlainTextEdit `m`: newest lines at the top, trimmed
// from the bottom by the event log. Built for speed at large line caps: line count from the
// block count, the last line removed with one cursor operation, each message inserted at the
// top inside a single edit block, and no undo history kept.
#include "shell/eventlog.h"

class QPlainTextEdit;

class TPlainTextLogView : public TLogView {
public:
    explicit TPlainTextLogView(QPlainTextEdit* edit);

    int LineCount() const override;
    void DeleteLastLine() override;
    void InsertTop(const std::string& text) override;

    // Empties the view (no lines at all).
    void Clear();

private:
    QPlainTextEdit* edit_;
    // A document always has one block: this tells "no lines" from "one empty line".
    bool empty_ = true;
};
