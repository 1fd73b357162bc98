/*
 * Shows the readings history as three plots over one time axis, with range choice, zooming and
 * export. The span fromMs_ to toMs_ and the flag following_ drive it: while following, the span is
 * worked out from the history, and a zoom sets it directly and ends the following. Redraw then
 * finds the rows in the span and hands each plot its axis and reduced points. The chart subscribes
 * to the history for its whole life, so the history must outlive it; readings that arrive while it
 * is hidden are caught up on when it is shown.
 */
#include "chart/readingschart.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "chart/columns.h"
#include "chart/timeplot.h"
#include "qttext/qttext.h"
#include "readings/history.h"
#include "shell/beside.h"
#include "shell/operator.h"

namespace {

constexpr std::int64_t kMinute = 60 * 1000;

// Readings are timed in whole seconds, so several of one second get the same millisecond value.
std::int64_t Ms(const TReading& r) { return static_cast<std::int64_t>(r.when) * 1000; }

// Takes an int so that loops from Gas to Battery can pass their counter; any value but Gas and
// Temperature reads the battery.
double Value(const TReading& r, int plot) {
    switch (plot) {
        case TReadingsChart::Gas: return r.gas;
        case TReadingsChart::Temperature: return r.temperature;
        default: return r.battery;
    }
}

// The rows whose time lies in [fromMs, toMs]. Rows are in arrival order, which is time
// order unless the clock was set back; then the search still ends on some row.
std::pair<const TReading*, const TReading*> RowsIn(const std::vector<TReading>& rows,
                                                   std::int64_t fromMs, std::int64_t toMs) {
    // The result points into rows itself and holds only until that vector changes. The end is
    // exclusive, though a row exactly at toMs is included.
    const TReading* b = rows.data();
    const TReading* e = b + rows.size();
    const TReading* lo =
        std::partition_point(b, e, [&](const TReading& r) { return Ms(r) < fromMs; });
    // Starting from lo keeps hi from ever lying before it, even when the rows are out of time
    // order.
    const TReading* hi =
        std::partition_point(lo, e, [&](const TReading& r) { return Ms(r) <= toMs; });
    return {lo, hi};
}

}  // namespace

// Each notch scales the span by 0.8 and keeps the time under the pointer at the same relative
// place; negative notches widen. From 0 to 100,000 ms with the pointer at 25,000, one notch gives
// 5,000 to 85,000, with 25,000 still a quarter of the way in.
std::pair<std::int64_t, std::int64_t> WheelZoomSpan(std::int64_t fromMs, std::int64_t toMs,
                                                    std::int64_t atMs, double notches) {
    constexpr double kSecond = 1000.0, kCentury = 100.0 * 365.25 * 24 * 3600 * 1000;
    if (toMs < fromMs) std::swap(fromMs, toMs);
    atMs = std::clamp(atMs, fromMs, toMs);
    const double span = static_cast<double>(toMs - fromMs);
    // The limits also keep many notches at once from producing a span that no longer fits the
    // integers below.
    const double wanted = std::clamp(span * std::pow(0.8, notches), kSecond, kCentury);
    // An empty span has no ratio to scale by; it becomes one second starting at that instant.
    const double f = span > 0 ? wanted / span : 1.0;
    const double before = static_cast<double>(atMs - fromMs) * f;
    const auto from = atMs - static_cast<std::int64_t>(std::llround(before));
    return {from, from + static_cast<std::int64_t>(std::llround(wanted))};
}

