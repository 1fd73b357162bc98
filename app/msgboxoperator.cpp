#include "app/msgboxoperator.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace {

QString BoxText(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

bool OnGuiThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

int Show(QMessageBox::Icon icon, const QString& caption, const std::string& text,
         QMessageBox::StandardButtons buttons) {
    if (!QCoreApplication::instance()) return IDOK;
    const QString body = BoxText(text);
    if (!OnGuiThread()) {
        // Widgets live on the main thread only. A box asked for by another thread is shown
        // there later; waiting for it could deadlock with a main thread that waits for us.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [icon, caption, body] {
                QMessageBox box(icon, caption, body, QMessageBox::Ok, QApplication::activeWindow());
                box.setWindowFlag(Qt::WindowStaysOnTopHint);
                box.exec();
            },
            Qt::QueuedConnection);
        return IDOK;
    }
    QMessageBox box(icon, caption, body, buttons, QApplication::activeWindow());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    switch (box.exec()) {
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        case QMessageBox::Ok: return IDOK;
        default: return buttons.testFlag(QMessageBox::No) ? IDNO : IDCANCEL;
    }
}

}  // namespace

int TMessageBoxOperator::InfoBox(const std::string& text) {
    return Show(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok);
}

int TMessageBoxOperator::ErrorBox(const std::string& text) {
    return Show(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
}

int TMessageBoxOperator::QuestionBox(const std::string& text) {
    return Show(QMessageBox::Question, QStringLiteral("Question"), text,
                QMessageBox::Yes | QMessageBox::No);
}

void TMessageBoxOperator::Beep() {
    if (!QCoreApplication::instance()) return;
    if (OnGuiThread())
        QApplication::beep();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QApplication::beep(); },
                                  Qt::QueuedConnection);
}
