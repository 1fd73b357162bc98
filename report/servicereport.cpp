/*
 * Draws one visit as a PDF, section by section from the top of the page down. WriteServiceReport
 * makes the report model, sets up the PDF and hands both to DrawReport, which puts each section on
 * a shared TPageFlow. The flow holds the current height on the page and starts new pages; whatever
 * draws at fixed places must first ask it for room with Need and afterwards move it on with Skip.
 * The chart reduces the readings to time slices before it plots them.
 */
#include "report/servicereport.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "device/readings.h"
#include "device/render.h"
#include "qttext/qttext.h"
#include "records/reportmodel.h"

// An explicit paper wins; Auto takes Letter only for the US measurement system, so a locale with
// UK imperial units still gets A4.
QPageSize::PageSizeId ReportPageSize(TReportOptions::TPaper paper,
                                     QLocale::MeasurementSystem system) {
    switch (paper) {
        case TReportOptions::TPaper::A4: return QPageSize::A4;
        case TReportOptions::TPaper::Letter: return QPageSize::Letter;
        case TReportOptions::TPaper::Auto: break;
    }
    return system == QLocale::ImperialUSSystem ? QPageSize::Letter : QPageSize::A4;
}

// fromStdString reads UTF-8, so the stored bytes are turned into UTF-8 first.
QString DeviceText(const std::string& bytes) {
    return QString::fromStdString(DeviceTextUtf8(bytes));
}

namespace {

constexpr int kDpi = 300;
double Mm(double mm) { return mm * kDpi / 25.4; }

QString Time(std::time_t t) { return QStr(LocalTimeText(t)); }
// Drops the first 11 characters, the ten of the date and the separator, which leaves the time of
// day for the narrow columns of the readings list.
QString ClockTime(std::time_t t) { return QStr(LocalTimeText(t).substr(11)); }

QString Identity(const std::optional<std::string>& identity) {
    return QString::fromStdString(IdentityText(identity));
}

// The page as a column that text, tables and pictures are put on from the top down; a thing
// that does not fit goes whole onto the next page.
class TPageFlow {
public:
    // The writer's page size, margins and resolution must be set before this, as the width and
    // height are read once here. All fonts are copies of the body font with another size or
    // weight. Two small lines are kept free below bottom_ for the footer.
    TPageFlow(QPdfWriter& writer, QPainter& painter, QString footer)
        : writer_(writer), p_(painter), footer_(std::move(footer)) {
        body_ = QFont(QStringLiteral("Liberation Sans"));
        body_.setStyleHint(QFont::SansSerif);
        body_.setPointSizeF(9);
        small_ = body_;
        small_.setPointSizeF(7);
        bold_ = body_;
        bold_.setBold(true);
        heading_ = body_;
        heading_.setPointSizeF(12);
        heading_.setBold(true);
        title_ = body_;
        title_.setPointSizeF(16);
        title_.setBold(true);
        width_ = writer.width();
        bottom_ = writer.height() - LineHeight(small_) * 2;
    }

    const QFont& Body() const { return body_; }
    const QFont& Small() const { return small_; }
    const QFont& Bold() const { return bold_; }
    const QFont& Title() const { return title_; }
    double Width() const { return width_; }
    double Y() const { return y_; }
    // The height still free above the footer on this page.
    double Left() const { return bottom_ - y_; }
    // Moves down without looking at the page's end; callers ask Need for the room first.
    void Skip(double h) { y_ += h; }
    QPainter& Painter() { return p_; }

    // Measured for the writer, so the height is in the PDF's dots and not in those of a screen.
    double LineHeight(const QFont& f) const { return QFontMetricsF(f, &writer_).height(); }

    // Call it before drawing and before reading Y, since it may start a new page and set the
    // height back to 0. At the top of a page it does nothing: a thing taller than a whole page
    // would otherwise leave an empty page before it.
    void Need(double h) {
        if (y_ + h > bottom_ && y_ > 0) NewPage();
    }
    void NewPage() {
        // The footer goes first: after newPage the painter draws on the next page, and page_ must
        // still be the number of the one being left.
        Footer();
        writer_.newPage();
        ++page_;
        y_ = 0;
    }
    // NewPage puts a footer only on pages that are left, so the last page gets its own here, once,
    // after all content.
    void Finish() { Footer(); }