TReadingsChart::TReadingsChart(TReadingsHistory& history, TOperator& op, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history), op_(op) {
    setObjectName(QStringLiteral("ReadingsChart"));
    setWindowTitle(QStringLiteral("Readings Chart"));
    setAttribute(Qt::WA_DeleteOnClose, false);  // kept and shown again by the main window

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Show:"), this));
    rangeBox_ = new QComboBox(this);
    rangeBox_->setObjectName(QStringLiteral("Range1"));
    // The entries must stand in the order of TRange, because the chosen index is cast straight to
    // it.
    rangeBox_->addItems(
        {QStringLiteral("Last 10 minutes"), QStringLiteral("Last hour"), QStringLiteral("All")});
    rangeBox_->setCurrentIndex(range_);
    rangeBox_->setToolTip(
        QStringLiteral("Drag across a plot to zoom in, right click to zoom out; "
                       "choose a range to follow the newest readings again"));
    top->addWidget(rangeBox_);
    savePictureButton_ = new QPushButton(QStringLiteral("Save Picture..."), this);
    savePictureButton_->setObjectName(QStringLiteral("SavePicture1"));
    exportCsvButton_ = new QPushButton(QStringLiteral("Export CSV..."), this);
    exportCsvButton_->setObjectName(QStringLiteral("ExportCsv1"));
    top->addWidget(savePictureButton_);
    top->addWidget(exportCsvButton_);
    top->addStretch(1);
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("Count1"));
    top->addWidget(countLabel_);

    plotsBox_ = new QWidget(this);
    plotsBox_->setObjectName(QStringLiteral("Plots"));
    plotsBox_->setAutoFillBackground(true);
    auto* plotsLayout = new QVBoxLayout(plotsBox_);
    plotsLayout->setContentsMargins(0, 0, 0, 0);
    plotsLayout->setSpacing(0);
    // All three plots must exist before the loop below puts them in the layout, from top to bottom
    // in the order of plots_.
    MakePlot(Gas, "GasPlot", QStringLiteral("Gas, %"));
    MakePlot(Temperature, "TemperaturePlot", QStringLiteral("Temperature, \u00B0C"));
    MakePlot(Battery, "BatteryPlot", QStringLiteral("Battery, V"));
    for (TTimePlot* p : plots_) plotsLayout->addWidget(p, 1);
    plots_[Battery]->SetTimeLabels(true);  // the shared time axis

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(plotsBox_, 1);
    resize(720, 600);

    // QComboBox sends activated for the user's choice and not for setCurrentIndex, so SetRange can
    // set the box without calling itself. It is also sent when the current entry is picked again,
    // which lets the user leave a zoom without changing the range.
    connect(rangeBox_, &QComboBox::activated, this,
            [this](int index) { SetRange(static_cast<TRange>(index)); });
    connect(savePictureButton_, &QPushButton::clicked, this, &TReadingsChart::onSavePicture);
    connect(exportCsvButton_, &QPushButton::clicked, this, &TReadingsChart::onExportCsv);

    // Does only the work a new reading calls for: a following chart moves its span and redraws, a
    // zoomed one redraws if the reading lies inside its span.
    listener_ = history_.Subscribe([this](const TReading& r) {
        if (!isVisible()) {
            stale_ = true;  // nothing to draw for: catch up when shown
        } else if (following_) {
            FollowSpan();
            Redraw();
        } else if (Ms(r) >= fromMs_ && Ms(r) <= toMs_) {
            Redraw();
        } else {
            // The drawn rows are unchanged, but the total in the label has grown.
            ShowCount();
        }
    });
    FollowSpan();
    Redraw();
}

// The callback holds this, so a reading arriving after destruction would otherwise call into a
// dead object.
TReadingsChart::~TReadingsChart() { history_.Unsubscribe(listener_); }

// The plot becomes a child of plotsBox_, which owns it and is what Picture grabs. The number
// passed with each format is the value of its last printed decimal. Resized is taken from the Gas
// plot alone, since Redraw counts its pixel columns there and refills all three plots.
void TReadingsChart::MakePlot(TPlot which, const char* name, const QString& title) {
    TTimePlot* p = new TTimePlot(title, plotsBox_);
    p->setObjectName(QLatin1String(name));
    if (which == Temperature)
        p->SetValueFormat("%.1f", 0.1);
    else
        p->SetValueFormat("%.2f", 0.01);
    plots_[which] = p;
    // A drag, a right click or the wheel on one plot: every plot shows the new span.
    connect(p, &TTimePlot::ZoomRequested, this, &TReadingsChart::ZoomTo);
    connect(p, &TTimePlot::ZoomOutRequested, this, &TReadingsChart::ZoomOut);
    // The rows are reduced to the plot's pixel columns, known once the layout has set its size.
    if (which == Gas) connect(p, &TTimePlot::Resized, this, &TReadingsChart::Redraw);
    // Reads the span when the wheel turns, not when the plot is made, so successive turns build on
    // each other.
    connect(p, &TTimePlot::WheelTurned, this, [this](std::int64_t atMs, double notches) {
        const auto [from, to] = WheelZoomSpan(fromMs_, toMs_, atMs, notches);
        ZoomTo(from, to);
    });
}

// Places the window the first time it is shown beside another one; after that it stays where the
// user has moved it. Without a window to stand beside, placing is left for a later call.
void TReadingsChart::ShowBeside(QWidget* beside) {
    if (!placed_ && beside) {
        placed_ = true;
        // To the right of the main window, else to its left, else narrower to fit on the
        // right; on a screen too small for any of these, over it.
        constexpr int kNarrowest = 320;
        const QRect f = beside->frameGeometry();
        const TScreenRect main{f.x(), f.y(), f.width(), f.height()};
        TScreenRect screen{main.right() + kBesideGap, main.top, width(), height()};  // none known
        if (QScreen* s = beside->screen()) {
            const QRect a = s->availableGeometry();
            screen = {a.x(), a.y(), a.width(), a.height()};
        }
        const TScreenRect at = PlaceBeside(main, {x(), y(), width(), height()}, screen, kNarrowest);
        if (at.width != width()) resize(at.width, height());
        move(at.left, at.top);
    }
    show();
    raise();
    activateWindow();
}

