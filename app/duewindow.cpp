#include "app/duewindow.h"

#include <QBrush>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/showbeside.h"
#include "qttext/qttext.h"
#include "report/servicereport.h"  // DeviceText

namespace {

constexpr int kDefaultWithinDays = 30;
constexpr int kMaxWithinDays = 3650;
// An overdue row's background: a pale red that keeps the text readable.
const QColor kOverdue(255, 210, 210);

QString DateText(std::time_t t) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t))
        .toString(QStringLiteral("yyyy-MM-dd"));
}

QTableWidget* MakeTable(QWidget* parent, const char* name, const QStringList& headings) {
    auto* t = new QTableWidget(0, static_cast<int>(headings.size()), parent);
    t->setObjectName(QLatin1String(name));
    t->setHorizontalHeaderLabels(headings);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setWordWrap(false);
    return t;
}

// Fills one row of plain texts (an item never reads its text as markup).
void SetRow(QTableWidget* t, int row, const QStringList& cells, const QBrush* background) {
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (background) item->setBackground(*background);
        t->setItem(row, c, item);
    }
}

}  // namespace

QString DueDaysText(long daysLeft) {
    if (daysLeft < 0)
        return daysLeft == -1 ? QStringLiteral("overdue 1 day")
                              : QStringLiteral("overdue %1 days").arg(-daysLeft);
    if (daysLeft == 0) return QStringLiteral("today");
    return QString::number(daysLeft);
}

TDueWindow::TDueWindow(TRead read, QWidget* parent)
    : QDialog(parent), read_(std::move(read)), now_([] { return std::time(nullptr); }) {
    setObjectName(QStringLiteral("Due"));
    setWindowTitle(QStringLiteral("Due"));
    setModal(false);
    resize(720, 420);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* withinLabel = new QLabel(QStringLiteral("Overdue, or due"), this);
    within_ = new QSpinBox(this);
    within_->setObjectName(QStringLiteral("within"));
    within_->setRange(0, kMaxWithinDays);
    within_->setValue(kDefaultWithinDays);
    within_->setPrefix(QStringLiteral("within "));
    within_->setSuffix(QStringLiteral(" days"));
    auto* refresh = new QPushButton(QStringLiteral("&Refresh"), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    top->addWidget(withinLabel);
    top->addWidget(within_);
    top->addStretch(1);
    top->addWidget(refresh);
    layout->addLayout(top);

    source_ = new QLabel(this);
    source_->setObjectName(QStringLiteral("dueSource"));
    source_->setTextFormat(Qt::PlainText);  // a server's message may hold anything
    source_->setWordWrap(true);
    layout->addWidget(source_);

    due_ = MakeTable(this, "due",
                     {QStringLiteral("Serial"), QStringLiteral("Device"), QStringLiteral("Bench"),
                      QStringLiteral("Last passed"), QStringLiteral("Interval"),
                      QStringLiteral("Due"), QStringLiteral("Days")});
    layout->addWidget(due_, 3);

    noSerialLabel_ = new QLabel(QStringLiteral("no serial"), this);
    noSerialLabel_->setObjectName(QStringLiteral("noSerialHeading"));
    layout->addWidget(noSerialLabel_);
    noSerial_ = MakeTable(this, "noSerial",
                          {QStringLiteral("Device"), QStringLiteral("Bench"),
                           QStringLiteral("Last visit"), QStringLiteral("Last passed")});
    layout->addWidget(noSerial_, 1);

    auto* bottom = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    bottom->addStretch(1);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(within_, &QSpinBox::valueChanged, this, [this] { list(); });
    connect(refresh, &QPushButton::clicked, this, &TDueWindow::Refresh);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void TDueWindow::SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }

void TDueWindow::ShowBeside(QWidget* beside) {
    ShowWindowBeside(this, beside, placed_);
    due_->setFocus(Qt::OtherFocusReason);  // the list, not the days: arrows move through it
}

void TDueWindow::Refresh() {
    TDueRead read = read_ ? read_() : TDueRead{};
    const unsigned turn = turn_.Next();
    if (!read.away) {
        reading_ = false;
        facts_ = read.here ? read.here(TDueFacts{}) : TDueFacts{};
        list();
        return;
    }
    reading_ = true;
    source_->setText(QString::fromLatin1(kReadingServer));
    ReadServerAway<TDueFacts>(this, std::move(read.away),
                              [this, turn, here = std::move(read.here)](TDueFacts facts) {
                                  ++readsBack_;
                                  if (!turn_.Latest(turn)) return;  // a newer read came since
                                  reading_ = false;
                                  facts_ = here ? here(std::move(facts)) : std::move(facts);
                                  list();
                              });
}

void TDueWindow::list() {
    list_ = facts_.error.empty()
                ? DueList(facts_.devices, now_(), within_->value(), facts_.defaultIntervalDays)
                : TDueList{};
    QString source;
    if (!facts_.error.empty())
        source = QStr(facts_.error);
    else {
        source = QStringLiteral("From %1; the default interval %2 days.")
                     .arg(QStr(facts_.source))
                     .arg(facts_.defaultIntervalDays);
        if (!facts_.note.empty()) source = QStr(facts_.note) + QLatin1Char(' ') + source;
    }
    source_->setText(reading_ ? QString::fromLatin1(kReadingServer) : source);

    const QBrush overdue(kOverdue);
    due_->setRowCount(static_cast<int>(list_.due.size()));
    for (int row = 0; row < static_cast<int>(list_.due.size()); ++row) {
        const TDueEntry& e = list_.due[static_cast<std::size_t>(row)];
        const TDeviceFacts& d = e.device;
        QString interval = QStringLiteral("%1 days").arg(e.intervalDays);
        if (d.intervalDays <= 0) interval += QStringLiteral(" (default)");
        SetRow(due_, row,
               {DeviceText(d.serial), DeviceText(IdentityText(d.identity)), DeviceText(d.bench),
                d.lastPass ? DateText(*d.lastPass) : QStringLiteral("never"), interval,
                DateText(e.due), DueDaysText(e.daysLeft)},
               e.daysLeft < 0 ? &overdue : nullptr);
    }
    due_->resizeColumnsToContents();

    noSerial_->setRowCount(static_cast<int>(list_.noSerial.size()));
    for (int row = 0; row < static_cast<int>(list_.noSerial.size()); ++row) {
        const TDeviceFacts& d = list_.noSerial[static_cast<std::size_t>(row)];
        SetRow(noSerial_, row,
               {DeviceText(IdentityText(d.identity)), DeviceText(d.bench), DateText(d.lastVisit),
                d.lastPass ? DateText(*d.lastPass) : QStringLiteral("never")},
               nullptr);
    }
    noSerial_->resizeColumnsToContents();
}
