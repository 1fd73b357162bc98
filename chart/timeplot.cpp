/*
 * Draws one line plot over a time span and turns mouse gestures into zoom requests. The setters
 * only store their data and ask for a repaint; paintEvent then builds the whole picture from that
 * state. PlotArea gives the one rectangle that painting, hit tests and time lookup share, with Map
 * going from time and value to pixels and TimeAt from a pixel back to a time. A gesture never
 * changes the shown span here: it goes out as a signal, and the span moves only when SetRange is
 * called.
 */
#include "chart/timeplot.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kLabelGap = 6;    // between the value labels and the plot
constexpr int kValueTicks = 5;  // about this many value ticks
constexpr std::int64_t kDayMs = 24 * 3600 * 1000LL;
const QColor kLine(32, 159, 223);  // the plots' line
const QColor kGrid(224, 224, 224);
const QColor kFrame(160, 160, 160);

}  // namespace

TTimePlot::TTimePlot(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setMinimumHeight(120);
    // Qt no longer clears the background with this set, so paintEvent has to fill the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    ticks_ = NiceValueTicks(0, 1, kValueTicks);
}

void TTimePlot::SetRange(std::int64_t fromMs, std::int64_t toMs, double lo, double hi) {
    fromMs_ = fromMs;
    // Map divides by the span, so it is kept at least 1 ms long: 5000 to 5000 becomes 5000 to
    // 5001.
    toMs_ = std::max(toMs, fromMs + 1);
    // The resolution is read at this moment, so a SetValueFormat made later has no effect on the
    // ticks until the next SetRange.
    ticks_ = NiceValueTicks(lo, hi, kValueTicks, resolution_);
    update();
}

void TTimePlot::SetPoints(std::vector<QPointF> points, bool dense) {
    points_ = std::move(points);
    dense_ = dense;
    update();
}

void TTimePlot::SetBands(std::vector<TBand> bands) {
    bands_ = std::move(bands);
    update();
}

void TTimePlot::SetTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    update();
}

void TTimePlot::SetTimeLabels(bool shown) {
    timeLabels_ = shown;
    update();
}

void TTimePlot::SetLabelRoom(int px) {
    if (px == labelRoom_) return;
    labelRoom_ = px;
    update();
}

QString TTimePlot::Label(double v) const {
    if (std::abs(v) < 1e-9) v = 0;  // no "-0.00"
    // Only the pointer to the format is kept, so the caller's string must outlive the plot, and it
    // must take exactly one double.
    return QString::asprintf(format_, v);
}

int TTimePlot::LabelWidth() const {
    int w = 0;
    for (const double v : ticks_.at) w = std::max(w, fontMetrics().horizontalAdvance(Label(v)));
    return w;
}

// Worked out afresh from the font and the widget's size. With a font 16 px high and 30 px of label
// room the left edge is 16 + 4 + 30 + 6 = 56. The minimum of 1 px each way keeps the divisor in
// TimeAt above zero.
QRectF TTimePlot::PlotArea() const {
    const QFontMetrics fm = fontMetrics();
    const int left = fm.height() + 4 + labelRoom_ + kLabelGap;
    // Room on the right for half the widest time label, so the plots' right edges match too.
    const int right = fm.horizontalAdvance(QStringLiteral("00.00 00:00")) / 2 + 4;
    const int top = fm.height() / 2 + 4;
    const int bottom = timeLabels_ ? fm.height() + 8 : fm.height() / 2 + 4;
    return QRectF(left, top, std::max(1, width() - left - right),
                  std::max(1, height() - top - bottom));
}

// The inverse of Map's x, without clamping. With the area starting at 50 and 200 wide, x = 100 is
// a quarter of the way, so a span of 0 to 1000 gives 250.
std::int64_t TTimePlot::TimeAt(double x) const {
    const QRectF a = PlotArea();
    const double f = (x - a.left()) / a.width();
    return fromMs_ + static_cast<std::int64_t>(std::llround(f * double(toMs_ - fromMs_)));
}

QPointF TTimePlot::Map(const QPointF& p, const QRectF& a) const {
    const double x = a.left() + (p.x() - double(fromMs_)) / double(toMs_ - fromMs_) * a.width();
    // Widget y grows downwards, so values are measured up from the bottom: 2 on an axis of 0 to 5
    // lies 40 px above it in an area 100 px high.
    const double y = a.bottom() - (p.y() - ticks_.min) / (ticks_.max - ticks_.min) * a.height();
    return {x, y};
}

