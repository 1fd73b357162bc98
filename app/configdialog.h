#pragma once
// The configuration dialog: shows the seven values of a configuration block for editing and
// builds a new block (fixed bytes and CRC included) from what the operator typed. It knows
// nothing of the device: RunConfiguration (app/transfer.h) reads the block, hands it to
// Edit and writes back what Edit hands back. Created hidden once and reused. Its controls
// carry their component names as object names ("zgo", ..., "crc", "BitBtn1" OK, "BitBtn2"
// Cancel, "BitBtn3" CRC).
#include <QDialog>
#include <optional>

#include "config/configblock.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class TConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit TConfigDialog(QWidget* parent = nullptr);

    // Runs the dialog modally on block: after OK the block built from the values typed, after
    // Cancel (or Esc, or the close box) none.
    std::optional<TConfigBlock> Edit(const TConfigBlock& block);

    // The dialog's block: the one it was given, or the one built from the controls by the
    // latest OK or "CRC".
    const TConfigBlock& Block() const { return block_; }
    // Takes block and shows its values (as showing the dialog does).
    void SetBlock(const TConfigBlock& block);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onOk();   // builds the block, then closes with the OK result
    void onCrc();  // builds the block and shows its CRC; the dialog stays open

private:
    void showBlock();   // fills the controls from the block
    void buildBlock();  // builds the block from the controls and shows its CRC

    TConfigBlock block_{};
    QLineEdit* zeroGasEdit_ = nullptr;          // "zgo"
    QLineEdit* lowBatteryEdit_ = nullptr;       // "lbo"
    QLineEdit* preheatEdit_ = nullptr;          // "ht"
    QLineEdit* zeroTemperatureEdit_ = nullptr;  // "lm19"
    QLineEdit* batteryDivEdit_ = nullptr;       // "batdiv"
    QLineEdit* temperatureDivEdit_ = nullptr;   // "tempdiv"
    QCheckBox* autoCalibrationBox_ = nullptr;   // "auto"
    QLineEdit* crcEdit_ = nullptr;              // "crc", display only
    QPushButton* okButton_ = nullptr;           // "BitBtn1"
    QPushButton* cancelButton_ = nullptr;       // "BitBtn2"
    QPushButton* crcButton_ = nullptr;          // "BitBtn3"
};