    // One line, cut with an ellipsis where it is too long.
    void Line(const QString& text, const QFont& f, double x = 0, double w = -1) {
        const double h = LineHeight(f);
        Need(h);
        // A negative width means all that is left to the right of x.
        Cell(text, f, x, y_, w < 0 ? width_ - x : w);
        y_ += h;
    }
    // Draws one line of text at a given place, cut with an ellipsis to the width w. It neither
    // moves the flow nor starts a page, so several cells can share one row; the caller does both.
    void Cell(const QString& text, const QFont& f, double x, double y, double w,
              Qt::Alignment align = Qt::AlignLeft) {
        p_.setFont(f);
        const QString shown = QFontMetricsF(f, &writer_).elidedText(text, Qt::ElideRight, w);
        p_.drawText(QRectF(x, y, w, LineHeight(f)), int(align | Qt::AlignVCenter), shown);
    }
    // Wrapped text; a paragraph taller than what is left of the page goes on at the next.
    void Paragraph(const QString& text, const QFont& f) {
        const QFontMetricsF fm(f, &writer_);
        for (const QString& para : text.split(QLatin1Char('\n'))) {
            // The loop runs at least once, so an empty line in the text still takes up a line on
            // the page.
            QString rest = para;
            do {
                // Words onto the line while they fit.
                int cut = static_cast<int>(rest.size());
                if (fm.horizontalAdvance(rest) > width_) {
                    // Holds the length up to and including the last space that fitted. If four
                    // characters fit, "ab cd" becomes too wide at i = 5 with lastSpace 3, so "ab "
                    // is drawn and "cd" is left for the next line. A word wider than the page has
                    // no such space and is cut within; at least one character is taken each time,
                    // or the loop would not end.
                    int lastSpace = -1;
                    for (int i = 1; i <= rest.size(); ++i) {
                        if (fm.horizontalAdvance(rest.left(i)) > width_) {
                            cut = lastSpace > 0 ? lastSpace : std::max(1, i - 1);
                            break;
                        }
                        if (rest[i - 1] == QLatin1Char(' ')) lastSpace = i;
                    }
                }
                // Line asks for room itself, which lets a paragraph run on over the page's end
                // between any two lines.
                Line(rest.left(cut), f);
                rest = rest.mid(cut);
            } while (!rest.isEmpty());
        }
    }
    void Heading(const QString& text) {
        Need(LineHeight(heading_) * 3);  // never alone at the foot of a page
        y_ += LineHeight(body_) * 0.6;
        Line(text, heading_);
        p_.setPen(QPen(Qt::darkGray, Mm(0.2)));
        p_.drawLine(QPointF(0, y_), QPointF(width_, y_));
        // Text takes the pen's colour, so each pen used for a rule is set back to black
        // afterwards.
        p_.setPen(Qt::black);
        y_ += LineHeight(body_) * 0.3;
    }
    // Name and value pairs in two columns.
    void Pairs(const std::vector<std::pair<QString, QString>>& pairs) {
        const double h = LineHeight(body_);
        const double half = width_ / 2;
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            Need(h);
            for (std::size_t j = i; j < std::min(i + 2, pairs.size()); ++j) {
                const double x = (j - i) * half;
                // The name has 32 mm and the value the rest of the half less 2 mm, which keeps it
                // clear of the next name. Longer values are cut, not wrapped.
                Cell(pairs[j].first, bold_, x, y_, Mm(32));
                Cell(pairs[j].second, body_, x + Mm(32), y_, half - Mm(34));
            }
            y_ += h;
        }
    }

    // A table: its heading again on every page it runs onto.
    struct TColumn {
        QString title;
        double width;  // fraction of the page's width
        Qt::Alignment align = Qt::AlignLeft;
    };
    // Calls row once for each index in rising order and draws its cells on one line, cutting those
    // wider than their column. The fractions in columns should add up to no more than 1, or the
    // last cells run past the right margin.
    void Table(const std::vector<TColumn>& columns, std::size_t rows,
               const std::function<QStringList(std::size_t)>& row, const QFont& f) {
        const double h = LineHeight(f) * 1.1;
        const bool titled = std::any_of(columns.begin(), columns.end(),
                                        [](const TColumn& c) { return !c.title.isEmpty(); });
        // Nothing is drawn or skipped when every title is empty, which makes the table a plain
        // list of labels and values.
        auto header = [&] {
            if (!titled) return;
            double x = 0;
            for (const TColumn& c : columns) {
                Cell(c.title, bold_, x, y_, c.width * width_ - Mm(1), c.align);
                x += c.width * width_;
            }
            y_ += h;
            p_.setPen(QPen(Qt::gray, Mm(0.15)));
            p_.drawLine(QPointF(0, y_), QPointF(width_, y_));
            p_.setPen(Qt::black);
        };
        // Room for the heading and one row, so that a heading is not left alone at the foot of the
        // page.
        Need(h * 2);
        header();
        for (std::size_t r = 0; r < rows; ++r) {
            // Need is not enough here: the heading has to be repeated after the page break.
            if (y_ + h > bottom_) {
                NewPage();
                header();
            }
            const QStringList cells = row(r);
            double x = 0;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                // A row may give fewer cells than there are columns; the others stay blank.
                const QString text = c < std::size_t(cells.size()) ? cells[int(c)] : QString();
                // One millimetre less than the column, so that neighbouring texts do not touch.
                Cell(text, f, x, y_, columns[c].width * width_ - Mm(1), columns[c].align);
                x += columns[c].width * width_;
            }
            y_ += h;
        }
    }

private:
    // Draws on the last of the two lines kept free below bottom_, so it cannot meet the content,
    // and leaves y_ as it is.
    void Footer() {
        p_.setFont(small_);
        p_.setPen(Qt::darkGray);
        const double h = LineHeight(small_);
        p_.drawText(QRectF(0, bottom_ + h, width_, h), int(Qt::AlignLeft | Qt::AlignVCenter),
                    footer_);
        p_.drawText(QRectF(0, bottom_ + h, width_, h), int(Qt::AlignRight | Qt::AlignVCenter),
                    QStringLiteral("page %1").arg(page_));
        p_.setPen(Qt::black);
    }

    // The writer and the painter belong to the caller and must outlive the flow.
    QPdfWriter& writer_;
    QPainter& p_;
    QString footer_;
    QFont body_, small_, bold_, heading_, title_;
    // All in the writer's dots: y_ is where the next thing goes, counted down from the top margin,
    // and bottom_ is the limit for content.
    double width_ = 0, bottom_ = 0, y_ = 0;
    int page_ = 1;
};

