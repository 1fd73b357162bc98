/*
 * Lets the operator pick a serial port and speed, and closes once the choice has been kept. The
 * path field is what counts: choosing a listed port merely copies its path there, and typing
 * another path drops the list's selection. The constructor fills the fields from the current
 * settings before the first listing, because the listing looks for the path field's port among
 * those found. OK runs in a fixed order: check the entries, hand them to saveSettings, store them
 * in chosen_, close.
 */
#include "app/portdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "qttext/qttext.h"
#include "shell/operator.h"
#include "shell/settings.h"
#include "workflow/portflow.h"

namespace {

// Offered for convenience: the box is editable, so another speed can be typed, and CheckPortEntry
// judges whatever text stands there.
const int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

}  // namespace

TPortDialog::TPortDialog(TOperator& op, const TPortSettings& current,
                         const std::string& iniFileName, const std::string& logFileName,
                         QWidget* parent, std::string byIdDir)
    : QDialog(parent), op_(op), byIdDir_(std::move(byIdDir)), chosen_(current) {
    setObjectName(QStringLiteral("PortDialog"));
    setWindowTitle(QStringLiteral("Port"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Serial ports on this machine:"), this));
    ports_ = new QTreeWidget(this);
    ports_->setObjectName(QStringLiteral("ports"));
    ports_->setColumnCount(2);
    ports_->setHeaderLabels({QStringLiteral("Port"), QStringLiteral("What it is")});
    ports_->setRootIsDecorated(false);
    ports_->setAllColumnsShowFocus(true);
    ports_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ports_->setMinimumSize(560, 140);
    layout->addWidget(ports_, 1);

    auto* grid = new QGridLayout;
    auto* pathLabel = new QLabel(QStringLiteral("Port:"), this);
    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("path"));
    path_->setPlaceholderText(QStringLiteral("/dev/ttyUSB0, COM1, or any other path"));
    pathLabel->setBuddy(path_);
    refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
    refresh_->setObjectName(QStringLiteral("refresh"));
    // A dialog's push buttons take the Enter key while they have the focus; with this off, Enter
    // stays with OK.
    refresh_->setAutoDefault(false);
    auto* baudLabel = new QLabel(QStringLiteral("Speed:"), this);
    baud_ = new QComboBox(this);
    baud_->setObjectName(QStringLiteral("baud"));
    baud_->setEditable(true);
    for (int s : kSpeeds) baud_->addItem(QString::number(s));
    baudLabel->setBuddy(baud_);
    grid->addWidget(pathLabel, 0, 0);
    grid->addWidget(path_, 0, 1);
    grid->addWidget(refresh_, 0, 2);
    grid->addWidget(baudLabel, 1, 0);
    grid->addWidget(baud_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("bits per second, 8N1"), this), 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    files_ =
        new QLabel(QStr("Settings file: " + iniFileName + "\nLog file: " + logFileName), this);
    files_->setObjectName(QStringLiteral("files"));
    files_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    files_->setEnabled(false);  // greyed: information, not an entry
    layout->addWidget(files_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName(QStringLiteral("buttons"));
    layout->addWidget(buttons_);

    // Goes to OkClick and not straight to accept(), so a refused entry can keep the dialog open.
    connect(buttons_, &QDialogButtonBox::accepted, this, &TPortDialog::OkClick);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(refresh_, &QPushButton::clicked, this, &TPortDialog::Refresh);
    // Selection, not the current item: the list gets a current item when it takes the focus,
    // which must not overwrite the port the settings name.
    connect(ports_, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Clearing the list or its selection also ends up here, with nothing selected; the path
        // field then keeps its text.
        const auto chosen = ports_->selectedItems();
        if (!chosen.isEmpty()) path_->setText(chosen.front()->text(0));
    });
    connect(ports_, &QTreeWidget::itemDoubleClicked, this, [this] { OkClick(); });
    // A path typed in is no longer the listed port that was chosen.
    connect(path_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited comes from the operator's typing, not from setText, so copying a chosen port
        // into the field does not lead back here.
        const auto chosen = ports_->selectedItems();
        if (!chosen.isEmpty() && chosen.front()->text(0) != text) ports_->clearSelection();
    });

    baud_->setEditText(QString::number(current.baud));
    path_->setText(QStr(current.port));  // as written, whether listed or not
    Refresh();
}

void TPortDialog::Refresh() {
    const std::string typed = path_->text().toStdString();
    const std::string wanted = PortDevice(typed);
    ports_->clear();
    QTreeWidgetItem* match = nullptr;
    for (const TPortEntry& e : ListPorts(byIdDir_)) {
        std::string what = e.description;
        if (e.path != e.device) what += " (" + e.device + ")";
        auto* item = new QTreeWidgetItem(ports_, {QStr(e.path), QStr(what)});
        item->setToolTip(0, QStr(e.device));
        // The first entry that fits wins, by its listed path or by the device behind it. With
        // "/dev/ttyUSB0" in the field and that port listed under a by-id link, the paths differ
        // but the devices agree, so the link's row is marked. An empty field marks none.
        if (!match && !typed.empty() && (typed == e.path || wanted == e.device)) match = item;
    }
    if (match) {
        const QSignalBlocker block(ports_);  // keeps the path as the operator wrote it
        ports_->setCurrentItem(match);
    }
}

void TPortDialog::OkClick() {
    if (keeping_) return;
    TPortSettings entered;
    const std::string problem = CheckPortEntry(path_->text().trimmed().toStdString(),
                                               baud_->currentText().toStdString(), entered);
    if (!problem.empty()) {
        op_.ErrorBox(problem);
        return;
    }
    std::string error;
    // Lowered again before the error box below, so that OK works once more after a failure.
    keeping_ = true;
    // Without a saveSettings the entries count as kept and error stays empty.
    const bool kept = !saveSettings || saveSettings(entered, error);
    keeping_ = false;
    if (!kept) {
        op_.ErrorBox(error);
        return;
    }
    // Set after the keeping has succeeded: until then Settings() still gives the values the dialog
    // was opened with.
    chosen_ = entered;
    accept();
}

std::optional<TPortSettings> RunPortDialog(TOperator& op, const std::string& iniFileName,
                                           const std::string& logFileName, const TPortKeeper& keep,
                                           QWidget* parent) {
    TPortDialog dialog(op, ReadPortSettings(iniFileName), iniFileName, logFileName, parent);
    dialog.saveSettings = keep;
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Settings() refers into the dialog, which ends with this function; the return value takes a
    // copy.
    return dialog.Settings();
}
