/*
 * Runs one gas test at a time from a window and shows its instructions, steps, live plot and
 * result. start() checks the form, builds a run with callbacks into this window and stays inside
 * Run() until the test ends; WindowWait keeps events flowing meanwhile, so Cancel and closing
 * still work. showResult() then words the outcome and decides whether Accept is available, and
 * acceptVerdict() writes the verdict to the recorded visit. running_ guards against a second
 * start, and run_ outlives the test so that its result can still be accepted.
 */
#include "app/gastestwindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/gastestform.h"
#include "app/showbeside.h"
#include "chart/timeplot.h"
#include "qttext/qttext.h"
#include "records/recorder.h"
#include "records/recordstore.h"
#include "shell/operator.h"
#include "workflow/devicesession.h"
#include "workflow/gastestrun.h"

namespace {

using namespace std::chrono_literals;

// How long the window waits for the records to reach the file before it reads them.
constexpr auto kGasRecordsWait = 3s;
// How often a wait looks at the cancel (the window's events run all the while).
constexpr auto kGasLookEvery = 50ms;

// The window's wait: its events (the link's hand-overs among them) run until `until`.
void WindowWait(std::chrono::steady_clock::time_point until, const std::function<bool()>& stop) {
    using namespace std::chrono;
    // Waits in short slices, each with its own event loop, and asks stop before every slice. With
    // 120 ms left the slices are about 50, 50 and 20 ms, so a cancel is noticed within roughly one
    // slice rather than at the end of the wait.
    while (!stop()) {
        // Rounded up, so a remaining 0.3 ms still waits 1 ms; rounding down would give 0 and
        // return before the deadline.
        const auto left = ceil<milliseconds>(until - steady_clock::now());
        if (left.count() <= 0) return;
        QEventLoop loop;
        QTimer::singleShot(std::min(left, milliseconds(kGasLookEvery)), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

}  // namespace

// The session, recorder and operator are kept as references and must outlive the window. The
// settings file's name is kept because the file is read again at each start.
TGasTestWindow::TGasTestWindow(TDeviceSession& session, TVisitRecorder& recorder, TOperator& op,
                               std::string iniFileName, std::function<void()> changed,
                               QWidget* parent)
    : QWidget(parent, Qt::Window),
      session_(session),
      recorder_(recorder),
      op_(op),
      iniFileName_(std::move(iniFileName)),
      changed_(std::move(changed)) {
    setObjectName(QStringLiteral("GasTest"));
    setWindowTitle(QStringLiteral("Gas Test"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    form_ = new TGasTestForm(this);
    form_->setObjectName(QStringLiteral("gasForm"));
    top->addWidget(form_);
    auto* buttons = new QVBoxLayout;
    start_ = new QPushButton(QStringLiteral("&Start"), this);
    start_->setObjectName(QStringLiteral("start"));
    cancel_ = new QPushButton(QStringLiteral("Ca&ncel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    accept_ = new QPushButton(QStringLiteral("&Accept"), this);
    accept_->setObjectName(QStringLiteral("accept"));
    accept_->setToolTip(QStringLiteral("Give the visit the proposed verdict"));
    buttons->addWidget(start_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(accept_);
    top->addLayout(buttons);
    layout->addLayout(top);

    instruction_ = NewInstructionLabel(this);
    // Room for two lines from the beginning, so the plot below does not shift when an instruction
    // wraps.
    instruction_->setMinimumHeight(QFontMetrics(instruction_->font()).height() * 2 + 8);
    layout->addWidget(instruction_);

    step_ = new QLabel(this);
    step_->setObjectName(QStringLiteral("step"));
    step_->setTextFormat(Qt::PlainText);
    layout->addWidget(step_);

    plot_ = new TTimePlot(QStringLiteral("Gas, %"), this);
    plot_->setObjectName(QStringLiteral("plot"));
    plot_->SetTimeLabels(true);
    plot_->SetLabelRoom(40);
    plot_->setMinimumSize(420, 200);
    layout->addWidget(plot_, 1);

    times_ = new QLabel(this);
    times_->setObjectName(QStringLiteral("times"));
    verdict_ = new QLabel(this);
    verdict_->setObjectName(QStringLiteral("verdict"));
    verdict_->setTextFormat(Qt::PlainText);
    verdict_->setWordWrap(true);
    certificateLabel_ = new QLabel(this);
    certificateLabel_->setObjectName(QStringLiteral("certificate"));
    certificateLabel_->setTextFormat(Qt::PlainText);
    layout->addWidget(times_);
    layout->addWidget(verdict_);
    layout->addWidget(certificateLabel_);

    connect(start_, &QPushButton::clicked, this, &TGasTestWindow::start);
    connect(cancel_, &QPushButton::clicked, this, &TGasTestWindow::cancel);
    connect(accept_, &QPushButton::clicked, this, &TGasTestWindow::acceptVerdict);
    form_->SetPolicy(ReadGasTestSettings(iniFileName_).calibrate);
    setRunning(false);
    // setRunning(false) leaves Accept as it is, so it is switched off here: there is no verdict
    // yet.
    accept_->setEnabled(false);
    resize(560, 620);
}

// Defined here, where TGasTestRun is a complete type, as deleting run_ requires.
TGasTestWindow::~TGasTestWindow() = default;

// Null until the first start; afterwards it is the latest test, running or finished, until the
// next start replaces it.
const TGasTest* TGasTestWindow::Test() const { return run_ ? &run_->Test() : nullptr; }

QString TGasTestWindow::Instruction() const { return instruction_->text(); }

// Fills the form on the first showing only, and not once a test has been run, so reopening the
// window keeps what the user typed.
void TGasTestWindow::ShowBeside(QWidget* beside) {
    if (!prefilled_ && !run_) prefill();
    ShowWindowBeside(this, beside, placed_);
}

void TGasTestWindow::prefill() {
    // Set before anything can fail, so an unreadable or empty records file is not tried again at
    // each showing.
    prefilled_ = true;
    // The visit under way's test gas, else the newest visit's: the same bottle on the bench.
    recorder_.Flush(kGasRecordsWait);
    if (recorder_.Off()) return;
    TStoreStatus status;
    const auto store = TRecordStore::Open(recorder_.FileName(), status, {TStoreAccess::Read, 1000});
    if (!store) return;  // a new bench: nothing to fill in
    TVisitId visit = recorder_.Visit();
    if (!visit) {
        const auto latest = store->LatestVisit();
        if (latest.Ok()) visit = latest.value;
    }
    if (!visit) return;
    const auto loaded = store->LoadVisit(visit);
    if (loaded.Ok()) form_->SetGas(loaded.value.notes);
}

// Switching off does not bring Accept back; only showResult() does, since that depends on the
// verdict.
void TGasTestWindow::setRunning(bool on) {
    running_ = on;
    start_->setEnabled(!on);
    cancel_->setEnabled(on);
    form_->setEnabled(!on);
    if (on) accept_->setEnabled(false);
}

void TGasTestWindow::start() {
    // The window handles events during Run(), so this slot can be entered again while a test is
    // under way. Going on would replace run_ beneath its own running call.
    if (running_) return;
    TTestGas gas;
    std::string why;
    if (!form_->Gas(gas, why)) {
        op_.InfoBox(why);
        return;
    }
    TGasTestSettings settings = ReadGasTestSettings(iniFileName_);
    // The form's choice overrides the file's policy for this test; the other settings, such as the
    // zero band, come fresh from the file.
    settings.calibrate = form_->Policy();

    TGasTestRunEvents events;
    events.say = [this](const std::string& words) { say(words); };
    events.step = [this](const TGasTestEntry& e) { step_->setText(QStr(e.text)); };
    events.reading = [this](const TGasTestReading& r) { showReading(r); };
    // The question "Do CALibration" asks.
    events.askCalibrate = [this] { return op_.QuestionBox("Are you sure?") == TAnswer::Yes; };
    // Stored in the member before Run() is called, because showReading() reaches the test through
    // run_. The assignment also discards the previous test and its result.
    run_ = std::make_unique<TGasTestRun>(session_, WindowWait, settings, gas, form_->Kind(),
                                         YearMonthOf(std::time(nullptr)), std::move(events));
    certificate_.clear();
    certificateLabel_->clear();
    verdict_->clear();
    times_->clear();
    step_->clear();
    points_.clear();
    startedAt_ = std::time(nullptr);
    const double c = gas.concentration;
    // The tolerance is a percentage of the concentration, not of full scale: 2.5 % gas with a
    // tolerance of 10 % gives 0.25, a band from 2.25 to 2.75.
    const double tol = c * gas.tolerancePercent / 100;
    const double zero = settings.zeroBand;
    plot_->SetBands({{c - tol, c + tol, QColor(60, 160, 60, 50)},
                     {c, c, QColor(40, 120, 40)},
                     {-zero, zero, QColor(70, 110, 200, 45)}});
    plot_->SetPoints({}, false);
    const std::int64_t from = QDateTime::currentMSecsSinceEpoch();
    plot_->SetRange(from, from + 60000, std::min(-zero, 0.0), c + tol);
    setRunning(true);
    // The run holds this window's events until it ends: its waits run them.
    run_->Run();
    setRunning(false);
    showResult();
    // By now running_ is false and the result is shown, so a slot connected to this signal finds
    // the window idle.
    emit finished();
}

// Only passes the request on. The buttons stay in their running state until Run() returns in
// start().
void TGasTestWindow::cancel() {
    if (run_ && running_) run_->Cancel();
}

void TGasTestWindow::say(const std::string& words) {
    instruction_->setText(QStr(words));
    emit instructionChanged(instruction_->text());
}

// Adds the point and works out the axes afresh from all points. The vertical range starts from the
// zero band and the top of the tolerance band, so both stay visible, and widens for readings
// outside them.
void TGasTestWindow::showReading(const TGasTestReading& r) {
    // startedAt_ is in seconds and the plot's time in milliseconds: a start at 1000 s and a
    // reading 1500 ms later give 1001500.
    const std::int64_t at = std::int64_t(startedAt_) * 1000 + r.at.count();
    points_.emplace_back(double(at), r.reading.gas);
    const TTestGas& gas = run_->Test().Gas();
    double hi = gas.concentration * (1 + gas.tolerancePercent / 100);
    double lo = -run_->Test().Settings().zeroBand;
    for (const QPointF& p : points_) {
        hi = std::max(hi, p.y());
        lo = std::min(lo, p.y());
    }
    const std::int64_t from = std::int64_t(startedAt_) * 1000;
    // The axis spans at least a minute, then keeps 5 s free after the newest reading: one at 58 s
    // moves the right edge to 63 s.
    plot_->SetRange(from, std::max(at + 5000, from + 60000), lo, hi);
    plot_->SetPoints(points_, points_.size() > 60);
    times_->setText(GasTestTimesShown(run_->Test().Result()));
}

void TGasTestWindow::showResult() {
    const TGasTestResult& r = run_->Test().Result();
    times_->setText(GasTestTimesShown(r));
    verdict_->setText(GasTestVerdictShown(r));
    // "Remove the test gas" stays unless the sensor was seen back in clean air.
    bool recovered = false;
    for (const TGasTestEntry& e : run_->Test().Log())
        recovered |=
            e.step == TGasTestStep::Recovery && e.outcome == TGasTestEntry::Outcome::Passed;
    // The label still holds the run's last words, so this text must match the run's wording
    // exactly; otherwise the reminder would be overwritten.
    if (recovered || instruction_->text() != QStringLiteral("Remove the test gas"))
        say(r.verdict == TGasTestVerdict::None ? "Not judged" : "Done");
    // The figures beside the verdict: the zero, as found and as left.
    auto gas = [](const std::optional<double>& v) {
        // A mean a hair below zero is shown as the zero it is, not "-0.00".
        return v ? QString::number(std::abs(*v) < 0.005 ? 0.0 : *v, 'f', 2) + QStringLiteral(" %")
                 : QStringLiteral("-");
    };
    QString figures = QStringLiteral("Zero ") + gas(r.zeroMean) + QStringLiteral(", as found ") +
                      gas(r.asFound) + QStringLiteral(", as left ") + gas(r.asLeft);
    if (r.calibrated) figures += QStringLiteral(", calibrated");
    // The step label is free once the run has ended, and the next start clears it.
    step_->setText(figures);
    accept_->setEnabled(r.verdict != TGasTestVerdict::None && !recorder_.Off());
}

void TGasTestWindow::acceptVerdict() {
    if (!run_ || running_) return;
    const TGasTestResult& r = run_->Test().Result();
    if (r.verdict == TGasTestVerdict::None) return;
    // The flush comes first, so that the visit asked for next, and its test, have reached the file
    // that GiveVisitVerdict opens.
    if (!recorder_.Flush(kGasRecordsWait) || !recorder_.GasTestVisit()) {
        op_.InfoBox(recorder_.Off() ? "No service records are kept: the verdict is not recorded."
                                    : "The service records are not written yet: try again.");
        return;
    }
    // The gas comes from the run, not the form: the fields are editable again after the test and
    // may no longer describe the gas that was used.
    const TVerdictGiven given = GiveVisitVerdict(recorder_.FileName(), recorder_.GasTestVisit(),
                                                 run_->Test().Gas(), r.verdict);
    if (!given.ok) {
        // Accept stays enabled after an error, so the user can try again without repeating the
        // test.
        op_.ErrorBox(given.error);
        return;
    }
    certificate_ = given.certificate;
    certificateLabel_->setText(
        QStringLiteral("Verdict given to the visit") +
        (certificate_.empty() ? QString() : QStringLiteral(": certificate ") + QStr(certificate_)));
    // One verdict per test: Accept returns only with the next judged result.
    accept_->setEnabled(false);
    if (changed_) changed_();
}

void TGasTestWindow::closeEvent(QCloseEvent* e) {
    // Closed mid-test: the test ends at its next step, recorded as cancelled.
    cancel();
    // The close may arrive from inside Run(), through its waits. start() then still finishes on
    // the hidden window, so the window must not be deleted before it returns.
    QWidget::closeEvent(e);
}