// Lowest and highest value of each of `columns` time slices: a line through them shows every
// reading's extent at the page's resolution, however many readings there are.
struct TEnvelope {
    // Only meaningful where any is true; elsewhere they hold a placeholder 0.
    std::vector<double> lo, hi;
    // A slice can be marked without holding a reading, when it lies between two marked ones.
    std::vector<bool> any, marked;
};

// Makes one pass over the readings. Time order is not needed for the lowest and highest values,
// but the marked stretches join readings that follow each other in the list.
TEnvelope Envelope(const std::vector<TRecordedReading>& readings, std::time_t from, std::time_t to,
                   int columns, double (*value)(const TReading&)) {
    TEnvelope e;
    e.lo.assign(columns, 0);
    e.hi.assign(columns, 0);
    e.any.assign(columns, false);
    e.marked.assign(columns, false);
    // At least one second, so that the division below is never by zero.
    const double span = static_cast<double>(std::max<std::time_t>(to - from, 1));
    int previous = -1;  // the previous reading's slice while it was marked, else -1
    for (const TRecordedReading& r : readings) {
        // Rounds to the nearest slice, the first being at from and the last at to. With 101 slices
        // over 200 seconds, a reading after 50 seconds gives 50 / 200 * 100 + 0.5 = 25.5 and goes
        // into slice 25.
        int c = static_cast<int>(static_cast<double>(r.reading.when - from) / span * (columns - 1) +
                                 0.5);
        c = std::clamp(c, 0, columns - 1);
        // Two marked readings in a row: the test gas was on between them too.
        if (r.testGas && previous >= 0)
            for (int k = std::min(previous, c); k <= std::max(previous, c); ++k) e.marked[k] = true;
        // A reading without test gas ends the stretch, so the next marked one does not join across
        // it.
        previous = r.testGas ? c : -1;
        const double v = value(r.reading);
        // The first reading of a slice sets both ends; comparing with the initial 0 would pull the
        // extent down to 0.
        if (!e.any[c]) {
            e.lo[c] = e.hi[c] = v;
            e.any[c] = true;
        } else {
            e.lo[c] = std::min(e.lo[c], v);
            e.hi[c] = std::max(e.hi[c], v);
        }
        // Needed for a marked reading with no marked one before it, which the loop above leaves
        // out.
        if (r.testGas) e.marked[c] = true;
    }
    return e;
}

// The grid step for about four intervals: a quarter of the range, rounded up to 1, 2, 2.5, 5 or 10
// times a power of ten. A range of 24 gives raw 6 and p 1; 5 is too small, so the step is 10. The
// range must be above 0, as its logarithm is taken.
double RoundStep(double range) {
    const double raw = range / 4;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    // Reached only if rounding in pow or log10 leaves even 10 * p just below raw.
    return 10 * p;
}

