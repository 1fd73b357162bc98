/*
 * Runs gas tests on several serial ports side by side, one table row for each port, all with the
 * gas, kind and policy of one shared form. Starting a row builds a TGasTestPort, whose events are
 * queued to the window's thread and find their row by its id, since positions shift when a row is
 * removed. These events move the row through its phases, and showInstruction sums the phases up
 * into one instruction for the operator. An ended row keeps its outcome until acceptAll gives the
 * verdict to the visit, or the row is started again or removed. rows_ and the table hold the same
 * rows in the same order, so both must change together.
 */
#include "app/rackwindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <ctime>

#include "app/gastestform.h"
#include "app/showbeside.h"
#include "portlist/portlist.h"
#include "qttext/qttext.h"
#include "shell/operator.h"
#include "shell/settings.h"
#include "shell/version.h"

namespace {

// The order of the table's columns, which the header labels in the constructor must follow;
// kRackColumns comes last and so equals their number, 5.
enum TRackColumn { kColPort, kColState, kColReading, kColTimes, kColVerdict, kRackColumns };

// Two decimals and the gas the reading is given in: 1.234 with lpg unset shows as "1.23 % CH4".
QString ReadingShown(const TReading& r) {
    return QString::number(r.gas, 'f', 2) +
           (r.lpg ? QStringLiteral(" % LPG") : QStringLiteral(" % CH4"));
}

}  // namespace

