/*
 * Lists devices by calibration due date in one table and those without a serial in another.
 * Refresh obtains facts_, list() works all_ out of them and resets both models, and showRows()
 * trims the due table to the spin box's days, so a change of days needs no new read. The models
 * point at the window's all_ instead of holding copies, so a new all_ has to be followed by a
 * Reset of both. A server read comes back later, and turn_ lets only the latest read replace
 * facts_.
 */
#include "app/duewindow.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/historymodel.h"  // FitColumns
#include "app/showbeside.h"
#include "qttext/qttext.h"
#include "report/servicereport.h"  // DeviceText

namespace {

constexpr int kDefaultWithinDays = 30;
// Both the spin box's upper limit and the horizon list() gives DueList. They must stay equal: a
// larger spin box value would ask for rows that were never worked out.
constexpr int kMaxWithinDays = 3650;
// An overdue row's background: a pale red that keeps the text readable.
const QColor kOverdue(255, 210, 210);

// The day is taken in local time, so close to midnight it can differ from the UTC day.
QString DateText(std::time_t t) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t))
        .toString(QStringLiteral("yyyy-MM-dd"));
}

QString BenchText(const TDeviceFacts& d) {
    QString text = DeviceText(d.bench);
    if (d.unsent) text += QStringLiteral(" (not yet sent)");
    return text;
}

QTableView* MakeDueTable(QWidget* parent, const char* name, QAbstractItemModel* model) {
    auto* t = new QTableView(parent);
    t->setObjectName(QLatin1String(name));
    // A view does not own its model; each model is kept alive by its parent, the window.
    t->setModel(model);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setVisible(false);
    // Every row as high as the font: the view never measures a row.
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Measured once, here: a font set on the table later would not change the row height.
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setWordWrap(false);
    return t;
}

}  // namespace

// The rows of a due list as the views ask for them: the first `rows` devices due (soonest
// first), or the devices without a serial. Plain texts: a view never reads a cell as markup.
class TDueRowsModel : public QAbstractTableModel {
public:
    TDueRowsModel(QStringList headings, bool noSerial, QObject* parent)
        : QAbstractTableModel(parent), headings_(std::move(headings)), noSerial_(noSerial) {}

    // A new list: every row anew.
    void Reset(const TDueList* list, std::size_t rows) {
        // A reset makes the view drop its selection and every index it holds, which is needed
        // because the rows may now be other devices.
        beginResetModel();
        list_ = list;
        rows_ = static_cast<int>(rows);
        endResetModel();
    }
    // The same list, more or fewer of its rows: only those added or taken away change.
    void Resize(std::size_t rows) {
        const int n = static_cast<int>(rows);
        if (n > rows_) {
            // Qt wants the first and last new row, both included, announced before the count
            // changes: from 5 rows to 8 it is 5 to 7. The rows already there keep their selection.
            beginInsertRows({}, rows_, n - 1);
            rows_ = n;
            endInsertRows();
        } else if (n < rows_) {
            // The mirror case: from 8 rows to 5, rows 5 to 7 go. An equal count falls through both
            // branches and signals nothing.
            beginRemoveRows({}, n, rows_ - 1);
            rows_ = n;
            endRemoveRows();
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // Only the invisible root has rows; a cell, as a valid parent, has no children.
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(headings_.size());
    }
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
            section >= headings_.size())
            return {};
        return headings_[section];
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        // list_ is null until the first Reset. The row check also guards the indexing below,
        // because the window passes row counts no larger than the list they refer to.
        if (!list_ || !index.isValid() || index.row() >= rows_) return {};
        const auto row = static_cast<std::size_t>(index.row());
        if (noSerial_) {
            if (role != Qt::DisplayRole) return {};
            const TDeviceFacts& d = list_->noSerial[row];
            switch (index.column()) {
                case 0: return DeviceText(IdentityText(d.identity));
                case 1: return BenchText(d);
                case 2: return DateText(d.lastVisit);
                case 3: return d.lastPass ? DateText(*d.lastPass) : QStringLiteral("never");
                default: return {};
            }
        }
        const TDueEntry& e = list_->due[row];
        // Due today (0 days left) is not overdue and stays unmarked; the empty variant leaves the
        // view's normal background.
        if (role == Qt::BackgroundRole)
            return e.daysLeft < 0 ? QVariant(QBrush(kOverdue)) : QVariant();
        if (role != Qt::DisplayRole) return {};
        const TDeviceFacts& d = e.device;
        switch (index.column()) {
            case 0: return DeviceText(d.serial);
            case 1: return DeviceText(IdentityText(d.identity));
            case 2: return BenchText(d);
            case 3: return d.lastPass ? DateText(*d.lastPass) : QStringLiteral("never");
            case 4:
                // The device's own interval only decides the wording, while the number comes from
                // the entry. A device with 0 whose entry says 180 reads "180 days (default)".
                return d.intervalDays > 0 ? QStringLiteral("%1 days").arg(e.intervalDays)
                                          : QStringLiteral("%1 days (default)").arg(e.intervalDays);
            case 5: return DateText(e.due);
            case 6: return DueDaysText(e.daysLeft);
            default: return {};
        }
    }

private:
    QStringList headings_;
    bool noSerial_;
    const TDueList* list_ = nullptr;
    int rows_ = 0;
};

// Negative counts are days past the due date, shown with the sign turned: -3 gives "overdue 3
// days". Days ahead stay a bare number, since the column heading names the unit.
QString DueDaysText(long daysLeft) {
    if (daysLeft < 0)
        return daysLeft == -1 ? QStringLiteral("overdue 1 day")
                              : QStringLiteral("overdue %1 days").arg(-daysLeft);
    if (daysLeft == 0) return QStringLiteral("today");
    return QString::number(daysLeft);
}