// Draws one plot into area, back to front: shading, grid, frame, then the readings. The title goes
// above area and the value labels to its left, so the caller must leave room on both sides. The
// flow is only asked for fonts and the painter; its height is not moved.
void DrawPlot(TPageFlow& flow, const QRectF& area, const QString& title, const TEnvelope& e,
              int decimals, std::optional<std::pair<double, double>> band) {
    QPainter& p = flow.Painter();
    double lo = 0, hi = 0;
    bool first = true;
    for (std::size_t c = 0; c < e.any.size(); ++c) {
        // An empty slice's 0 is no reading and must not stretch the scale.
        if (!e.any[c]) continue;
        lo = first ? e.lo[c] : std::min(lo, e.lo[c]);
        hi = first ? e.hi[c] : std::max(hi, e.hi[c]);
        first = false;
    }
    if (band) {
        // The whole band stays in view even when the readings are far from it.
        lo = std::min(lo, band->first);
        hi = std::max(hi, band->second);
    }
    // A flat series (one reading, or readings all alike) gets a range of a few last digits
    // with the readings in its middle, not on its bottom edge.
    if (const double unit = std::pow(10.0, -decimals); hi - lo < unit) {
        // With one decimal, readings all at 21.0 get a range from 20.8 to 21.2. This also keeps
        // the range above 0, which RoundStep and the division in yOf need.
        lo -= 2 * unit;
        hi += 2 * unit;
    }
    const double step = RoundStep(hi - lo);
    // Both ends move outwards to whole steps, so the grid lines fall on round values: 3 to 27 with
    // step 10 becomes 0 to 30.
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    // Heights on the page grow downwards, so lo lies on the bottom edge and hi on the top.
    auto yOf = [&](double v) { return area.bottom() - (v - lo) / (hi - lo) * area.height(); };
    const double columnWidth = area.width() / static_cast<double>(e.any.size());

    // Where the test gas was applied, and the band it should read within.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 170));
    // Each rectangle is one dot wider than its slice, so that marked neighbours overlap and leave
    // no seam.
    for (std::size_t c = 0; c < e.marked.size(); ++c)
        if (e.marked[c])
            p.drawRect(
                QRectF(area.left() + c * columnWidth, area.top(), columnWidth + 1, area.height()));
    if (band) {
        // Partly transparent, so that the test gas shading under it still shows.
        p.setBrush(QColor(200, 235, 200, 160));
        // The band's upper value gives the top edge, as yOf falls when the value rises.
        p.drawRect(QRectF(area.left(), yOf(band->second), area.width(),
                          yOf(band->first) - yOf(band->second)));
    }
    // Without this the frame and the readings' path below would be filled.
    p.setBrush(Qt::NoBrush);
    // Grid and value labels.
    p.setFont(flow.Small());
    const double lh = flow.LineHeight(flow.Small());
    // The half step lets the top line be drawn even if the repeated additions end slightly above
    // hi.
    for (double v = lo; v <= hi + step / 2; v += step) {
        p.setPen(QPen(QColor(220, 220, 220), Mm(0.1)));
        p.drawLine(QPointF(area.left(), yOf(v)), QPointF(area.right(), yOf(v)));
        p.setPen(Qt::black);
        // The labels end 1 mm left of the plot and are centred on their grid line; together they
        // need 16 mm of the room DrawChart leaves there.
        p.drawText(QRectF(area.left() - Mm(16), yOf(v) - lh / 2, Mm(15), lh),
                   int(Qt::AlignRight | Qt::AlignVCenter), QStr(Fixed(v, decimals)));
    }
    p.setPen(QPen(Qt::gray, Mm(0.15)));
    p.drawRect(area);
    p.setPen(Qt::black);
    // The title above the plot, clear of its grid.
    p.setFont(flow.Bold());
    const double th = flow.LineHeight(flow.Bold());
    p.drawText(QRectF(area.left(), area.top() - th * 1.1, area.width(), th),
               int(Qt::AlignLeft | Qt::AlignVCenter), title);

    // The readings: each slice's lowest to highest, joined to the next.
    QPainterPath path;
    // Counts the slices that hold readings; only keeps the place of the first, for the dot below.
    int slices = 0;
    QPointF only;
    for (std::size_t c = 0; c < e.any.size(); ++c) {
        if (!e.any[c]) continue;
        // The middle of the slice.
        const double x = area.left() + (c + 0.5) * columnWidth;
        if (slices++ == 0) {
            path.moveTo(x, yOf(e.lo[c]));
            only = QPointF(x, yOf(e.lo[c]));
        } else {
            // Goes from the last slice's highest value to this one's lowest. Empty slices in
            // between are simply crossed by that line.
            path.lineTo(x, yOf(e.lo[c]));
        }
        // Left out for a single value, so a lone reading gives a path of one element. A lone slice
        // with two different values gives two and shows as an upright stroke, without a dot.
        if (e.hi[c] != e.lo[c]) path.lineTo(x, yOf(e.hi[c]));
    }
    const QColor line(20, 70, 160);
    p.setPen(QPen(line, Mm(0.3)));
    p.drawPath(path);
    // Readings all in one slice (a single reading, or all within a second) make no line: a
    // dot shows where they are.
    if (slices == 1 && path.elementCount() == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(line);
        p.drawEllipse(only, Mm(0.8), Mm(0.8));
        p.setBrush(Qt::NoBrush);
    }
    p.setPen(Qt::black);
}

// Puts the three plots under each other on one time axis. The visit must have at least one
// reading, as the first and last are read directly; DrawReport checks that.
void DrawChart(TPageFlow& flow, const TVisit& visit, const TReportModel& model) {
    const auto& rs = visit.readings;
    const double lh = flow.LineHeight(flow.Small());
    const double titleH = flow.LineHeight(flow.Bold()) * 1.2;
    // The gap holds the title of the plot below it, and labelW the value labels left of the plots.
    const double plotH = Mm(24), gap = titleH + lh * 0.6, labelW = Mm(18);
    // First title, three plots, two gaps, and a line and a half for the times underneath.
    const double total = titleH + 3 * plotH + 2 * gap + lh * 1.5;
    // The plots are placed by fixed heights and cannot break, so the whole chart is asked for at
    // once, before Y is read.
    flow.Need(total);
    const double top = flow.Y() + titleH;
    std::time_t from = rs.front().reading.when, to = rs.back().reading.when;
    // Looks at all readings instead of trusting the first and last to be the earliest and latest.
    for (const auto& r : rs)
        from = std::min(from, r.reading.when), to = std::max(to, r.reading.when);
    // A single moment still needs an axis of some length.
    if (to == from) to = from + 1;
    const QRectF first(labelW, top, flow.Width() - labelW, plotH);
    // One slice for every 0.4 mm: on A4, 177 mm between the margins less 18 mm for labels gives
    // about 397 slices, however many readings there are.
    const int columns = std::max(2, static_cast<int>(first.width() / Mm(0.4)));
    std::optional<std::pair<double, double>> band;
    // Concentration 2.50 with a tolerance of 0.10 shades 2.40 to 2.60. Only the gas plot gets a
    // band.
    if (model.hasTestGas)
        band = std::make_pair(visit.notes.gasConcentration - model.tolerance,
                              visit.notes.gasConcentration + model.tolerance);
    DrawPlot(flow, first, QStringLiteral("Gas, %"),
             Envelope(rs, from, to, columns, [](const TReading& r) { return r.gas; }), 2, band);
    DrawPlot(flow, first.translated(0, plotH + gap), QStringLiteral("Temperature, \u00B0C"),
             Envelope(rs, from, to, columns, [](const TReading& r) { return r.temperature; }), 1,
             std::nullopt);
    DrawPlot(flow, first.translated(0, 2 * (plotH + gap)), QStringLiteral("Battery, V"),
             Envelope(rs, from, to, columns, [](const TReading& r) { return r.battery; }), 2,
             std::nullopt);
    // Times under the last plot: start, middle, end.
    QPainter& p = flow.Painter();
    p.setFont(flow.Small());
    const double y = top + 3 * plotH + 2 * gap + lh * 0.2;
    // Each time gets a third of the plot's width, aligned left, centred and right to sit under the
    // point it names.
    const double w = first.width();
    p.drawText(QRectF(first.left(), y, w / 3, lh), int(Qt::AlignLeft), Time(from));
    p.drawText(QRectF(first.left() + w / 3, y, w / 3, lh), int(Qt::AlignHCenter),
               Time(from + (to - from) / 2));
    p.drawText(QRectF(first.left() + 2 * w / 3, y, w / 3, lh), int(Qt::AlignRight), Time(to));
    // Nothing above moved the flow, so the height asked for is used up here in one go.
    flow.Skip(total);
}

