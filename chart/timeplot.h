#pragma once
// One time plot of the readings chart, drawn with QPainter: a line over a time span, a value
// axis with its title at the left, grid lines, and the time labels under the plot where asked
// (the bottom plot of the three). The mouse asks the chart for zooms, which the chart applies
// to all three plots: a drag across the plot, a right click, the wheel.
#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "chart/axisticks.h"

class TTimePlot : public QWidget {
    Q_OBJECT
public:
    explicit TTimePlot(const QString& title, QWidget* parent = nullptr);

    // The time span shown (ms since the epoch) and the values the axis must hold (widened to
    // round ticks).
    void SetRange(std::int64_t fromMs, std::int64_t toMs, double lo, double hi);
    // The points (x: ms since the epoch, y: value); dense points (one or two a pixel column)
    // are drawn thin and without antialiasing, sparse ones (at most 60) also as dots.
    void SetPoints(std::vector<QPointF> points, bool dense);
    void SetTitle(const QString& title);
    // Bands of values drawn across the plot behind the line (a gas test's test gas with its
    // tolerance, the zero band); a band with lo == hi is a dashed line.
    struct TBand {
        double lo = 0, hi = 0;
        QColor color;
    };
    void SetBands(std::vector<TBand> bands);
    const std::vector<TBand>& Bands() const { return bands_; }
    // printf's format of the value labels and the smallest step it shows apart.
    void SetValueFormat(const char* format, double resolution) {
        format_ = format;
        resolution_ = resolution;
    }
    void SetTimeLabels(bool shown);
    // Room for the value labels, the same in all plots so that their plot areas line up.
    void SetLabelRoom(int px);
    int LabelWidth() const;  // the widest value label of the present axis

    const std::vector<QPointF>& Points() const { return points_; }
    QString Title() const { return title_; }
    double ValueMin() const { return ticks_.min; }
    double ValueMax() const { return ticks_.max; }
    std::int64_t FromMs() const { return fromMs_; }
    std::int64_t ToMs() const { return toMs_; }
    QRectF PlotArea() const;  // in the widget's coordinates
    std::int64_t TimeAt(double x) const;

signals:
    void ZoomRequested(std::int64_t fromMs, std::int64_t toMs);  // dragged across
    void ZoomOutRequested();                                     // right click
    void WheelTurned(std::int64_t atMs, double notches);         // over the plot area
    void Resized();  // the plot area's width is the number of pixel columns to draw

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QString Label(double v) const;
    QPointF Map(const QPointF& p, const QRectF& area) const;

    QString title_;
    const char* format_ = "%.2f";
    double resolution_ = 0.01;
    std::vector<QPointF> points_;
    std::vector<TBand> bands_;
    std::int64_t fromMs_ = 0, toMs_ = 1000;
    TValueTicks ticks_;
    bool dense_ = false;
    bool timeLabels_ = false;
    int labelRoom_ = 0;
    bool dragging_ = false;
    double dragFrom_ = 0, dragTo_ = 0;
};
