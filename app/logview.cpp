#include "app/logview.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "qttext/qttext.h"

namespace {

// Laying out a line costs about a microsecond per character, so a streaming device's
// 30,000-character chunks would hold the reader up for 30 ms each. The view shows the start
// of such a line with a mark; the log file keeps every character.
constexpr qsizetype kMaxViewLine = 1024;
const QString kCutMark = QStringLiteral(" ...");

// "\r\n" separates the lines of one message; a lone CR or LF breaks the line as well.
QString ViewText(const std::string& text) {
    QString s = QStr(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (s.size() <= kMaxViewLine) return s;
    QString out;
    qsizetype start = 0;
    while (start <= s.size()) {
        qsizetype end = s.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = s.size();
        if (start > 0) out += QLatin1Char('\n');
        if (end - start > kMaxViewLine) {
            out += QStringView(s).mid(start, kMaxViewLine);
            out += kCutMark;
        } else {
            out += QStringView(s).mid(start, end - start);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

TPlainTextLogView::TPlainTextLogView(QPlainTextEdit* edit) : edit_(edit) {
    // An undo stack would keep every removed line alive for ever.
    edit_->document()->setUndoRedoEnabled(false);
    empty_ = edit_->document()->isEmpty();
}

int TPlainTextLogView::LineCount() const { return empty_ ? 0 : edit_->document()->blockCount(); }

void TPlainTextLogView::DeleteLastLine() {
    if (empty_) return;
    QTextDocument* doc = edit_->document();
    if (doc->blockCount() <= 1) {
        Clear();
        return;
    }
    // Remove the last block together with the separator in front of it. The positions come
    // from the block itself (no cursor movement, which would lay text out), and the edit
    // block holds back the cursor's x position until the removal is done. Only the end of
    // the document changes, so only that is laid out again.
    const QTextBlock last = doc->lastBlock();
    QTextCursor c(doc);
    c.beginEditBlock();
    c.setPosition(last.position() - 1);
    c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.endEditBlock();
}

void TPlainTextLogView::InsertTop(const std::string& text) {
    // A new cursor stands at the start already. One edit block for the insertion alone:
    // the trimming at the far end must stay outside it, or the change would span the whole
    // document and all of it would be laid out again for every line.
    QTextCursor c(edit_->document());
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