QString OptionalNumber(const std::optional<long>& v) {
    return v ? QString::number(*v) : QStringLiteral("-");
}

// One line on a configuration block: its byte at index 15 as the stored CRC beside the one
// computed now. Whether they match is taken from the model through crcOk and not compared here. A
// visit without the block gives only "none".
QString CrcLine(const char* when, const std::optional<TConfigBlock>& block, bool crcOk,
                const std::optional<TConfigVerdict>& verdict) {
    if (!block) return QStringLiteral("%1: none").arg(QLatin1String(when));
    return QStringLiteral("%1: CRC byte %2, computed %3 (%4); %5")
        .arg(QLatin1String(when))
        .arg((*block)[15])
        .arg(CalcCrc(*block))
        .arg(crcOk ? QStringLiteral("CRC OK") : QStringLiteral("CRC mismatch"))
        .arg(verdict ? QString::fromLatin1(ConfigVerdictText(*verdict))
                     : QStringLiteral("no verdict"));
}

// Lays out the sections in reading order. Gas test, chart, test gas readings and errors are left
// out when the visit has none; the other sections always appear and say so when they are empty.
void DrawReport(TPageFlow& f, const TVisit& v, const TReportModel& m,
                const TReportOptions& options) {
    const TVisitNotes& n = v.notes;
    f.Line(QStringLiteral("Service report"), f.Title());
    f.Skip(f.LineHeight(f.Body()) * 0.3);

    f.Heading(QStringLiteral("Device"));
    f.Pairs({
        {QStringLiteral("Identity"), Identity(v.start.identity)},
        {QStringLiteral("Serial / label"), DeviceText(n.label)},
        {QStringLiteral("Started"), Time(v.start.started)},
        {QStringLiteral("Ended"), v.ended ? Time(*v.ended) : QStringLiteral("not closed")},
        {QStringLiteral("Bench"), DeviceText(v.start.bench)},
        {QStringLiteral("Port"),
         DeviceText(v.start.port) + QStringLiteral(", %1 baud").arg(v.start.baud)},
        {QStringLiteral("Program"), DeviceText(v.start.programVersion)},
        {QStringLiteral("Visit"), QString::number(v.id)},
    });

    f.Heading(QStringLiteral("Technician and test gas"));
    QString gas = QStringLiteral("none");
    // The concentration is shown only with a gas kind; without one the field reads "none".
    if (n.gasKind != TTestGasKind::None)
        gas = QStr(Fixed(n.gasConcentration, 2)) + QStringLiteral(" % ") +
              QLatin1String(TestGasKindText(n.gasKind));
    // The tolerance is given twice: the percentage noted with the visit, and in brackets the
    // model's tolerance in gas percent, the one the band and the checks are shown with.
    f.Pairs({
        {QStringLiteral("Technician"), DeviceText(n.technician)},
        {QStringLiteral("Test gas"), gas},
        {QStringLiteral("Lot"), DeviceText(n.gasLot)},
        {QStringLiteral("Expiry"), DeviceText(n.gasExpiry)},
        {QStringLiteral("Tolerance"),
         m.hasTestGas ? QStringLiteral("\u00B1%1 % (\u00B1%2 %)")
                            .arg(QStr(Fixed(n.tolerancePercent, 1)), QStr(Fixed(m.tolerance, 2)))
                      : QStringLiteral("-")},
    });

    f.Heading(QStringLiteral("Result"));
    // The model may have no reading for as found or as left, and the row then says so instead of
    // showing zeros.
    auto reading = [](const std::optional<TReading>& r) {
        if (!r) return QStringLiteral("no valid reading");
        return QStr(GasText(r->gas, r->lpg) + ", " + TemperatureText(r->temperature) + ", " +
                    BatteryText(r->battery)) +
               QStringLiteral(" (") + Time(r->when) + QStringLiteral(")");
    };
    // An empty due date means the device has not passed. When due is set, lastPass is read without
    // a check, so NextDue has to set the two together.
    const TNextDue nextDue = NextDue(v, options.device, options.defaultIntervalDays);
    const QString every = QStringLiteral("every %1 days").arg(nextDue.intervalDays);
    const QString due =
        nextDue.due
            ? QStr(LocalTimeText(*nextDue.due).substr(0, 10)) + QStringLiteral(" (") + every +
                  QStringLiteral(" after the pass of ") +
                  QStr(LocalTimeText(*nextDue.lastPass).substr(0, 10)) + QStringLiteral(")")
            : QStringLiteral("now: the device has not passed (") + every + QStringLiteral(")");
    // The titles are empty, so no heading is drawn. The row count 5 must match the cases below,
    // the last return standing for index 4.
    f.Table(
        {{QString(), 0.18}, {QString(), 0.82}}, 5,
        [&](std::size_t i) -> QStringList {
            if (i == 0) return {QStringLiteral("As found"), reading(m.asFound)};
            if (i == 1) return {QStringLiteral("As left"), reading(m.asLeft)};
            if (i == 2)
                return {QStringLiteral("Verdict"),
                        QString::fromLatin1(VerdictText(n.verdict)).toUpper()};
            if (i == 3)
                return {QStringLiteral("Certificate"), v.certificate.empty()
                                                           ? QStringLiteral("none (no verdict)")
                                                           : DeviceText(v.certificate)};
            return {QStringLiteral("Next due"), due};
        },
        f.Body());
    f.Paragraph(QStr(m.summary), f.Body());

    if (!m.gasTestRows.empty()) {
        f.Heading(QStringLiteral("Gas test"));
        // Label and text on one line each: a reason is longer than half the page.
        f.Table({{QString(), 0.18}, {QString(), 0.82}}, m.gasTestRows.size(),
                [&](std::size_t i) -> QStringList {
                    return {QStr(m.gasTestRows[i].first), QStr(m.gasTestRows[i].second)};
                },
                f.Body());
    }

    // Guards DrawChart, which cannot work on an empty list.
    if (!v.readings.empty()) {
        f.Heading(QStringLiteral("Readings chart (%1 readings)").arg(v.readings.size()));
        DrawChart(f, v, m);
    }

    if (m.hasTestGas) {
        // The counts come from the model; the difference and verdict of each check are listed as
        // it found them.
        f.Heading(QStringLiteral("Readings with the test gas: %1 of %2 within \u00B1%3 %")
                      .arg(m.within)
                      .arg(m.checks.size())
                      .arg(QStr(Fixed(m.tolerance, 2))));
        if (m.checks.empty())
            f.Line(QStringLiteral("No reading was marked as taken with the test gas."), f.Body());
        else
            f.Table(
                {{QStringLiteral("Time"), 0.3},
                 {QStringLiteral("Reading"), 0.25},
                 {QStringLiteral("Difference"), 0.2, Qt::AlignRight},
                 {QStringLiteral("Within tolerance"), 0.25, Qt::AlignRight}},
                m.checks.size(),
                [&](std::size_t i) -> QStringList {
                    const TTestGasCheck& c = m.checks[i];
                    QString verdict = c.within ? QStringLiteral("yes") : QStringLiteral("NO");
                    // Added to either verdict: a reading can lie within the tolerance and still be
                    // of another gas than the one noted.
                    if (!c.kindMatches) verdict += QStringLiteral(" (other gas)");
                    // A rise gets its plus sign here, as in "+0.05"; a negative number brings its
                    // own minus and zero has no sign.
                    return {Time(c.reading.when), QStr(GasText(c.reading.gas, c.reading.lpg)),
                            QStr((c.difference > 0 ? "+" : "") + Fixed(c.difference, 2)), verdict};
                },
                f.Body());
    }

    f.Heading(QStringLiteral("Configuration"));
    if (m.configRows.empty()) {
        f.Line(QStringLiteral("The configuration was neither read nor written."), f.Body());
    } else {
        f.Table(
            {{QStringLiteral("Field"), 0.45},
             {QStringLiteral("Name"), 0.13},
             {QStringLiteral("Before"), 0.16, Qt::AlignRight},
             {QStringLiteral("After"), 0.16, Qt::AlignRight},
             {QString(), 0.10}},
            m.configRows.size(),
            [&](std::size_t i) -> QStringList {
                // An absent value shows as a dash, which keeps a field that was not read apart
                // from one holding 0.
                const TConfigFieldRow& r = m.configRows[i];
                return {QLatin1String(r.label), QLatin1String(r.key), OptionalNumber(r.before),
                        OptionalNumber(r.after), r.changed ? QStringLiteral("changed") : QString()};
            },
            f.Body());
        f.Line(CrcLine("Before", m.configBefore, m.beforeCrcOk, m.beforeVerdict), f.Body());
        f.Line(CrcLine("After", m.configAfter, m.afterCrcOk, m.afterVerdict), f.Body());
        // One row for each write, so earlier attempts stay visible beside the final verdict above.
        if (!v.configWrites.empty())
            f.Table(
                {{QStringLiteral("Written"), 0.3}, {QStringLiteral("Verdict"), 0.7}},
                v.configWrites.size(),
                [&](std::size_t i) -> QStringList {
                    return {Time(v.configWrites[i].when),
                            QString::fromLatin1(ConfigVerdictText(v.configWrites[i].verdict))};
                },
                f.Body());
    }

    f.Heading(QStringLiteral("Commands (%1 answered, %2 not answered)")
                  .arg(m.commandsAnswered)
                  .arg(m.commandsUnanswered));
    if (v.commands.empty())
        f.Line(QStringLiteral("No command."), f.Body());
    else
        f.Table(
            {{QStringLiteral("Time"), 0.25},
             {QStringLiteral("Command"), 0.35},
             {QStringLiteral("Answered"), 0.15},
             {QStringLiteral("Reply"), 0.25}},
            v.commands.size(),
            [&](std::size_t i) -> QStringList {
                const TCommandRecord& c = v.commands[i];
                QString name = QLatin1String(CommandKindText(c.kind));
                // Commands that carry a name of their own show it after the kind.
                if (!c.name.empty())
                    name += QStringLiteral(" (") + DeviceText(c.name) + QLatin1Char(')');
                return {Time(c.when), name,
                        c.answered ? QStringLiteral("yes") : QStringLiteral("NO"),
                        QStr(HexBytes(c.reply))};
            },
            f.Body());
    if (!v.errors.empty()) {
        f.Heading(QStringLiteral("Errors (%1)").arg(v.errors.size()));
        f.Table(
            {{QStringLiteral("Time"), 0.25}, {QStringLiteral("Error"), 0.75}}, v.errors.size(),
            [&](std::size_t i) -> QStringList {
                return {Time(v.errors[i].when), DeviceText(v.errors[i].text)};
            },
            f.Body());
    }

    // The readings: all of them up to the limit, else the first and the last half of it.
    const std::size_t total = v.readings.size();
    // At least 2, so that the first and the last part each hold a reading when some are left out.
    const std::size_t limit = static_cast<std::size_t>(std::max(2, options.maxListedReadings));
    std::vector<long> listed;  // reading indices; -1: the line for those left out
    if (total <= limit) {
        for (std::size_t i = 0; i < total; ++i) listed.push_back(static_cast<long>(i));
    } else {
        // Limit 5 of 100 readings lists indices 0 and 1, then the line for those left out, then
        // 97, 98 and 99. An odd limit gives the extra one to the end.
        for (std::size_t i = 0; i < limit / 2; ++i) listed.push_back(static_cast<long>(i));
        listed.push_back(-1);
        for (std::size_t i = total - (limit - limit / 2); i < total; ++i)
            listed.push_back(static_cast<long>(i));
    }
    f.Heading(total <= limit
                  ? QStringLiteral("Readings (%1)").arg(total)
                  : QStringLiteral("Readings (%1; the first %2 and the last %3 are listed, the "
                                   "chart shows all)")
                        .arg(total)
                        .arg(limit / 2)
                        .arg(limit - limit / 2));
    if (total == 0) {
        f.Line(QStringLiteral("No valid reading."), f.Body());
    } else {
        // Three columns of rows a page, each with its heading, filled top to bottom.
        const QFont& font = f.Small();
        const double h = f.LineHeight(font) * 1.05;
        const double groupW = f.Width() / 3;
        // These add up to 0.97; the rest keeps the three groups apart.
        const double fr[] = {0.14, 0.24, 0.25, 0.19, 0.15};  // #, time, gas, temp, battery
        const char* titles[] = {"#", "Time", "Gas", "Temp.", "Batt."};
        QPainter& p = f.Painter();
        std::size_t next = 0;
        // One pass for each page. next runs through listed across groups and pages, so the order
        // is down the first group, then the second, then the third.
        while (next < listed.size()) {
            // The heading and two rows, or a new page.
            f.Need(h * 3);
            // Whole rows that fit, less one for the heading: room for 40.6 rows gives 39. At least
            // 1, because with none next would not advance and the loop would not end.
            const int rowsFit = std::max(1, static_cast<int>(f.Left() / h) - 1);
            const double top = f.Y();
            const std::size_t pageFirst = next;
            for (int g = 0; g < 3 && next < listed.size(); ++g) {
                double x = g * groupW;
                double cx = x;
                for (int c = 0; c < 5; ++c) {
                    f.Cell(QLatin1String(titles[c]), f.Bold(), cx, top, fr[c] * groupW - Mm(0.8),
                           c == 0 || c == 1 ? Qt::AlignLeft : Qt::AlignRight);
                    cx += fr[c] * groupW;
                }
                // next moves on in the loop's own step, so the continue below passes the line for
                // left-out readings too.
                for (int r = 0; r < rowsFit && next < listed.size(); ++r, ++next) {
                    const double y = top + (r + 1) * h;
                    if (listed[next] < 0) {
                        f.Cell(QStringLiteral("\u2026 %1 readings not listed \u2026")
                                   .arg(total - limit),
                               font, x, y, groupW - Mm(2), Qt::AlignHCenter);
                        continue;
                    }
                    const TRecordedReading& rr = v.readings[std::size_t(listed[next])];
                    // The number is the reading's place among all of the visit, counted from 1,
                    // and so jumps after the left-out ones.
                    const QString cells[] = {QString::number(listed[next] + 1) +
                                                 (rr.testGas ? QStringLiteral("*") : QString()),
                                             ClockTime(rr.reading.when),
                                             QStr(GasText(rr.reading.gas, rr.reading.lpg)),
                                             QStr(TemperatureText(rr.reading.temperature)),
                                             QStr(BatteryText(rr.reading.battery))};
                    cx = x;
                    for (int c = 0; c < 5; ++c) {
                        f.Cell(cells[c], font, cx, y, fr[c] * groupW - Mm(0.8),
                               c == 0 || c == 1 ? Qt::AlignLeft : Qt::AlignRight);
                        cx += fr[c] * groupW;
                    }
                }
                // A rule to the left of the second and third group only. By then the first group
                // is full, so the rule is as long as the tallest group.
                if (g > 0) {
                    p.setPen(QPen(QColor(200, 200, 200), Mm(0.1)));
                    p.drawLine(QPointF(x - Mm(1), top),
                               QPointF(x - Mm(1), top + (rowsFit + 1) * h));
                    p.setPen(Qt::black);
                }
            }
            // The page's rows: all it holds, or fewer on the last page of the table.
            const std::size_t onPage = next - pageFirst;
            // The first group fills first and is the tallest: with 39 rows fitting, 50 entries use
            // 39 rows and 12 use 12. One more is skipped for the heading.
            const std::size_t rowsUsed = std::min<std::size_t>(rowsFit, onPage);
            f.Skip((static_cast<double>(rowsUsed) + 1) * h);
            // Entries are left only when all three groups are full, so the page has to change.
            if (next < listed.size()) f.NewPage();
        }
        f.Line(QStringLiteral("* taken with the test gas applied; times are local, the date is "
                              "in the chart above."),
               font);
    }

    f.Heading(QStringLiteral("Notes"));
    f.Paragraph(n.notes.empty() ? QStringLiteral("-") : DeviceText(n.notes), f.Body());

    // The signature: kept together at the end.
    const double lh = f.LineHeight(f.Body());
    // Asked before Y is read, so that the space to sign in, the rules and their captions land on
    // the same page.
    f.Need(lh * 6);
    // The empty space above the rules is where the date and signature are written by hand.
    f.Skip(lh * 3);
    QPainter& p = f.Painter();
    const double y = f.Y();
    p.setPen(QPen(Qt::black, Mm(0.2)));
    p.drawLine(QPointF(0, y), QPointF(f.Width() * 0.4, y));
    p.drawLine(QPointF(f.Width() * 0.5, y), QPointF(f.Width(), y));
    f.Cell(QStringLiteral("Date"), f.Body(), 0, y + lh * 0.2, f.Width() * 0.4);
    f.Cell(QStringLiteral("Signature of the technician") +
               (n.technician.empty()
                    ? QString()
                    : QStringLiteral(" (") + DeviceText(n.technician) + QLatin1Char(')')),
           f.Body(), f.Width() * 0.5, y + lh * 0.2, f.Width() * 0.5);
    f.Skip(lh * 1.5);
}

}  // namespace