TRackWindow::TRackWindow(TRackFiles files, TOperator& op, QWidget* parent)
    : QWidget(parent, Qt::Window), files_(std::move(files)), op_(op) {
    setObjectName(QStringLiteral("Rack"));
    setWindowTitle(QStringLiteral("Rack"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    form_ = new TGasTestForm(this);
    form_->setObjectName(QStringLiteral("gasForm"));
    // The settings file gives the form its first policy; from then on each start takes the policy
    // from the form.
    form_->SetPolicy(ReadGasTestSettings(files_.iniFileName).calibrate);
    top->addWidget(form_);
    auto* buttons = new QVBoxLayout;
    startAll_ = new QPushButton(QStringLiteral("Start &all"), this);
    startAll_->setObjectName(QStringLiteral("startAll"));
    startAll_->setToolTip(QStringLiteral("Every device under one test gas (a manifold)"));
    start_ = new QPushButton(QStringLiteral("&Start"), this);
    start_->setObjectName(QStringLiteral("startChosen"));
    start_->setToolTip(QStringLiteral("The chosen device on its own"));
    cancelAll_ = new QPushButton(QStringLiteral("Ca&ncel all"), this);
    cancelAll_->setObjectName(QStringLiteral("cancelAll"));
    buttons->addWidget(startAll_);
    buttons->addWidget(start_);
    buttons->addWidget(cancelAll_);
    buttons->addStretch(1);
    acceptAll_ = new QPushButton(QStringLiteral("Accept &verdicts"), this);
    acceptAll_->setObjectName(QStringLiteral("acceptAll"));
    acceptAll_->setToolTip(QStringLiteral("Give each device's visit its proposed verdict"));
    buttons->addWidget(acceptAll_);
    top->addLayout(buttons);
    layout->addLayout(top);

    auto* portRow = new QHBoxLayout;
    auto* portLabel = new QLabel(QStringLiteral("&Port:"), this);
    port_ = new QComboBox(this);
    port_->setObjectName(QStringLiteral("port"));
    port_->setEditable(true);
    // Enter in the field would otherwise put the typed text into the list as an entry without a
    // path in its data.
    port_->setInsertPolicy(QComboBox::NoInsert);
    port_->setMinimumContentsLength(24);
    portLabel->setBuddy(port_);
    add_ = new QPushButton(QStringLiteral("A&dd"), this);
    add_->setObjectName(QStringLiteral("add"));
    remove_ = new QPushButton(QStringLiteral("&Remove"), this);
    remove_->setObjectName(QStringLiteral("remove"));
    portRow->addWidget(portLabel);
    portRow->addWidget(port_, 1);
    portRow->addWidget(add_);
    portRow->addWidget(remove_);
    layout->addLayout(portRow);

    table_ = new QTableWidget(0, kRackColumns, this);
    table_->setObjectName(QStringLiteral("ports"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Port"), QStringLiteral("State"),
                                       QStringLiteral("Reading"), QStringLiteral("T50 / T90"),
                                       QStringLiteral("Proposed verdict")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_, 1);

    instruction_ = NewInstructionLabel(this);
    layout->addWidget(instruction_);

    connect(startAll_, &QPushButton::clicked, this, &TRackWindow::startAll);
    connect(start_, &QPushButton::clicked, this, &TRackWindow::startChosen);
    connect(cancelAll_, &QPushButton::clicked, this, &TRackWindow::cancelAll);
    connect(acceptAll_, &QPushButton::clicked, this, &TRackWindow::acceptAll);
    connect(add_, &QPushButton::clicked, this, &TRackWindow::addTyped);
    connect(remove_, &QPushButton::clicked, this, &TRackWindow::removeChosen);
    fillPorts();
    resize(760, 560);
}

// The tests are joined while the window still exists, because their events use it as the target of
// their queued calls. Calls still queued when it goes are dropped by Qt.
TRackWindow::~TRackWindow() {
    cancelAll();
    joinAll();
}

// Each entry shows path and description but carries the bare path as its data, which addTyped
// reads back.
void TRackWindow::fillPorts() {
    port_->clear();
    for (const TPortEntry& e : ListPorts())
        port_->addItem(QStr(e.path + (e.description.empty() ? "" : "  (" + e.description + ")")),
                       QStr(e.path));
    // Adding the first entry makes it current; the field is emptied so that "Add" does not take a
    // port nobody chose.
    port_->setCurrentText({});
}

void TRackWindow::ShowBeside(QWidget* beside) { ShowWindowBeside(this, beside, placed_); }

// A row counts as running until ended() has handled its last event, which can be a little after
// the test itself has finished.
bool TRackWindow::AnyRunning() const {
    for (const TRow& r : rows_)
        if (r.running) return true;
    return false;
}

// The pointer goes into rows_ and is good until a row is added or removed. After anything that
// handles events, such as a message box, look the row up again.
TRackWindow::TRow* TRackWindow::rowById(int id) {
    const int i = indexOf(id);
    return i < 0 ? nullptr : &rows_[static_cast<std::size_t>(i)];
}

int TRackWindow::indexOf(int id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return static_cast<int>(i);
    return -1;
}

QString TRackWindow::Cell(int row, int column) const {
    const QTableWidgetItem* item = table_->item(row, column);
    return item ? item->text() : QString();
}

std::string TRackWindow::Certificate(int row) const {
    return row < 0 || row >= Rows() ? std::string()
                                    : rows_[static_cast<std::size_t>(row)].certificate;
}

// Null while the row has no outcome. The pointer leads into the row, so it does not outlast a new
// start, or a change in the number of rows.
const TGasTestPortOutcome* TRackWindow::Outcome(int row) const {
    if (row < 0 || row >= Rows()) return nullptr;
    const auto& o = rows_[static_cast<std::size_t>(row)].outcome;
    return o ? &*o : nullptr;
}

QString TRackWindow::Instruction() const { return instruction_->text(); }

bool TRackWindow::HasPort(const std::string& port) const {
    const std::string device = PortDevice(port);
    for (const TRow& r : rows_)
        if (PortDevice(r.port) == device) return true;
    return false;
}

bool TRackWindow::AddPort(const std::string& typed) {
    const std::string port = QStr(typed).trimmed().toStdString();
    if (port.empty()) {
        op_.InfoBox("Choose or type a port first.");
        return false;
    }
    // Two names of one port (a by-id link and its node) are the same port.
    if (HasPort(port)) {
        op_.InfoBox("Port " + port + " is already in the rack.");
        return false;
    }
    const std::string device = PortDevice(port);
    // Asked anew at each add, so a port change in the main window counts at once. Without
    // mainPort, or with an empty answer, there is no port to keep clear of.
    const std::string main = files_.mainPort ? files_.mainPort() : std::string();
    if (!main.empty() && PortDevice(main) == device) {
        op_.InfoBox("Port " + port + " is the main window's: choose another port there first.");
        return false;
    }
    TRow row;
    // Numbers are not reused after a removal, so a late event of a removed row finds no row
    // instead of reaching another one.
    row.id = nextId_++;
    row.port = port;
    const int at = table_->rowCount();
    table_->insertRow(at);
    // Each cell gets its item here because set() and the event handlers write to the items without
    // testing for null.
    for (int c = 0; c < kRackColumns; ++c) table_->setItem(at, c, new QTableWidgetItem);
    table_->item(at, kColPort)->setText(QStr(port));
    table_->item(at, kColState)->setText(QStringLiteral("idle"));
    rows_.push_back(std::move(row));
    return true;
}

void TRackWindow::addTyped() {
    // A listed port is added by its path (its description left out), a typed one as typed.
    const int listed = port_->findText(port_->currentText());
    const QString typed = listed >= 0 ? port_->itemData(listed).toString() : port_->currentText();
    if (AddPort(typed.toStdString())) port_->setCurrentText({});
}

void TRackWindow::removeChosen() {
    const int at = table_->currentRow();
    if (at < 0 || at >= Rows()) return;
    if (rows_[static_cast<std::size_t>(at)].running) {
        op_.InfoBox("The device's test is under way: cancel it first.");
        return;
    }
    rows_[static_cast<std::size_t>(at)].test.reset();  // joined: it has ended
    // Both removals use the same position; leaving one out would shift every later row's texts
    // against its data.
    rows_.erase(rows_.begin() + at);
    table_->removeRow(at);
    // The removed row may have been the one the others were waiting for.
    showInstruction();
}

void TRackWindow::set(int id, int column, const QString& text) {
    const int at = indexOf(id);
    if (at >= 0) table_->item(at, column)->setText(text);
}

void TRackWindow::startAll() {
    int started = 0;
    for (TRow& r : rows_)
        if (!r.running) {
            startRow(r);
            // startRow leaves running unset when the form's gas is refused, so such a row is not
            // counted as started.
            started += r.running ? 1 : 0;
        }
    if (started == 0 && rows_.empty()) op_.InfoBox("Add the rack's ports first.");
}

void TRackWindow::startChosen() {
    const int at = table_->currentRow();
    if (at < 0 || at >= Rows()) {
        op_.InfoBox("Choose a port first.");
        return;
    }
    TRow& r = rows_[static_cast<std::size_t>(at)];
    if (!r.running) startRow(r);
}

void TRackWindow::startRow(TRow& row) {
    TGasTestPortSetup setup;
    std::string why;
    // Checked before anything in the row is touched: with a refused entry, the last test's outcome
    // and texts stay.
    if (!form_->Gas(setup.gas, why)) {
        op_.InfoBox(why);
        return;
    }
    row.test.reset();  // the row's last test has ended: its thread is joined here
    setup.port = row.port;
    // The settings are read from the file at each start, so a change there reaches the next test
    // and not those under way.
    setup.baud = ReadPortSettings(files_.iniFileName).baud;
    setup.logFile = files_.logFile;
    setup.recordsFile = files_.recordsFile;
    setup.programVersion = ProgramVersionText();
    setup.bench = ReadWorkshopSettings(files_.iniFileName).bench;
    setup.settings = ReadGasTestSettings(files_.iniFileName);
    // Must follow the line above, which fills in the file's policy: the one chosen in the form
    // takes its place.
    setup.settings.calibrate = form_->Policy();
    setup.kind = form_->Kind();
    setup.today = YearMonthOf(std::time(nullptr));
    setup.timings = timings_;

    // The events keep this number and not the row itself, whose place in memory can change while
    // the test runs.
    const int id = row.id;
    // Each event is handed to this window's thread; one for a window gone is dropped.
    TGasTestPortEvents events;
    events.say = [this, id](const std::string& words) {
        QMetaObject::invokeMethod(
            this, [this, id, words] { said(id, words); }, Qt::QueuedConnection);
    };
    events.step = [this, id](const TGasTestEntry& e) {
        // The texts are made here, before the call is queued, since the entry is passed by
        // reference and need not live until the window gets to it.
        const QString state = QStr(GasTestStepText(e.step));
        const QString text = QStr(e.text);
        QMetaObject::invokeMethod(
            this,
            [this, id, state, text] {
                set(id, kColState, state);
                const int at = indexOf(id);
                if (at >= 0) table_->item(at, kColState)->setToolTip(text);
            },
            Qt::QueuedConnection);
    };
    events.reading = [this, id](const TGasTestReading& r) {
        const QString shown = ReadingShown(r.reading);
        QMetaObject::invokeMethod(
            this, [this, id, shown] { set(id, kColReading, shown); }, Qt::QueuedConnection);
    };
    // Returns at once without an answer; the operator's answer reaches the test later through
    // Answer().
    events.askCalibrate = [this, id] {
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                TRow* r = rowById(id);
                if (!r || !r->test) return;
                // The question "Do CALibration" asks, named by the port.
                const bool yes =
                    op_.QuestionBox(r->port +
                                    ": the check failed. Do CALibration: are you sure?") ==
                    TAnswer::Yes;
                // The question box handles events while it is open, so the row may have moved or
                // gone by now and r may no longer be used.
                if (TRow* still = rowById(id); still && still->test) still->test->Answer(yes);
            },
            Qt::QueuedConnection);
    };
    events.done = [this, id](const TGasTestPortOutcome& out) {
        QMetaObject::invokeMethod(
            this, [this, id, out] { ended(id, out); }, Qt::QueuedConnection);
    };
    // The old outcome and certificate go first, or acceptAll could take the last test's verdict
    // for this one's.
    row.outcome.reset();
    row.certificate.clear();
    // Kept with the row because the form may be changed before the verdict is given, and taken
    // before setup is moved away below.
    row.gas = setup.gas;
    row.running = true;
    row.phase = TGasPhase::Before;
    row.applyText.clear();
    row.removeGas = false;
    set(id, kColState, QStringLiteral("starting"));
    set(id, kColReading, {});
    set(id, kColTimes, {});
    set(id, kColVerdict, {});
    row.test = std::make_unique<TGasTestPort>(std::move(setup), std::move(events));
    row.test->Start();
    showInstruction();
}

// The phase is read from the wording: a text beginning with "Apply test gas" is kept whole as the
// instruction, while "Remove the test gas" must match exactly. Other words change the tooltip and
// leave the phase alone, so changing these texts at their source means changing them here too.
void TRackWindow::said(int id, const std::string& words) {
    TRow* r = rowById(id);
    if (!r) return;
    if (words.rfind("Apply test gas", 0) == 0) {
        r->phase = TGasPhase::WantsGas;
        r->applyText = words;
    } else if (words == "Remove the test gas") {
        r->phase = TGasPhase::GasOff;
        // Outlives the phase: after the test ends, the row still asks for the gas to come off.
        r->removeGas = true;
    }
    const int at = indexOf(id);
    if (at >= 0) table_->item(at, kColState)->setToolTip(QStr(words));
    showInstruction();
}

void TRackWindow::ended(int id, const TGasTestPortOutcome& out) {
    TRow* r = rowById(id);
    if (!r) return;
    r->running = false;
    r->phase = TGasPhase::Done;
    r->outcome = out;
    // A port that did not open but gives no reason takes the other branch, where the result
    // decides between "cancelled" and "done".
    if (!out.opened && !out.openError.empty()) {
        set(id, kColState, QStringLiteral("cannot open"));
        set(id, kColVerdict, QStr(out.openError));
    } else {
        set(id, kColState,
            out.result.cancelled ? QStringLiteral("cancelled") : QStringLiteral("done"));
        set(id, kColTimes, GasTestTimesShown(out.result));
        set(id, kColVerdict, GasTestVerdictShown(out.result));
    }
    showInstruction();
    if (out.visit && files_.changed) files_.changed();
    // Comes last, when the row's outcome, cells and the instruction are already up to date for
    // whoever listens.
    emit rowFinished(indexOf(id));
}

void TRackWindow::showInstruction() {
    // Over the rows under test (and those that ended since): one instruction for a manifold.
    int active = 0, wants = 0, off = 0, done = 0;
    std::string apply;
    for (const TRow& r : rows_) {
        // Rows not yet started have no say, so they do not hold up the instruction for the others.
        if (r.phase == TGasPhase::Idle) continue;
        ++active;
        if (r.phase == TGasPhase::WantsGas) {
            ++wants;
            if (apply.empty()) apply = r.applyText;
        }
        // An ended row whose gas is still to come off counts as waiting for that.
        const bool gasOff =
            r.phase == TGasPhase::GasOff || (r.phase == TGasPhase::Done && r.removeGas);
        off += gasOff ? 1 : 0;
        done += r.phase == TGasPhase::Done && !gasOff ? 1 : 0;
    }
    QString text;
    // A row adds to at most one of the three counts, so their sum reaches active when no row is
    // still at an earlier phase. With three rows, two wanting gas and one in its zero check, 2 is
    // not 3 and the zero check stays shown; once the third wants gas too, the first row's apply
    // text appears. Gas wanted by one row comes before gas to be removed from another.
    if (active > 0 && wants > 0 && wants + off + done == active)
        text = QStr(apply);
    else if (active > 0 && wants == 0 && off > 0 && off + done == active)
        text = QStringLiteral("Remove the test gas");
    else if (active > 0 && done == active)
        text = QStringLiteral("Done");
    else if (active > 0)
        text = QStringLiteral("Zero check: the sensors in clean air");
    // Many events leave the instruction as it was; the signal goes out for a real change.
    if (text != instruction_->text()) {
        instruction_->setText(text);
        emit instructionChanged(text);
    }
}

// This asks the tests to stop and does not wait. The rows stay marked as running until their done
// events arrive.
void TRackWindow::cancelAll() {
    for (TRow& r : rows_)
        if (r.test) r.test->Cancel();
}

void TRackWindow::acceptAll() {
    int given = 0;
    for (TRow& r : rows_) {
        // Passes over rows still running, without a visit or without a verdict, and those already
        // given one, which their certificate text marks.
        if (r.running || !r.outcome || !r.certificate.empty() || !r.outcome->visit ||
            r.outcome->result.verdict == TGasTestVerdict::None)
            continue;
        const TVerdictGiven v = GiveVisitVerdict(files_.recordsFile, r.outcome->visit, r.gas,
                                                 r.outcome->result.verdict);
        if (!v.ok) {
            op_.ErrorBox(r.port + ": " + v.error);
            break;
        }
        // The "-" stands for a verdict given without a certificate; left empty, the row would be
        // given its verdict again on the next click.
        r.certificate = v.certificate.empty() ? "-" : v.certificate;
        set(r.id, kColVerdict,
            GasTestVerdictShown(r.outcome->result) + QStringLiteral(" (certificate ") +
                QStr(v.certificate) + QStringLiteral(")"));
        ++given;
    }
    if (given == 0)
        op_.InfoBox("No test has ended with a verdict to give.");
    else if (files_.changed)
        files_.changed();
}

// Holds the window's thread until the tests have ended, so their queued events are handled
// afterwards. The answer to a calibration question also comes through this thread and cannot
// arrive meanwhile, which is why the callers cancel first.
void TRackWindow::joinAll() {
    for (TRow& r : rows_)
        if (r.test) r.test->Join();
}

void TRackWindow::closeEvent(QCloseEvent* e) {
    // All tests are cancelled before the first is waited for, so they wind down at the same time
    // and not one after another.
    cancelAll();
    joinAll();
    QWidget::closeEvent(e);
}
