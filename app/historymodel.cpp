/*
 * Feeds table views cell by cell through a callback and sizes their columns from a bounded number
 * of rows. SetRows installs a row count and a callback, and data() calls it with the row and
 * column of each cell asked for. For a paged list, a view's canFetchMore and fetchMore calls go to
 * the two paging callbacks, and the new rows appear once AddRows is called. FitColumns reads its
 * samples through the same model interface, so measuring a cell also runs the callback.
 */
#include "app/historymodel.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <algorithm>

#include "device/readings.h"
#include "qttext/qttext.h"
#include "records/reportmodel.h"

namespace {

// How many rows FitColumns measures at most: at each end, and spread between.
constexpr int kEndRows = 64;
constexpr int kSpreadRows = 128;

}  // namespace

TCellTableModel::TCellTableModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)) {}

// The count and the callback change together inside one reset, so no view sees the new count with
// the old callback. A negative count becomes 0.
void TCellTableModel::SetRows(int rows, TCell cell) {
    beginResetModel();
    rows_ = std::max(0, rows);
    cell_ = std::move(cell);
    endResetModel();
}

void TCellTableModel::SetRows(std::vector<QStringList> rows) {
    // Counted before the move below empties `rows`.
    const int count = static_cast<int>(rows.size());
    SetRows(count, [rows = std::move(rows)](int row, int column) {
        const QStringList& cells = rows[static_cast<std::size_t>(row)];
        // A row with fewer texts than there are headings shows blanks at its end.
        return column < cells.size() ? cells[column] : QString();
    });
}

// The callback must be able to answer for the new rows before this is called, as views may ask for
// them at once. With 200 rows and 50 more, rows 200 to 249 are announced.
void TCellTableModel::AddRows(int more) {
    if (more <= 0) return;
    beginInsertRows({}, rows_, rows_ + more - 1);
    rows_ += more;
    endInsertRows();
}

void TCellTableModel::SetPaging(std::function<bool()> can, std::function<void()> fetch) {
    canFetch_ = std::move(can);
    fetch_ = std::move(fetch);
}

bool TCellTableModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && canFetch_ && canFetch_();
}

void TCellTableModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid() && fetch_) fetch_();
}

int TCellTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TCellTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant TCellTableModel::data(const QModelIndex& index, int role) const {
    // The row check keeps an index from before a shrinking reset away from the callback, which may
    // index its data unchecked.
    if (role != Qt::DisplayRole || !index.isValid() || !cell_ || index.row() >= rows_ ||
        index.column() >= headings_.size())
        return {};
    return cell_(index.row(), index.column());
}

QVariant TCellTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= headings_.size())
        return {};
    return headings_[section];
}

QString HistoryTimeText(std::time_t t) { return QStr(LocalTimeText(t)); }

// The case numbers are the column order, so the headings given to the model must follow it.
QString ReadingCell(const TRecordedReading& r, int column) {
    switch (column) {
        case 0: return HistoryTimeText(r.reading.when);
        case 1: return QString::number(r.reading.gas, 'f', 2);
        case 2: return r.reading.lpg ? QStringLiteral("LPG") : QStringLiteral("CH4");
        case 3: return QStr(TemperatureText(r.reading.temperature));
        case 4: return QStr(BatteryText(r.reading.battery));
        case 5: return r.testGas ? QStringLiteral("test gas") : QString();
        default: return {};
    }
}

void FitColumns(QTableView* view) {
    const QAbstractItemModel* m = view->model();
    if (!m) return;
    const int rows = m->rowCount();
    const int columns = m->columnCount();
    std::vector<int> sample;
    if (rows <= 2 * kEndRows + kSpreadRows) {
        for (int row = 0; row < rows; ++row) sample.push_back(row);
    } else {
        for (int row = 0; row < kEndRows; ++row) sample.push_back(row);
        // With 1000 rows, the 872 between the ends are sampled from row 70 (64 + 872 * 1 / 129) to
        // row 929. The product is taken in long long because it would overflow an int beyond some
        // 16 million rows.
        for (int i = 1; i <= kSpreadRows; ++i)
            sample.push_back(kEndRows +
                             static_cast<int>(static_cast<long long>(rows - 2 * kEndRows) * i /
                                              (kSpreadRows + 1)));
        for (int row = rows - kEndRows; row < rows; ++row) sample.push_back(row);
    }
    const QFontMetrics cellFont = view->fontMetrics();
    const QFontMetrics headFont = view->horizontalHeader()->fontMetrics();
    QStyle* style = view->style();
    // The item view's margins around a cell's text, and the header's around its title.
    const int cellMargin =
        2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const int headMargin = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view);
    constexpr int kSlack = 6;  // a little air between the columns
    for (int c = 0; c + 1 < columns; ++c) {
        int width =
            headFont.horizontalAdvance(m->headerData(c, Qt::Horizontal).toString()) + headMargin;
        for (int row : sample)
            width = std::max(
                width, cellFont.horizontalAdvance(m->index(row, c).data().toString()) + cellMargin);
        view->setColumnWidth(c, width + kSlack);
    }
}
