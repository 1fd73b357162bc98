/*
 * Shows a configuration block as editable numbers and turns what is typed back into a block. Both
 * directions share block_: showBlock copies it into the controls and buildBlock replaces it from
 * them, so between those calls typed text and block_ may differ. Edit stores the caller's block
 * and runs the modal loop; the show event fills the controls, OK rebuilds block_ and accepts, and
 * Edit returns it. Every control sits at fixed pixel coordinates computed from the constants
 * below.
 */
#include "app/configdialog.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>

namespace {

constexpr int kLabelLeft = 16;
constexpr int kEditLeft = 197;
constexpr int kEditWidth = 80;
constexpr int kEditHeight = 21;
constexpr int kFirstRowTop = 14;
constexpr int kRowStep = 31;  // eight rows, then the buttons
constexpr int kButtonTop = 268;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 30;

QPixmap CheckMarkPicture() {
    QPixmap pm(16, 16);
    // A new pixmap's pixels are undefined until filled; without this the button would not show
    // through around the strokes.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 128, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(6.5, 12.5);
    tick.lineTo(13.5, 3.5);
    p.drawPath(tick);
    return pm;
}

QPixmap CrossPicture() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    return pm;
}

// Rows count from 0. Row 7, the last, starts at 14 + 7 * 31 = 231 and its edit ends at 252,
// leaving 16 pixels above the buttons at 268.
int RowTop(int row) { return kFirstRowTop + row * kRowStep; }

QLineEdit* MakeEdit(QWidget* parent, const char* name, int row) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(kEditLeft, RowTop(row), kEditWidth, kEditHeight);
    return e;
}

void MakeLabel(QWidget* parent, const char* name, const char* text, int row) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    // The label stops 4 pixels short of the edits: 197 - 16 - 4 = 177 wide, so it ends at 193. A
    // longer text is cut off, not wrapped.
    l->setGeometry(kLabelLeft, RowTop(row), kEditLeft - kLabelLeft - 4, kEditHeight);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int left) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
    b->setIconSize(QSize(16, 16));
    // Otherwise Qt makes the first button the dialog's default, pressed by Enter anywhere.
    b->setAutoDefault(false);
    return b;
}

// The edits carry no validator, so any text can arrive here, empty included; DialogNumber alone
// decides what number it becomes.
long EditNumber(const QLineEdit* e) { return DialogNumber(e->text().toStdString()); }

}  // namespace

TConfigDialog::TConfigDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Configuration"));
    // No layout manages the controls, so this size has to be changed together with the row and
    // button constants.
    setFixedSize(295, 314);
    setSizeGripEnabled(false);
    QFont f(QStringLiteral("Liberation Sans"));
    // Sized in pixels like the controls, so the text keeps its proportion to the fixed rows.
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);

    MakeLabel(this, "Label1", ConfigFieldLabel(TConfigField::Zgo), 0);
    zeroGasEdit_ = MakeEdit(this, "zgo", 0);
    MakeLabel(this, "Label2", ConfigFieldLabel(TConfigField::Lbo), 1);
    lowBatteryEdit_ = MakeEdit(this, "lbo", 1);
    MakeLabel(this, "Label3", ConfigFieldLabel(TConfigField::Ht), 2);
    preheatEdit_ = MakeEdit(this, "ht", 2);
    MakeLabel(this, "Label4", ConfigFieldLabel(TConfigField::Lm19), 3);
    zeroTemperatureEdit_ = MakeEdit(this, "lm19", 3);
    MakeLabel(this, "Label5", ConfigFieldLabel(TConfigField::Batdiv), 4);
    batteryDivEdit_ = MakeEdit(this, "batdiv", 4);
    MakeLabel(this, "Label6", ConfigFieldLabel(TConfigField::Tempdiv), 5);
    temperatureDivEdit_ = MakeEdit(this, "tempdiv", 5);
    autoCalibrationBox_ =
        new QCheckBox(QString::fromLatin1(ConfigFieldLabel(TConfigField::Auto)), this);
    autoCalibrationBox_->setObjectName(QStringLiteral("auto"));
    // Spans the label and edit columns: 197 + 80 - 16 = 261 wide, ending at 277 like the edits
    // above it.
    autoCalibrationBox_->setGeometry(kLabelLeft, RowTop(6), kEditLeft + kEditWidth - kLabelLeft,
                                     kEditHeight);
    MakeLabel(this, "Label7", "CRC", 7);
    crcEdit_ = MakeEdit(this, "crc", 7);
    crcEdit_->setEnabled(false);  // shows the CRC, never edited

    // Three 80-pixel buttons with equal gaps across the 295-pixel width.
    const int gap = (width() - 3 * kButtonWidth) / 4;
    // The division drops the remainder: (295 - 240) / 4 gives 13, so the buttons start at 13, 106
    // and 199 and the last one ends at 279.
    okButton_ = MakeButton(this, "BitBtn1", "OK", gap);
    okButton_->setIcon(QIcon(CheckMarkPicture()));
    cancelButton_ = MakeButton(this, "BitBtn2", "Cancel", 2 * gap + kButtonWidth);
    cancelButton_->setIcon(QIcon(CrossPicture()));
    crcButton_ = MakeButton(this, "BitBtn3", "CRC", 3 * gap + 2 * kButtonWidth);

    QWidget* order[] = {zeroGasEdit_,         lowBatteryEdit_, preheatEdit_,
                        zeroTemperatureEdit_, batteryDivEdit_, temperatureDivEdit_,
                        autoCalibrationBox_,  crcEdit_,        okButton_,
                        cancelButton_,        crcButton_};
    // Links each control to the one before it, hence the start at 1. A new control needs its place
    // in the array; the disabled CRC edit is in the chain but Tab passes over it.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    connect(okButton_, &QPushButton::clicked, this, &TConfigDialog::onOk);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(crcButton_, &QPushButton::clicked, this, &TConfigDialog::onCrc);
}

