#pragma once
// The configuration dialog: shows the seven values of a configuration block for editing and
// builds a new block (fixed bytes and CRC included) from what the operator typed. It knows
// nothing of the device; RunConfiguration (config/transfer.h) fills Block, runs the dialog
// modally and writes Block back after OK. Created hidden once and reused.
#include <QDialog>

#include "config/configblock.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    // The dialog's own block: filled before the dialog is shown, read back after OK.
    TConfigBlock Block{};

    // Fills the controls from Block; runs each time the dialog is shown.
    void FormActivate();
    // Builds Block from the controls and shows its CRC.
    void editChange();
    void BitBtn1Click();  // "OK": editChange, then close with the OK result
    void BitBtn3Click();  // "CRC": editChange only; the dialog stays open

    QLineEdit* zgo = nullptr;
    QLineEdit* lbo = nullptr;
    QLineEdit* ht = nullptr;
    QLineEdit* lm19 = nullptr;
    QLineEdit* batdiv = nullptr;
    QLineEdit* tempdiv = nullptr;
    QCheckBox* autoCal = nullptr;  // object name "auto"
    QLineEdit* crc = nullptr;      // display only
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
