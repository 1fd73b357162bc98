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

    files = new QLabel(QStr("Settings file: " + iniFileName + "\nLog file: " + logFileName), this);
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
        if (!chosen.isEmpty()) path->setText(chosen.front()->text(0));
    });
    connect(ports, &QTreeWidget::itemDoubleClicked, this, [this] { OkClick(); });
    // A path typed in is no longer the listed port that was chosen.
    connect(path, &QLineEdit::textEdited, this, [this](const QString& text) {
        const auto chosen = ports->selectedItems();
        if (!chosen.isEmpty() && chosen.front()->text(0) != text) ports->clearSelection();
    });

    baud->setEditText(QString::number(current.baud));
    path->setText(QStr(current.port));  // as written, whether listed or not
    Refresh();
}

void TPortDialog::Refresh() {
    const std::string typed = path->text().toStdString();
    const std::string wanted = PortDevice(typed);
    ports->clear();
    QTreeWidgetItem* match = nullptr;
    for (const TPortEntry& e : ListPorts(byIdDir_)) {
        std::string what = e.description;
        if (e.path != e.device) what += " (" + e.device + ")";
        auto* item = new QTreeWidgetItem(ports, {QStr(e.path), QStr(what)});
        item->setToolTip(0, QStr(e.device));
        if (!match && !typed.empty() && (typed == e.path || wanted == e.device)) match = item;
    }
    if (match) {
        const QSignalBlocker block(ports);  // keeps the path as the operator wrote it
        ports->setCurrentItem(match);
    }
}

void TPortDialog::OkClick() {
    TPortSettings entered;
    const std::string problem = CheckPortEntry(path->text().trimmed().toStdString(),
                                               baud->currentText().toStdString(), entered);
    if (!problem.empty()) {
        op_.ErrorBox(problem);
        return;
    }
    std::string error;
    if (saveSettings && !saveSettings(entered, error)) {
        op_.ErrorBox(error);
        return;
    }
    chosen_ = entered;
    accept();
}

bool RunPortDialog(TDeviceLink& link, TOperator& op, const std::string& iniFileName,
                   const std::string& logFileName, QWidget* parent) {
    TPortDialog dialog(op, ReadPortSettings(iniFileName), iniFileName, logFileName, parent);
    dialog.saveSettings = [&iniFileName](const TPortSettings& s, std::string& error) {
        return SavePortSettings(iniFileName, s, error);
    };
    if (dialog.exec() != QDialog::Accepted) return false;
    ReopenOnNewPort(link);
    return true;
}