// Returns false with the reason in error, and leaves error alone when the report was written.
bool WriteServiceReport(const TVisit& visit, const std::string& pdfFile,
                        const TReportOptions& options, std::string& error) {
    const QString name = QStr(pdfFile);
    // Written beside the target and put in its place only when whole: a report that cannot
    // be finished leaves an earlier one of the same name as it was.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        error = "Could not write the report " + pdfFile + ": " + file.errorString().toStdString();
        return false;
    }
    const TReportModel model = MakeReportModel(visit);
    {
        // The writer and painter live in this inner block, so both are gone before the file is
        // committed.
        QPdfWriter writer(&file);
        // Resolution, paper and margins come before the flow, which measures the page when it is
        // made.
        writer.setResolution(kDpi);
        writer.setPageSize(
            QPageSize(ReportPageSize(options.paper, QLocale::system().measurementSystem())));
        writer.setPageMargins(QMarginsF(18, 15, 15, 15), QPageLayout::Millimeter);
        writer.setTitle(QStringLiteral("Service report, visit %1").arg(visit.id));
        writer.setCreator(QStr(options.madeBy));
        QPainter painter;
        if (!painter.begin(&writer)) {
            // Drops what was begun, so that the target stays as it was.
            file.cancelWriting();
            error = "Could not write the report " + pdfFile + ": the PDF could not be started";
            return false;
        }
        // The identity is cut to 40 characters because the footer shares its line with the page
        // number and is not shortened when drawn.
        TPageFlow flow(writer, painter,
                       QStringLiteral("Service report, visit %1, %2 - made by %3")
                           .arg(visit.id)
                           .arg(Identity(visit.start.identity).left(40), QStr(options.madeBy)));
        DrawReport(flow, visit, model, options);
        // The last footer needs a painter that is still active, so it comes before end.
        flow.Finish();
        painter.end();
    }
    // Puts the finished file in the target's place; an error in an earlier write also shows up
    // here.
    if (!file.commit()) {
        error = "Could not write the report " + pdfFile + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}