void TTimePlot::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), palette().base());
    const QRectF a = PlotArea();
    const QFontMetrics fm = fontMetrics();
    const QColor text = palette().text().color();

    // The bands, under the grid and the line.
    for (const TBand& b : bands_) {
        const double top = std::max(a.top(), Map(QPointF(double(fromMs_), b.hi), a).y());
        const double bottom = std::min(a.bottom(), Map(QPointF(double(fromMs_), b.lo), a).y());
        if (b.hi > b.lo) {
            // A band wholly above or below the axis ends up with bottom at or over top after the
            // clamping, and is not drawn.
            if (bottom > top) g.fillRect(QRectF(a.left(), top, a.width(), bottom - top), b.color);
        } else if (top >= a.top() && top <= a.bottom()) {
            g.setPen(QPen(b.color, 1.5, Qt::DashLine));
            g.drawLine(QPointF(a.left(), top), QPointF(a.right(), top));
        }
    }
    // Value grid and labels.
    g.setPen(kGrid);
    for (const double v : ticks_.at) {
        const double y = Map(QPointF(double(fromMs_), v), a).y();
        g.setPen(kGrid);
        g.drawLine(QPointF(a.left(), y), QPointF(a.right(), y));
        g.setPen(text);
        g.drawText(
            QRectF(a.left() - kLabelGap - labelRoom_, y - fm.height(), labelRoom_, 2 * fm.height()),
            Qt::AlignRight | Qt::AlignVCenter, Label(v));
    }
    // Time grid, and its labels under the bottom plot.
    const QString format =
        toMs_ - fromMs_ > kDayMs ? QStringLiteral("dd.MM hh:mm") : QStringLiteral("hh:mm:ss");
    const int labelW = fm.horizontalAdvance(QStringLiteral("00.00 00:00"));
    const std::int64_t offset =
        std::int64_t(QDateTime::fromMSecsSinceEpoch(fromMs_).offsetFromUtc()) * 1000;
    // One tick per label width plus 24 px of air: 600 px with labels 76 px wide asks for 6.
    for (const std::int64_t t : TimeTicks(fromMs_, toMs_, int(a.width()) / (labelW + 24), offset)) {
        const double x = Map(QPointF(double(t), ticks_.min), a).x();
        g.setPen(kGrid);
        g.drawLine(QPointF(x, a.top()), QPointF(x, a.bottom()));
        if (timeLabels_) {
            g.setPen(text);
            g.drawText(QRectF(x - labelW, a.bottom() + 4, 2 * labelW, fm.height()),
                       Qt::AlignHCenter | Qt::AlignTop,
                       QDateTime::fromMSecsSinceEpoch(t).toString(format));
        }
    }
    g.setPen(kFrame);
    g.drawRect(a);

    // The title, turned to run up the left edge.
    g.save();
    g.setPen(text);
    g.translate(2, a.center().y());
    g.rotate(-90);
    // After the turn x runs up the screen, so the box is as long as the plot is high, plus 40 px
    // at each end for a long title.
    g.drawText(QRectF(-a.height() / 2 - 40, 0, a.height() + 80, fm.height()), Qt::AlignCenter,
               title_);
    g.restore();

    // The line. Reduced rows fill every pixel column: a thin line without antialiasing shows
    // them as sharply and paints several times faster.
    g.setClipRect(a.adjusted(-3, -3, 3, 3));
    g.setRenderHint(QPainter::Antialiasing, !dense_);
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(points_.size()));
    for (const QPointF& p : points_) line.append(Map(p, a));
    g.setPen(QPen(kLine, dense_ ? 1.0 : 2.0));
    g.drawPolyline(line);
    // A single point makes no line, so its dot is all that shows of it.
    if (!dense_ && !points_.empty() && points_.size() <= 60) {
        g.setBrush(kLine);
        for (const QPointF& p : line) g.drawEllipse(p, 3.0, 3.0);
    }

    if (dragging_) {
        g.setClipping(false);
        QColor band = palette().highlight().color();
        band.setAlpha(60);
        g.fillRect(QRectF(QPointF(std::min(dragFrom_, dragTo_), a.top()),
                          QPointF(std::max(dragFrom_, dragTo_), a.bottom())),
                   band);
    }
}

void TTimePlot::mousePressEvent(QMouseEvent* e) {
    const QRectF a = PlotArea();
    if (e->button() == Qt::LeftButton && a.contains(e->position())) {
        dragging_ = true;
        dragFrom_ = dragTo_ = e->position().x();
        update();
    }
    e->accept();
}

void TTimePlot::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return;
    const QRectF a = PlotArea();
    // Qt keeps sending moves to the pressed widget when the pointer leaves it, hence the clamp.
    dragTo_ = std::clamp(e->position().x(), a.left(), a.right());
    update();
}

void TTimePlot::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        emit ZoomOutRequested();
    } else if (e->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        update();
        const QRectF a = PlotArea();
        dragTo_ = std::clamp(e->position().x(), a.left(), a.right());
        // The ends are sorted before the signal, so dragging leftwards gives the same span as
        // dragging rightwards.
        if (std::abs(dragTo_ - dragFrom_) >= 3)  // a click is not a zoom
            emit ZoomRequested(TimeAt(std::min(dragFrom_, dragTo_)),
                               TimeAt(std::max(dragFrom_, dragTo_)));
    }
    e->accept();
}

void TTimePlot::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    emit Resized();
}

// Qt counts 120 units to a wheel notch, so a finer device sending 60 reports half a notch.
void TTimePlot::wheelEvent(QWheelEvent* e) {
    // Over the plot only; a wheel never scrolls anything else.
    if (PlotArea().contains(e->position()) && e->angleDelta().y() != 0)
        emit WheelTurned(TimeAt(e->position().x()), e->angleDelta().y() / 120.0);
    e->accept();
}
