#include "app/msgboxoperator.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "qttext/qttext.h"

namespace {

QString BoxText(const std::string& text) {
    QString s = QStr(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

bool OnGuiThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The answer of a box nobody could answer: No for a question, so that a restart or a
// calibration never starts unasked; OK otherwise. Never Yes.
TAnswer Unanswered(QMessageBox::StandardButtons buttons) {
    return buttons.testFlag(QMessageBox::No) ? TAnswer::No : TAnswer::Ok;
}

TAnswer Show(QMessageBox::Icon icon, const QString& caption, const std::string& text,
             QMessageBox::StandardButtons buttons) {
    if (!QCoreApplication::instance()) return Unanswered(buttons);
    const QString body = BoxText(text);
    if (!OnGuiThread()) {
        // Widgets live on the main thread only, and waiting there for the operator could
        // deadlock with a main thread that waits for us. So the caller gets its answer at
        // once: a question is answered No and not shown (its answer would go nowhere); a
        // message is shown on the main thread later.
        if (buttons.testFlag(QMessageBox::No)) return Unanswered(buttons);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [icon, caption, body] {
                QMessageBox box(icon, caption, body, QMessageBox::Ok, QApplication::activeWindow());
                box.setWindowFlag(Qt::WindowStaysOnTopHint);
                box.exec();
            },
            Qt::QueuedConnection);
        return Unanswered(buttons);
    }
    QMessageBox box(icon, caption, body, buttons, QApplication::activeWindow());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    switch (box.exec()) {
        case QMessageBox::Yes: return TAnswer::Yes;
        case QMessageBox::No: return TAnswer::No;
        case QMessageBox::Ok: return TAnswer::Ok;
        default:
            return buttons.testFlag(QMessageBox::No) ? TAnswer::No
                                                     : TAnswer::Cancel;  // Esc, close box
    }
}

}  // namespace

TAnswer TMessageBoxOperator::InfoBox(const std::string& text) {
    return Show(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok);
}

TAnswer TMessageBoxOperator::ErrorBox(const std::string& text) {
    return Show(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
}

TAnswer TMessageBoxOperator::QuestionBox(const std::string& text) {
    return Show(QMessageBox::Question, QStringLiteral("Question"), text,
                QMessageBox::Yes | QMessageBox::No);
}

void TMessageBoxOperator::Beep() {
    if (!QCoreApplication::instance()) return;
    if (OnGuiThread())
        QApplication::beep();
    else
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QApplication::beep(); }, Qt::QueuedConnection);
}
