#pragma once
// The readings chart: a window beside the main one that plots the readings history of this
// session as three time plots (our own, chart/timeplot.h) sharing one time axis (gas concentration, temperature, battery
// voltage). It follows new readings as the history grows, shows the last 10 minutes, the
// last hour or everything, zooms to a span dragged with the mouse (right click zooms out;
// the wheel zooms in and out about the time under the pointer), and saves the plots as a PNG
// picture or the shown rows as CSV.
//
// Each plot holds at most two points per pixel column: the rows of the shown span are
// reduced to the lowest and highest value of each column, in time order, so a week of
// readings draws as fast as a few minutes and looks the same.
#include <QWidget>
#include <array>
#include <cstdint>
#include <utility>

class QComboBox;
class QLabel;
class QPushButton;
class TOperator;
class TTimePlot;
class TReadingsHistory;

// The span shown after the mouse wheel turned `notches` notches (positive: away from the
// user, zooming in) over the time atMs: the time under the pointer stays where it is and
// each notch makes the span a fifth shorter (or undoes that). Never under a second (the
// rows' resolution) nor over a hundred years.
std::pair<std::int64_t, std::int64_t> WheelZoomSpan(std::int64_t fromMs, std::int64_t toMs,
                                                    std::int64_t atMs, double notches);

class TReadingsChart : public QWidget {
    Q_OBJECT
public:
    enum TRange { Last10Minutes = 0, LastHour = 1, All = 2 };
    enum TPlot { Gas = 0, Temperature = 1, Battery = 2 };

    // The history must outlive the window.
    TReadingsChart(TReadingsHistory& history, TOperator& op, QWidget* parent = nullptr);
    ~TReadingsChart() override;

    // Shows the window to the right of `beside` (first time only) and brings it up.
    void ShowBeside(QWidget* beside);

    // Follow the newest readings over this span.
    void SetRange(TRange range);
    TRange Range() const { return range_; }
    // What a mouse zoom does: show this span (ms since the epoch) and stop following.
    void ZoomTo(std::int64_t fromMs, std::int64_t toMs);
    bool Following() const { return following_; }
    std::int64_t ShownFromMs() const { return fromMs_; }
    std::int64_t ShownToMs() const { return toMs_; }

    // The three plots as a picture, at the size they are shown.
    QImage Picture();
    QSize PictureSize() const;
    // false after an error box when the file cannot be written.
    bool SavePicture(const QString& fileName);
    bool ExportCsv(const QString& fileName);  // the rows of the shown span

    TTimePlot* Plot(TPlot p) const { return plots_[p]; }

    // Rebuilds the plots from the history now (done by itself when the history grows or the
    // window is resized).
    void Redraw();

protected:
    void showEvent(QShowEvent* e) override;

private slots:
    void onSavePicture();  // the "SavePicture1" button: asks for a file, saves the picture
    void onExportCsv();    // the "ExportCsv1" button: asks for a file, writes the rows shown

private:
    void MakePlot(TPlot p, const char* name, const QString& title);
    void FollowSpan();
    void ZoomOut();  // twice the span about its middle
    void ShowCount();
    void LineUpPlotAreas();

    TReadingsHistory& history_;
    TOperator& op_;
    int listener_ = 0;
    std::array<TTimePlot*, 3> plots_{};
    QWidget* plotsBox_ = nullptr;
    QComboBox* rangeBox_ = nullptr;
    QPushButton* savePictureButton_ = nullptr;
    QPushButton* exportCsvButton_ = nullptr;
    QLabel* countLabel_ = nullptr;
    TRange range_ = LastHour;
    bool following_ = true;
    bool placed_ = false;
    bool stale_ = false;  // readings came while hidden: redrawn when shown
    std::int64_t fromMs_ = 0, toMs_ = 0;
};
