#pragma once
// "Serial Number...": a small window beside the main window with one line where the
// technician types the device's serial number, or scans it (a barcode scanner types like a
// keyboard and ends with Enter). Enter or OK gives the text, trimmed, and the window goes;
// Escape or Cancel gives nothing. What becomes of the serial is the main window's business.
#include <QDialog>

class QLabel;
class QLineEdit;

class TSerialDialog : public QDialog {
    Q_OBJECT
public:
    // The longest serial taken; a scanner that runs on (no Enter) stops here.
    static constexpr int kMaxLength = 64;

    explicit TSerialDialog(QWidget* parent = nullptr);

    // Shows the window beside `beside` (placed the first time only) with current in the line,
    // chosen whole so that a scan or typing replaces it, and note saying where it goes.
    void Ask(QWidget* beside, const QString& current, const QString& note);

signals:
    void serialGiven(const QString& serial);

public slots:
    void accept() override;

private:
    QLineEdit* serial_ = nullptr;  // "serial"
    QLabel* note_ = nullptr;       // "serialNote"
    bool placed_ = false;
};