std::optional<TConfigBlock> TConfigDialog::Edit(const TConfigBlock& block) {
    // Stored before exec, because the show event that exec causes fills the controls from block_.
    block_ = block;
    // Pressing "CRC" before Cancel has already replaced block_; that block is not handed back, and
    // the next Edit overwrites it.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return block_;
}

// Fills the controls itself, since a dialog already on screen gets no new show event. Values typed
// but not yet built are lost.
void TConfigDialog::SetBlock(const TConfigBlock& block) {
    block_ = block;
    showBlock();
}

void TConfigDialog::showBlock() {
    const TConfigValues v = BlockToValues(block_);
    zeroGasEdit_->setText(QString::number(v.zgo));
    lowBatteryEdit_->setText(QString::number(v.lbo));
    preheatEdit_->setText(QString::number(v.ht));
    zeroTemperatureEdit_->setText(QString::number(v.lm19));
    batteryDivEdit_->setText(QString::number(v.batdiv));
    temperatureDivEdit_->setText(QString::number(v.tempdiv));
    autoCalibrationBox_->setChecked(v.autoCal);
    crcEdit_->setText(QString::number(v.crc));
}

void TConfigDialog::buildBlock() {
    TConfigValues v;
    v.zgo = EditNumber(zeroGasEdit_);
    v.lbo = EditNumber(lowBatteryEdit_);
    v.ht = EditNumber(preheatEdit_);
    v.lm19 = EditNumber(zeroTemperatureEdit_);
    v.batdiv = EditNumber(batteryDivEdit_);
    v.tempdiv = EditNumber(temperatureDivEdit_);
    v.autoCal = autoCalibrationBox_->isChecked();
    // v.crc is left unset, and the CRC shown next is read from element 15 of the built block. The
    // other edits keep the text as typed, even where the conversion gave a different number.
    block_ = ValuesToBlock(v);
    crcEdit_->setText(QString::number(block_[15]));
}

void TConfigDialog::onOk() {
    // Must come before accept: Edit returns block_ as it stands, and values typed since the last
    // "CRC" press are not in it yet.
    buildBlock();
    accept();
}

void TConfigDialog::onCrc() { buildBlock(); }

void TConfigDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only a show asked for by the program fills the controls; the window system's own
    // shows (a restore) and re-activations leave the operator's edits alone.
    if (!event->spontaneous()) {
        showBlock();
        // The dialog is reused, so without this the focus could stay on the control used last
        // time.
        zeroGasEdit_->setFocus(Qt::OtherFocusReason);
    }
}

void TConfigDialog::keyPressEvent(QKeyEvent* event) {
    // Esc presses "Cancel", so it takes the same path as a click on it.
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
        event->accept();
        // click() goes through the button's own signal to reject. Esc with Shift, Ctrl or Alt does
        // not get here and goes on to QDialog.
        cancelButton_->click();
        return;
    }
    // No default button: Enter in an edit or on the check box must not write the block to
    // the device. Enter on a focused button presses that button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // With the focus on an edit or the check box the cast gives null and the key is simply
        // swallowed. Returning afterwards keeps QDialog from handling Enter too.
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isEnabled()) b->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
