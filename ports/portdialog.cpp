/*
 * Lets the operator choose a port and a speed, and carries both into the settings file. The path
 * field holds the answer: selecting a row copies its path there, typing something else drops the
 * selection, and Refresh selects the row that the field already names. OkClick checks both
 * entries, writes them in one call and closes the dialog. The link is not handed the new values
 * but opens again and reads them from the file, so the write has to come first.
 */
#include "ports/portdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "link/devicelink.h"
#include "link/serialport.h"
#include "shell/inifile.h"
#include "shell/iniwriter.h"
#include "shell/operator.h"
#include "shell/settings.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Suggestions only: the speed box is editable, and OkClick accepts any positive whole number.
const int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

}  // namespace

// The link and the operator are kept as references and must outlive the dialog. The log file name
// is only displayed, so it is not kept. Every widget gets the dialog as parent, directly or
// through a layout, and goes with it.
TPortDialog::TPortDialog(TDeviceLink& link, TOperator& op, std::string iniFileName,
                         std::string logFileName, QWidget* parent, std::string byIdDir)
    : QDialog(parent),
      link_(link),
      op_(op),
      iniFileName_(std::move(iniFileName)),
      byIdDir_(std::move(byIdDir)) {
    setObjectName(QStringLiteral("PortDialog"));
    setWindowTitle(QStringLiteral("Port"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Serial ports on this machine:"), this));
    ports = new QTreeWidget(this);
    ports->setObjectName(QStringLiteral("ports"));
    ports->setColumnCount(2);
    ports->setHeaderLabels({QStringLiteral("Port"), QStringLiteral("What it is")});
    ports->setRootIsDecorated(false);
    ports->setAllColumnsShowFocus(true);
    ports->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ports->setMinimumSize(560, 140);
    layout->addWidget(ports, 1);

    auto* grid = new QGridLayout;
    auto* pathLabel = new QLabel(QStringLiteral("Port:"), this);
    path = new QLineEdit(this);
    path->setObjectName(QStringLiteral("path"));
    path->setPlaceholderText(QStringLiteral("/dev/ttyUSB0, COM1, or any other path"));
    pathLabel->setBuddy(path);
    refresh = new QPushButton(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // Refresh instead of OK.
    refresh->setAutoDefault(false);
    auto* baudLabel = new QLabel(QStringLiteral("Speed:"), this);
    baud = new QComboBox(this);
    baud->setObjectName(QStringLiteral("baud"));
    baud->setEditable(true);
    for (int s : kSpeeds) baud->addItem(QString::number(s));
    baudLabel->setBuddy(baud);
    grid->addWidget(pathLabel, 0, 0);
    grid->addWidget(path, 0, 1);
    grid->addWidget(refresh, 0, 2);
    grid->addWidget(baudLabel, 1, 0);
    grid->addWidget(baud, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("bits per second, 8N1"), this), 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    // The iniFileName parameter was moved from in the initializer list, so the text has to come
    // from the member.
    files = new QLabel(Q("Settings file: " + iniFileName_ + "\nLog file: " + logFileName), this);
    files->setObjectName(QStringLiteral("files"));
    files->setTextInteractionFlags(Qt::TextSelectableByMouse);
    files->setEnabled(false);  // greyed: information, not an entry
    layout->addWidget(files);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &TPortDialog::OkClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(refresh, &QPushButton::clicked, this, &TPortDialog::Refresh);
    // Selection, not the current item: the list gets a current item when it takes the focus,
    // which must not overwrite the port the settings name.
    connect(ports, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto chosen = ports->selectedItems();
        // An emptied selection leaves the path alone; otherwise rebuilding the list or typing over
        // a choice would wipe the field.
        if (!chosen.isEmpty()) path->setText(chosen.front()->text(0));
    });
    connect(ports, &QTreeWidget::itemDoubleClicked, this, [this] { OkClick(); });
    // A path typed in is no longer the listed port that was chosen.
    connect(path, &QLineEdit::textEdited, this, [this](const QString& text) {
        const auto chosen = ports->selectedItems();
        // Clearing the selection runs the handler above, which finds nothing selected and so keeps
        // the typed text.
        if (!chosen.isEmpty() && chosen.front()->text(0) != text) ports->clearSelection();
    });

    const TPortSettings current = ReadPortSettings(iniFileName_);
    baud->setEditText(QString::number(current.baud));
    // setText does not emit textEdited, so the typing handler stays out of this.
    path->setText(Q(current.port));  // as written, whether listed or not
    // Comes after the path is set, because it reads that field to find the row to select.
    Refresh();
}

// Rebuilds the list and selects the first row that matches the path field, by the row's own path
// or by the device behind it. With /dev/ttyUSB0 in the field and that adapter listed under its
// by-id link, the paths differ, but the resolved name equals the row's device, so the row is still
// found.
void TPortDialog::Refresh() {
    const std::string typed = path->text().toStdString();
    const std::string wanted = RealPath(MapPortName(typed));
    ports->clear();
    QTreeWidgetItem* match = nullptr;
    for (const TPortEntry& e : ListPorts(byIdDir_)) {
        std::string what = e.description;
        if (e.path != e.device) what += " (" + e.device + ")";
        auto* item = new QTreeWidgetItem(ports, {Q(e.path), Q(what)});
        item->setToolTip(0, Q(e.device));
        // An empty field selects no row, whatever the empty name resolves to.
        if (!match && !typed.empty() && (typed == e.path || wanted == e.device)) match = item;
    }
    if (match) {
        const QSignalBlocker block(ports);  // keeps the path as the operator wrote it
        ports->setCurrentItem(match);
    }
}

void TPortDialog::OkClick() {
    // Spaces around a typed or pasted path are dropped here, so a field of blanks counts as empty.
    const std::string port = path->text().trimmed().toStdString();
    if (port.empty()) {
        op_.ErrorBox("Choose a port from the list, or type its path.");
        return;
    }
    if (!ValidIniValue(port)) {
        op_.ErrorBox("A port path cannot hold a line break.");
        return;
    }
    int speed = 0;
    if (!ParseIniInteger(baud->currentText().toStdString(), speed) || speed <= 0) {
        op_.ErrorBox("The speed must be a whole number of bits per second, such as 19200.");
        return;
    }
    std::string error;
    if (!WriteIniValues(iniFileName_, "init", {{"port", port}, {"baud", std::to_string(speed)}},
                        error)) {
        op_.ErrorBox(error);
        return;
    }
    // Reached only after a successful write. accept hides the dialog and sets the result but
    // returns here, so the re-open below still runs before exec gives control back.
    accept();
    // The link reads the settings at every open: re-opening takes the new port.
    if (link_.PortOpen()) link_.OpenPort();
}

// OkClick runs inside exec, so by the time this returns true an open link has already been told to
// open again.
bool RunPortDialog(TDeviceLink& link, TOperator& op, const std::string& iniFileName,
                   const std::string& logFileName, QWidget* parent) {
    TPortDialog dialog(link, op, iniFileName, logFileName, parent);
    return dialog.exec() == QDialog::Accepted;
}