// Leaves a zoom as well, since following starts again even if the range is the same as before.
void TReadingsChart::SetRange(TRange range) {
    range_ = range;
    rangeBox_->setCurrentIndex(range);
    following_ = true;
    FollowSpan();
    Redraw();
}

// Every zoom ends here, whether by drag, wheel or right click, so this is where the span is kept
// in order and at least a second long: 5,000 to 5,300 becomes 5,000 to 6,000. The span is not held
// to the history and may reach beyond it.
void TReadingsChart::ZoomTo(std::int64_t fromMs, std::int64_t toMs) {
    if (toMs < fromMs) std::swap(fromMs, toMs);
    if (toMs - fromMs < 1000) toMs = fromMs + 1000;  // a second is the rows' resolution
    following_ = false;
    fromMs_ = fromMs;
    toMs_ = toMs;
    Redraw();
}

// Doubles the span about its middle: 10,000 to 20,000 becomes 5,000 to 25,000.
void TReadingsChart::ZoomOut() {
    const std::int64_t span = toMs_ - fromMs_, middle = fromMs_ + span / 2;
    ZoomTo(middle - span, middle + span);
}

// The span ends at the newest reading, not at the present time, so a history that has stopped
// growing stays in view. For All the span is the largest integer, which no history exceeds, so it
// starts at the first row.
void TReadingsChart::FollowSpan() {
    const auto& rows = history_.Rows();
    const std::int64_t span = range_ == Last10Minutes ? 10 * kMinute
                              : range_ == LastHour    ? 60 * kMinute
                                                      : std::numeric_limits<std::int64_t>::max();
    if (rows.empty()) {
        toMs_ = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
        // Without rows at most ten minutes are shown; for All this also avoids subtracting the
        // largest integer.
        fromMs_ = toMs_ - std::min<std::int64_t>(span, 10 * kMinute);
        return;
    }
    toMs_ = Ms(rows.back());
    // Less history than the span: show what there is, not an empty stretch before it.
    const std::int64_t first = Ms(rows.front());
    fromMs_ = toMs_ - first > span ? toMs_ - span : first;
    // Keeps a single reading from giving an empty span. It also covers a clock that was set back,
    // where the first row can be later than the last.
    if (toMs_ - fromMs_ < kMinute) fromMs_ = toMs_ - kMinute;
}

void TReadingsChart::Redraw() {
    const auto& rows = history_.Rows();
    auto [lo, hi] = RowsIn(rows, fromMs_, toMs_);
    // The value axes first: their labels' width sets the plot areas' width, which is the
    // number of pixel columns the rows are reduced to (the same for all three plots).
    bool ch4 = false, lpg = false;
    for (int which = Gas; which <= Battery; ++which) {
        // Starting from the infinities, a span without rows leaves vmin above vmax, and the axis
        // falls back to 0 to 1.
        double vmin = std::numeric_limits<double>::infinity(), vmax = -vmin;
        for (const TReading* r = lo; r != hi; ++r) {
            const double v = Value(*r, which);
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
        }
        if (!(vmin <= vmax)) vmin = 0, vmax = 1;
        // Values from 20 to 25 get 0.4 on each side. The minimum of 0.05 gives a flat line some
        // height to lie in.
        const double pad = std::max(0.05, (vmax - vmin) * 0.08);
        plots_[which]->SetRange(fromMs_, toMs_, vmin - pad, vmax + pad);
        if (which == Gas)
            for (const TReading* r = lo; r != hi && !(ch4 && lpg); ++r) (r->lpg ? lpg : ch4) = true;
    }
    const char* kind = ch4 && lpg ? ", % CH4 / LPG" : lpg ? ", % LPG" : ch4 ? ", % CH4" : ", %";
    plots_[Gas]->SetTitle(QStringLiteral("Gas") + QLatin1String(kind));
    LineUpPlotAreas();

    const std::size_t n = static_cast<std::size_t>(hi - lo);
    // Before the layout is done the width can be nearly nothing; the lower limit keeps the
    // division below from going by zero.
    const int columns = std::clamp(static_cast<int>(plots_[Gas]->PlotArea().width()), 16, 8192);
    // Always above zero, as ZoomTo keeps the span at a second or more and FollowSpan at a minute.
    // A row exactly at toMs_ falls into one column past the last, for which ReduceToColumns has
    // reserved room.
    const double colMs = double(toMs_ - fromMs_) / columns;
    for (int which = Gas; which <= Battery; ++which) {
        // A plain copy for the lambdas, because lo is a structured binding, which C++ before C++20
        // does not let a lambda capture.
        const TReading* first = lo;
        const TColumnPoints reduced = ReduceToColumns(
            n, fromMs_, colMs, columns, [first](std::size_t i) { return Ms(first[i]); },
            [first, which](std::size_t i) { return Value(first[i], which); });
        std::vector<QPointF> pts;
        pts.reserve(reduced.rows.size());
        for (const std::size_t i : reduced.rows)
            pts.emplace_back(double(Ms(lo[i])), Value(lo[i], which));
        plots_[which]->SetPoints(std::move(pts), reduced.reduced);
    }
    ShowCount();
}