// Builds the controls only; no device is read until Refresh is called, and both tables are empty
// until then.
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
    // Set before valueChanged is connected below, so showRows does not run while dueRows_ is still
    // null.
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

    // The headings' order must match the column numbers in TDueRowsModel::data, and their number
    // sets the column count. The flag picks the branch there: false for due entries, true for
    // devices without a serial.
    dueRows_ = new TDueRowsModel(
        {QStringLiteral("Serial"), QStringLiteral("Device"), QStringLiteral("Bench"),
         QStringLiteral("Last passed"), QStringLiteral("Interval"), QStringLiteral("Due"),
         QStringLiteral("Days")},
        false, this);
    due_ = MakeDueTable(this, "due", dueRows_);
    layout->addWidget(due_, 3);

    noSerialLabel_ = new QLabel(QStringLiteral("no serial"), this);
    noSerialLabel_->setObjectName(QStringLiteral("noSerialHeading"));
    layout->addWidget(noSerialLabel_);
    noSerialRows_ = new TDueRowsModel({QStringLiteral("Device"), QStringLiteral("Bench"),
                                       QStringLiteral("Last visit"), QStringLiteral("Last passed")},
                                      true, this);
    noSerial_ = MakeDueTable(this, "noSerial", noSerialRows_);
    // The stretch factors 3 and 1 give the due table about three quarters of the height the two
    // tables share.
    layout->addWidget(noSerial_, 1);

    auto* bottom = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    bottom->addStretch(1);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(within_, &QSpinBox::valueChanged, this, [this] { showRows(); });
    connect(refresh, &QPushButton::clicked, this, &TDueWindow::Refresh);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

// Takes effect at the next list(), so rows already shown keep their days. The function must not be
// empty, as calling an empty std::function throws.
void TDueWindow::SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }

// Only shows the window; reading the devices is a separate call to Refresh.
void TDueWindow::ShowBeside(QWidget* beside) {
    ShowWindowBeside(this, beside, placed_);
    due_->setFocus(Qt::OtherFocusReason);  // the list, not the days: arrows move through it
}

void TDueWindow::Refresh() {
    TDueRead read = read_ ? read_() : TDueRead{};
    // Taken for a read without a server as well, so that a server read still under way becomes
    // outdated and cannot overwrite the newer list when it returns.
    const unsigned turn = turn_.Next();
    if (!read.away) {
        reading_ = false;
        facts_ = read.here ? read.here(TDueFacts{}) : TDueFacts{};
        list();
        return;
    }
    reading_ = true;
    // Only this line changes while the server is read; the rows of the previous read stay listed.
    source_->setText(QString::fromLatin1(kReadingServer));
    // `here` moves into the callback because `read` is gone once Refresh returns, long before the
    // answer may come.
    ReadServerAway<TDueFacts>(this, std::move(read.away),
                              [this, turn, here = std::move(read.here)](TDueFacts facts) {
                                  // Counted before the turn check, so superseded reads count too.
                                  // Such a read leaves reading_ alone, since the flag by then
                                  // describes the newer read.
                                  ++readsBack_;
                                  if (!turn_.Latest(turn)) return;  // a newer read came since
                                  reading_ = false;
                                  facts_ = here ? here(std::move(facts)) : std::move(facts);
                                  list();
                              });
}

// Returns a copy the caller may keep across a Refresh. The days limit only the due part; devices
// without a serial have no due entry and are all included.
TDueList TDueWindow::Listed() const {
    TDueList shown;
    shown.due.assign(all_.due.begin(), all_.due.begin() + static_cast<std::ptrdiff_t>(shown_));
    shown.noSerial = all_.noSerial;
    return shown;
}

void TDueWindow::list() {
    // Worked out once for the longest "within": a step of the spin box only shows more or
    // fewer of these rows.
    all_ = facts_.error.empty()
               ? DueList(facts_.devices, now_(), kMaxWithinDays, facts_.defaultIntervalDays)
               : TDueList{};
    // Until the Resets below, both models still have their old row counts over the new all_, so
    // nothing in between may process events and let a view ask for cells.
    QString source;
    // With an error all_ is empty, so both tables are cleared and the message stands alone.
    if (!facts_.error.empty())
        source = QStr(facts_.error);
    else {
        source = QStringLiteral("From %1; the default interval %2 days.")
                     .arg(QStr(facts_.source))
                     .arg(facts_.defaultIntervalDays);
        if (!facts_.note.empty()) source = QStr(facts_.note) + QLatin1Char(' ') + source;
    }
    source_->setText(reading_ ? QString::fromLatin1(kReadingServer) : source);

    // The columns fitted once a read, to every row the spin box can show: a step of it only
    // shows more or fewer rows.
    dueRows_->Reset(&all_, all_.due.size());
    FitColumns(due_);
    noSerialRows_->Reset(&all_, all_.noSerial.size());
    FitColumns(noSerial_);
    // Has to come last: it cuts the due table from all rows, needed for fitting the columns, to
    // those within the days, and brings shown_ in line with the new all_ for Listed.
    showRows();
}

void TDueWindow::showRows() {
    // Soonest first: those within the days are the first rows.
    const long within = within_->value();
    // A binary search that relies on all_.due being in ascending order of daysLeft. For -4, 0, 12,
    // 45 and 30 days it finds 3 rows, for 0 days it finds 2; overdue devices are below any value
    // the spin box allows and so stay listed.
    shown_ = static_cast<std::size_t>(
        std::partition_point(all_.due.begin(), all_.due.end(),
                             [within](const TDueEntry& e) { return e.daysLeft <= within; }) -
        all_.due.begin());
    dueRows_->Resize(shown_);
}
