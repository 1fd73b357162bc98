#pragma once
// The Service History window's tables as models over the records as loaded: a visit of
// 50,000 readings costs its vector and the cells on screen, not an item for every cell. The
// columns are sized from a sample of the rows, never by measuring them all.
#include <QAbstractTableModel>
#include <QStringList>
#include <functional>

#include "records/records.h"

class QTableView;

// A table whose cells are made when a view asks for them.
class TCellTableModel : public QAbstractTableModel {
public:
    using TCell = std::function<QString(int row, int column)>;
    explicit TCellTableModel(QStringList headings, QObject* parent = nullptr);

    // From now on `rows` rows, each cell from cell(row, column) (one reset for the views).
    void SetRows(int rows, TCell cell);
    // Rows of texts made beforehand (the short tables).
    void SetRows(std::vector<QStringList> rows);
    // `more` rows added at the end (cell gives them too): only they are new to the views.
    void AddRows(int more);
    // A list read a page at a time: the views ask for the next page (fetchMore) as they
    // scroll to the end while `can` says there is one; `fetch` reads it (and adds its rows).
    void SetPaging(std::function<bool()> can, std::function<void()> fetch);

    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QStringList headings_;
    int rows_ = 0;
    TCell cell_;
    std::function<bool()> canFetch_;
    std::function<void()> fetch_;
};

// The readings table's columns: time, gas, kind, temperature, battery, test gas.
inline constexpr int kReadingColumns = 6;
// One cell of a reading's row: "2026-12-17 15:21:55", "1.25", "CH4", "-17.5 °C", "3.71 V",
// and "test gas" when it is marked as taken with the test gas applied ("" when not).
QString ReadingCell(const TRecordedReading& reading, int column);

// Local time as the window shows it: "2026-12-17 15:21:55".
QString HistoryTimeText(std::time_t t);

// Sets the columns' widths, all but the last (which stretches to the table's edge), to their
// headings and the widest text of a sample of the rows: the first and last rows and some
// spread between them, all of them in a short table.
void FitColumns(QTableView* view);