// Counts all rows in the span, not the points left after the reduction.
void TReadingsChart::ShowCount() {
    auto [lo, hi] = RowsIn(history_.Rows(), fromMs_, toMs_);
    QString text = QStringLiteral("%1 of %2 readings").arg(hi - lo).arg(history_.Size());
    if (!following_) text += QStringLiteral(" (zoomed)");
    countLabel_->setText(text);
}

void TReadingsChart::LineUpPlotAreas() {
    // The same room for the value labels in every plot, so that their plot areas line up
    // under the one time axis.
    int widest = 0;
    // The labels' width depends on the value ranges, so Redraw calls this after SetRange on all
    // plots and before it reads the plot area's width.
    for (const TTimePlot* p : plots_) widest = std::max(widest, p->LabelWidth());
    for (TTimePlot* p : plots_) p->SetLabelRoom(widest);
}

// A zoomed chart keeps its span but is redrawn too, because readings that came while it was hidden
// may lie inside it.
void TReadingsChart::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!stale_) return;
    stale_ = false;
    if (following_) FollowSpan();
    Redraw();
}

QSize TReadingsChart::PictureSize() const { return plotsBox_->size(); }

// Takes the plots without the row of buttons. On a scaled display grab renders in device pixels,
// so the image can be larger than PictureSize says.
QImage TReadingsChart::Picture() { return plotsBox_->grab().toImage(); }

// Naming the format makes the file a PNG whatever its suffix. A failure is shown to the operator
// and also returned.
bool TReadingsChart::SavePicture(const QString& fileName) {
    const QImage image = Picture();
    if (image.isNull() || !image.save(fileName, "PNG")) {
        op_.ErrorBox("Could not save the picture as " + fileName.toStdString());
        return false;
    }
    return true;
}

bool TReadingsChart::ExportCsv(const QString& fileName) {
    // Truncating the readings file itself would lose what earlier sessions appended.
    if (!history_.FileName().empty() &&
        QFileInfo(fileName).absoluteFilePath() ==
            QFileInfo(QStr(history_.FileName())).absoluteFilePath()) {
        op_.ErrorBox(
            "The readings file is written by the program itself; choose another name "
            "for the export.");
        return false;
    }
    // Exports the rows of the span on show, each of them and not just the drawn points.
    auto [lo, hi] = RowsIn(history_.Rows(), fromMs_, toMs_);
    const std::string text = ReadingsCsv(lo, hi);
    QFile f(fileName);
    // QFile buffers what it is given, so a full disk may show up only at the flush; without that
    // check a cut-off file would pass as written.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !f.flush()) {
        op_.ErrorBox("Could not write " + fileName.toStdString() + ": " +
                     f.errorString().toStdString());
        return false;
    }
    f.close();
    return true;
}

namespace {

// "<folder of the readings file>/vorlane-readings-20261215-140307.<suffix>"
QString SuggestedName(const TReadingsHistory& history, const char* suffix) {
    QFileInfo csv(QStr(history.FileName()));
    // completeBaseName drops only the last suffix, so a.b.csv gives a.b. With no readings file the
    // name starts with "readings" and carries no folder.
    const QString base =
        history.FileName().empty() ? QStringLiteral("readings") : csv.completeBaseName();
    const QString dir =
        history.FileName().empty() ? QString() : csv.absolutePath() + QLatin1Char('/');
    return dir + base + QLatin1Char('-') +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
           QLatin1Char('.') + QLatin1String(suffix);
}

// Adds the suffix only where there is none: run becomes run.png, but run.2 stays, as 2 already
// counts as a suffix.
QString WithSuffix(QString name, const char* suffix) {
    if (QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + QLatin1String(suffix);
    return name;
}

}  // namespace

void TReadingsChart::onSavePicture() {
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save Picture"),
                                                      SuggestedName(history_, "png"),
                                                      QStringLiteral("PNG pictures (*.png)"));
    // The name is empty when the user cancels the dialog, and then nothing is written.
    if (!name.isEmpty()) SavePicture(WithSuffix(name, "png"));
}

void TReadingsChart::onExportCsv() {
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                                      SuggestedName(history_, "csv"),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (!name.isEmpty()) ExportCsv(WithSuffix(name, "csv"));
}
