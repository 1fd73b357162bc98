#include "app/logview.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// "\r\n" separates the lines of one message; a lone CR or LF breaks the line as well.
QString ViewText(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

}  // namespace

TPlainTextLogView::TPlainTextLogView(QPlainTextEdit* edit) : edit_(edit) {
    // An undo stack would keep every removed line alive for ever.
    edit_->document()->setUndoRedoEnabled(false);
    empty_ = edit_->document()->isEmpty();
}

int TPlainTextLogView::LineCount() const {
    return empty_ ? 0 : edit_->document()->blockCount();
}

void TPlainTextLogView::DeleteLastLine() {
    if (empty_) return;
    QTextDocument* doc = edit_->document();
    if (doc->blockCount() <= 1) {
        Clear();
        return;
    }
    // Select the last block together with the separator in front of it.
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

void TPlainTextLogView::InsertTop(const std::string& text) {
    QTextCursor c(edit_->document());
    c.movePosition(QTextCursor::Start);
    c.beginEditBlock();
    if (empty_)
        c.insertText(ViewText(text));
    else
        c.insertText(ViewText(text) + QLatin1Char('\n'));
    c.endEditBlock();
    empty_ = false;
}

void TPlainTextLogView::Clear() {
    edit_->clear();
    edit_->document()->setUndoRedoEnabled(false);  // clear() may reset it
    empty_ = true;
}
