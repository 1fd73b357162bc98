/*
 * Runs one non-modal dialog that is filled afresh for each request. Ask sets the line and the
 * note, then shows the window; OK or Enter leads to accept, which hands the text on by signal.
 */
#include "app/serialdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/showbeside.h"

TSerialDialog::TSerialDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SerialNumber"));
    setWindowTitle(QStringLiteral("Serial Number"));
    // Ask returns at once, so the answer arrives later through serialGiven.
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("Type or scan the device's &serial number:"), this);
    serial_ = new QLineEdit(this);
    serial_->setObjectName(QStringLiteral("serial"));
    serial_->setMaxLength(kMaxLength);
    serial_->setMinimumWidth(260);
    // The buddy lets the prompt's Alt+S shortcut move the focus to the line.
    prompt->setBuddy(serial_);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("serialNote"));
    note_->setTextFormat(Qt::PlainText);  // it may hold the device's text
    note_->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    // Enter in the line is OK: a scanner's Enter gives the serial at once.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(prompt);
    layout->addWidget(serial_);
    layout->addWidget(note_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TSerialDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TSerialDialog::reject);
    adjustSize();
}

void TSerialDialog::Ask(QWidget* beside, const QString& current, const QString& note) {
    // A current serial longer than kMaxLength is cut to 64 characters here.
    serial_->setText(current);
    serial_->selectAll();
    note_->setText(note);
    ShowWindowBeside(this, beside, placed_);
    // Focus may still be on a button from the last showing, and a scan must land in the line.
    serial_->setFocus(Qt::OtherFocusReason);
}

void TSerialDialog::accept() {
    // A blank line is still given, as an empty string.
    const QString serial = serial_->text().trimmed();
    QDialog::accept();  // hidden before the window acts on it (its log, its title)
    emit serialGiven(serial);
}
