/*
 * Shows the recorded visits in a dialog: a searchable list above, the opened visit's readings,
 * configuration, commands, errors and technician's fields below, and PDF reports from either.
 * Refresh lists from this bench's records file or from the workshop server, and showList takes
 * both results; opening a row goes through OpenVisit or openServerVisit to showVisit. Server reads
 * end in a later callback, so lists, visits and reports each carry a turn number and an answer
 * that is no longer the latest is dropped. opened_ is the visit that Save and the marking buttons
 * change; 0 means there is none to change.
 */
#include "app/historydialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/historymodel.h"
#include "app/showbeside.h"
#include "device/readings.h"
#include "device/render.h"
#include "qttext/qttext.h"
#include "records/recorder.h"
#include "records/recordstore.h"
#include "records/reportmodel.h"
#include "report/servicereport.h"
#include "shell/operator.h"
#include "shell/settings.h"
#include "workshop/workshopreader.h"

#ifndef VORLANE_VERSION
#define VORLANE_VERSION "?"
#endif

namespace {

// The search lists again once the typing has paused this long.
constexpr std::chrono::milliseconds kSearchDelay{250};
// How long the window waits for the records file, on the GUI thread: another program's
// write (vorlane-cli recording, a backup) is not waited out; the box says so and the
// technician tries again.
constexpr int kFileWaitMs = 50;
// The same limit in the type the recorder's Flush takes, so that waiting for its queue and waiting
// for the file are bounded alike.
constexpr std::chrono::milliseconds kQueuedWait{kFileWaitMs};

// The store's message, or for a file held by another program what became of the action.
std::string StoreFailureText(const std::string& file, const TStoreStatus& status,
                             const char* notDone) {
    // Only a busy file gets the wording about another program; any other failure keeps the store's
    // own message, and notDone is then left out.
    if (status.error != TStoreError::Busy) return status.message;
    return "The service records file " + file + " is held by another program just now.\r\r" +
           notDone;
}
// This promise binds the callers: after a failed save they must return before refilling the fields
// or opening a visit again.
constexpr const char* kNotSaved =
    "Nothing was saved, and nothing typed is lost: the fields stay as typed. Press Save again "
    "once the file is free.";
// For markTestGas, which returns on failure before it reopens the visit, so the chosen rows stay
// chosen for the next try.
constexpr const char* kNotMarked =
    "Nothing was marked. Mark the readings again once the file is free.";
// For the reads: opening the file, listing the visits and loading one. There is nothing typed to
// reassure about here.
constexpr const char* kNotRead = "Try again once the file is free.";

// The device column: its Info text (or "unidentified") and the technician's label.
QString DeviceColumn(const std::optional<std::string>& identity, const std::string& label) {
    // A label A12 adds "  [A12]" after the device's text; an empty label adds no brackets.
    QString text = DeviceText(IdentityText(identity));
    if (!label.empty()) text += QStringLiteral("  [") + DeviceText(label) + QLatin1Char(']');
    return text;
}

QString Hex(const std::string& bytes) { return QStr(HexBytes(bytes)); }

// A table of plain texts (a view never reads a cell as markup) over a model of its own.
QTableView* MakeTable(QWidget* parent, const char* name, const QStringList& headings) {
    // The table belongs to parent and its model to the table, since setModel does not take
    // ownership. Rows() relies on the model being a TCellTableModel, so a table made here must not
    // be given a model of another type.
    auto* t = new QTableView(parent);
    t->setObjectName(QLatin1String(name));
    t->setModel(new TCellTableModel(headings, t));
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole rows are selected because the rest of the dialog works by row number: the current row
    // picks a visit, the selected ranges pick readings.
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setVisible(false);
    // Every row as high as the font: the view never measures a row.
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Follows the font: a height of 16 pixels gives rows of 22.
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setWordWrap(false);
    FitColumns(t);
    return t;
}

// The cast is unchecked, so it may be used only on a table that MakeTable built.
TCellTableModel& Rows(QTableView* t) { return *static_cast<TCellTableModel*>(t->model()); }

// Puts a whole block into one cell, as "key value" pairs in the order of ConfigFields(), separated
// by commas.
QString ValuesText(const TConfigBlock& block) {
    const TConfigValues v = BlockToValues(block);
    QStringList parts;
    for (const auto& f : ConfigFields())
        parts << QStringLiteral("%1 %2").arg(QLatin1String(f.key)).arg(FieldValue(v, f.field));
    return parts.join(QStringLiteral(", "));
}

// A missing value shows as "-", which keeps it apart from a recorded 0.
QString Optional(const std::optional<long>& v) {
    return v ? QString::number(*v) : QStringLiteral("-");
}

}  // namespace

// Returns "" when the technician cancels, which WriteServiceReportOf takes as "make no report".
std::string AskReportFile(QWidget* parent, const std::string& suggestedName) {
    const QString file =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Service Report"), QStr(suggestedName),
                                     QStringLiteral("PDF files (*.pdf);;All files (*)"));
    return file.toStdString();
}

// Loads the visit from the store and hands it to WriteServiceReportOf. False means that no report
// was written: the load or the write failed, which op has shown, or the file choice was cancelled,
// which shows nothing.
bool MakeServiceReport(TRecordStore& store, TVisitId visit, const TReportFileChooser& choose,
                       TOperator& op, QWidget* parent, int defaultIntervalDays) {
    const TStoreResult<TVisit> loaded = store.LoadVisit(visit);
    if (!loaded.Ok()) {
        op.ErrorBox(loaded.status.message);
        return false;
    }
    // The device's other visits say when it passed last; without them the visit alone says.
    std::optional<TDeviceFacts> device;
    // A failure here is not reported and does not stop the report: device just stays empty.
    if (auto facts = store.DeviceFactsOf(loaded.value.notes.label); facts.Ok())
        device = std::move(facts.value);
    return WriteServiceReportOf(loaded.value, device, defaultIntervalDays, choose, op, parent);
}

// The part shared by visits from the file and from the server: it needs the loaded visit but no
// store. It asks for the file name, through choose when one is given and through the save dialog
// otherwise, and then writes.
bool WriteServiceReportOf(const TVisit& visit, const std::optional<TDeviceFacts>& device,
                          int defaultIntervalDays, const TReportFileChooser& choose, TOperator& op,
                          QWidget* parent) {
    // Local time, with MM for the month and mm for the minutes: a visit started at 14:07 gets a
    // name ending in "-1407.pdf". There is no colon between hour and minute because Windows does
    // not allow one in a file name.
    const QString day = QDateTime::fromSecsSinceEpoch(visit.start.started)
                            .toString(QStringLiteral("yyyy-MM-dd-HHmm"));
    const std::string suggested = "service-report-" + day.toStdString() + ".pdf";
    std::string file = choose ? choose(parent, suggested) : AskReportFile(parent, suggested);
    // Cancelled: no error box, as nothing went wrong.
    if (file.empty()) return false;
    // Only a name without a suffix is completed: "report" becomes "report.pdf", while "report.v2"
    // already has the suffix "v2" and stays as given.
    if (QFileInfo(QStr(file)).suffix().isEmpty()) file += ".pdf";
    TReportOptions options;
    options.madeBy = ProgramVersionText();
    options.device = device;
    options.defaultIntervalDays = defaultIntervalDays;
    std::string error;
    if (!WriteServiceReport(visit, file, options, error)) {
        op.ErrorBox(error);
        return false;
    }
    return true;
}

// Builds the widgets and connects them, but reads no visits: the list stays empty until Refresh
// runs, and the tabs stay disabled until a visit is shown. The recorder and op are kept by
// reference and must outlive the dialog.
THistoryDialog::THistoryDialog(TVisitRecorder& recorder, std::string recordsFile, TOperator& op,
                               TReportFileChooser choose, QWidget* parent)
    : QDialog(parent),
      recorder_(recorder),
      recordsFile_(std::move(recordsFile)),
      op_(op),
      choose_(std::move(choose)) {
    setObjectName(QStringLiteral("ServiceHistory"));
    setWindowTitle(QStringLiteral("Service History"));
    // Not modal, so the program's other windows can still be used while the history is open.
    setModal(false);
    resize(760, 620);

    auto* top = new QWidget(this);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto* searchRow = new QHBoxLayout;
    auto* searchLabel = new QLabel(QStringLiteral("&Device:"), top);
    search_ = new QLineEdit(top);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Part of the device's Info text or label"));
    search_->setClearButtonEnabled(true);
    searchLabel->setBuddy(search_);
    searchDelay_ = new QTimer(this);
    searchDelay_->setObjectName(QStringLiteral("searchDelay"));
    // Single shot: one pause in the typing gives one search, not a search at each interval.
    searchDelay_->setSingleShot(true);
    searchDelay_->setInterval(kSearchDelay);
    everyBench_ = new QCheckBox(QStringLiteral("Every &bench (the workshop server)"), top);
    everyBench_->setObjectName(QStringLiteral("everyBench"));
    // Hidden until SetWorkshopSource brings a plan with a server set.
    everyBench_->setVisible(false);
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(everyBench_);
    topLayout->addLayout(searchRow);
    note_ = new QLabel(top);
    note_->setObjectName(QStringLiteral("historyNote"));
    note_->setTextFormat(Qt::PlainText);  // the server's message may hold anything
    note_->setWordWrap(true);
    note_->setVisible(false);
    topLayout->addWidget(note_);
    visits_ = MakeTable(top, "visits",
                        {QStringLiteral("Device"), QStringLiteral("Bench"), QStringLiteral("Start"),
                         QStringLiteral("End"), QStringLiteral("What was done")});
    topLayout->addWidget(visits_, 1);
    auto* buttons = new QHBoxLayout;
    open_ = new QPushButton(QStringLiteral("&Open"), top);
    open_->setObjectName(QStringLiteral("open"));
    report_ = new QPushButton(QStringLiteral("&Report..."), top);
    report_->setObjectName(QStringLiteral("report"));
    auto* close = new QPushButton(QStringLiteral("Close"), top);
    close->setObjectName(QStringLiteral("close"));
    buttons->addWidget(open_);
    buttons->addWidget(report_);
    buttons->addStretch(1);
    buttons->addWidget(close);
    topLayout->addLayout(buttons);

    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    heading_ = new QLabel(QStringLiteral("Open a visit to see its records."), bottom);
    heading_->setObjectName(QStringLiteral("visitHeading"));
    heading_->setTextFormat(Qt::PlainText);  // it holds the device's text
    bottomLayout->addWidget(heading_);
    tabs_ = new QTabWidget(bottom);
    tabs_->setObjectName(QStringLiteral("visitTabs"));
    readings_ = MakeTable(
        tabs_, "readings",
        {QStringLiteral("Time"), QStringLiteral("Gas %"), QStringLiteral("Kind"),
         QStringLiteral("Temperature"), QStringLiteral("Battery"), QStringLiteral("Test gas")});
    // Overrides the single selection of MakeTable, as markTestGas works on a whole run of
    // readings.
    readings_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* readingsPage = new QWidget(tabs_);
    auto* readingsLayout = new QVBoxLayout(readingsPage);
    readingsLayout->addWidget(readings_, 1);
    auto* markRow = new QHBoxLayout;
    markTestGas_ = new QPushButton(QStringLiteral("&Mark as Test Gas"), readingsPage);
    markTestGas_->setObjectName(QStringLiteral("markTestGas"));
    markTestGas_->setToolTip(
        QStringLiteral("The readings from the first chosen to the last, by their times"));
    unmarkTestGas_ = new QPushButton(QStringLiteral("&Unmark"), readingsPage);
    unmarkTestGas_->setObjectName(QStringLiteral("unmarkTestGas"));
    markRow->addWidget(markTestGas_);
    markRow->addWidget(unmarkTestGas_);
    markRow->addStretch(1);
    readingsLayout->addLayout(markRow);
    tabs_->addTab(readingsPage, QStringLiteral("Readings"));

    auto* configPage = new QWidget(tabs_);
    auto* configLayout = new QVBoxLayout(configPage);
    config_ =
        MakeTable(configPage, "config",
                  {QStringLiteral("Field"), QStringLiteral("Before"), QStringLiteral("After")});
    configRecords_ = MakeTable(configPage, "configRecords",
                               {QStringLiteral("Time"), QStringLiteral("What"),
                                QStringLiteral("Verdict"), QStringLiteral("Values")});
    configLayout->addWidget(config_, 3);
    configLayout->addWidget(configRecords_, 2);
    tabs_->addTab(configPage, QStringLiteral("Configuration"));

    commands_ = MakeTable(tabs_, "commands",
                          {QStringLiteral("Time"), QStringLiteral("Command"),
                           QStringLiteral("Answered"), QStringLiteral("Reply")});
    tabs_->addTab(commands_, QStringLiteral("Commands"));
    errors_ = MakeTable(tabs_, "errors",
                        {QStringLiteral("Time"), QStringLiteral("Kind"), QStringLiteral("Error")});
    tabs_->addTab(errors_, QStringLiteral("Errors"));

    auto* fields = new QWidget(tabs_);
    auto* form = new QFormLayout(fields);
    auto line = [fields](const char* name) {
        auto* e = new QLineEdit(fields);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    label_ = line("label");
    technician_ = line("technician");
    gasKind_ = new QComboBox(fields);
    gasKind_->setObjectName(QStringLiteral("gasKind"));
    // The order must follow the values of TTestGasKind: showVisit and notesFromFields cast between
    // the index and the enum, so an entry moved or put in between would change the meaning of what
    // is stored.
    gasKind_->addItems({QStringLiteral("none"), QStringLiteral("CH4"), QStringLiteral("LPG")});
    concentration_ = new QDoubleSpinBox(fields);
    concentration_->setObjectName(QStringLiteral("gasConcentration"));
    concentration_->setRange(0, 100);
    // The box also rounds what showVisit puts in: 2.504 shows as 2.50, and notesFromFields reads
    // back 2.50.
    concentration_->setDecimals(2);
    concentration_->setSuffix(QStringLiteral(" %"));
    lot_ = line("gasLot");
    expiry_ = line("gasExpiry");
    tolerance_ = new QDoubleSpinBox(fields);
    tolerance_->setObjectName(QStringLiteral("tolerance"));
    // A share of the concentration, not of the whole scale: 10 % on a gas of 2.50 % allows 0.25
    // either way.
    tolerance_->setRange(0, 100);
    tolerance_->setDecimals(1);
    tolerance_->setSuffix(QStringLiteral(" %"));
    tolerance_->setValue(kDefaultTolerancePercent);
    interval_ = new QSpinBox(fields);
    interval_->setObjectName(QStringLiteral("intervalDays"));
    // The minimum has to stay 0, because a spin box shows its special text, here the default
    // interval, only at its minimum.
    interval_->setRange(0, kIntervalDaysMax);  // 0: the default interval
    interval_->setSuffix(QStringLiteral(" days"));
    interval_->setToolTip(
        QStringLiteral("How often this device is calibrated; 0 for the workshop's default"));
    certificate_ = line("certificate");
    // Read only, and notesFromFields leaves it out: the number comes from the store and is never
    // sent back.
    certificate_->setReadOnly(true);
    verdict_ = new QComboBox(fields);
    verdict_->setObjectName(QStringLiteral("verdict"));
    // As with the gas kinds, the index is cast to and from TVisitVerdict, so the order must follow
    // that enum.
    verdict_->addItems(
        {QStringLiteral("not given"), QStringLiteral("pass"), QStringLiteral("fail")});
    notes_ = new QPlainTextEdit(fields);
    notes_->setObjectName(QStringLiteral("notes"));
    save_ = new QPushButton(QStringLiteral("&Save"), fields);
    save_->setObjectName(QStringLiteral("save"));
    form->addRow(QStringLiteral("Label / serial:"), label_);
    form->addRow(QStringLiteral("Technician:"), technician_);
    form->addRow(QStringLiteral("Test gas:"), gasKind_);
    form->addRow(QStringLiteral("Concentration:"), concentration_);
    form->addRow(QStringLiteral("Lot:"), lot_);
    form->addRow(QStringLiteral("Expiry:"), expiry_);
    form->addRow(QStringLiteral("Tolerance (of the concentration):"), tolerance_);
    form->addRow(QStringLiteral("Calibration interval:"), interval_);
    form->addRow(QStringLiteral("Verdict:"), verdict_);
    form->addRow(QStringLiteral("Certificate:"), certificate_);
    // Kept for showCertificate, which hides the certificate's whole row, caption included, and not
    // just its field.
    fieldsForm_ = form;
    form->addRow(QStringLiteral("Notes:"), notes_);
    form->addRow(QString(), save_);
    tabs_->addTab(fields, QStringLiteral("Technician"));
    fieldsPage_ = fields;
    // Needs interval_ to exist already, as it sets the text shown for 0.
    SetDefaultIntervalDays(kDefaultIntervalDays);
    // Only possible once the row has been added to the form; there is no certificate to show
    // before a visit is opened.
    form->setRowVisible(certificate_, false);
    bottomLayout->addWidget(tabs_, 1);
    // With no visit opened there is nothing to save or mark; showVisit enables the tabs.
    tabs_->setEnabled(false);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(top);
    splitter->addWidget(bottom);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);

    // One search once the typing pauses, not one a keystroke.
    connect(search_, &QLineEdit::textChanged, searchDelay_, qOverload<>(&QTimer::start));
    // Each change of the text starts the timer afresh: with a delay of 250 ms, keys at 0, 100 and
    // 200 ms give one search at 450 ms.
    connect(searchDelay_, &QTimer::timeout, this, [this] { Refresh(); });
    connect(visits_, &QTableView::doubleClicked, this, [this] { onOpen(); });
    // The server's list: its next page read as the list scrolls down to its end.
    Rows(visits_).SetPaging([this] { return MoreOnServer() && !readingPage_ && !readingList_; },
                            [this] { fetchPage(); });
    // Refresh looks at the box itself, so switching the source is simply listing again with the
    // same search text.
    connect(everyBench_, &QCheckBox::toggled, this, [this] { Refresh(); });
    connect(open_, &QPushButton::clicked, this, &THistoryDialog::onOpen);
    connect(report_, &QPushButton::clicked, this, &THistoryDialog::onReport);
    connect(save_, &QPushButton::clicked, this, &THistoryDialog::onSave);
    connect(markTestGas_, &QPushButton::clicked, this, [this] { markTestGas(true); });
    connect(unmarkTestGas_, &QPushButton::clicked, this, [this] { markTestGas(false); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

THistoryDialog::~THistoryDialog() = default;

void THistoryDialog::SetSearchDelay(std::chrono::milliseconds delay) {
    searchDelay_->setInterval(delay);
}

// Kept for the reports and shown in the field: 180 makes a visit whose interval is 0 read "default
// (180 days)". The stored 0 is not changed, so such a visit follows a later change of the default.
void THistoryDialog::SetDefaultIntervalDays(int days) {
    defaultIntervalDays_ = days;
    interval_->setSpecialValueText(QStringLiteral("default (%1 days)").arg(days));
}

bool THistoryDialog::SearchPending() const { return searchDelay_->isActive(); }

// Gives the dialog's own connection, opened at the first need and kept. There are three outcomes:
// a store; null with failed false, when there is no records file yet; null with failed true, when
// opening failed and the error box has already been shown. Callers must not report the last one
// again.
TRecordStore* THistoryDialog::store(bool& failed) {
    failed = false;
    // A connection of its own, never the recorder's (its writer thread's). What the recorder
    // still has queued goes into the file first when that is quick; while another program
    // holds the file, the history shows the file as it is.
    recorder_.Flush(kQueuedWait);
    // Comes after the flush on purpose: a connection already open also has to find what the
    // recorder had queued.
    if (own_) return own_.get();
    // Nothing recorded yet: an empty history, no file made.
    if (recordsFile_.empty() || !QFileInfo::exists(QStr(recordsFile_))) return nullptr;
    TStoreStatus status;
    // When this fails own_ stays null, so the next call tries to open the file again.
    own_ = TRecordStore::Open(recordsFile_, status, {TStoreAccess::Read, kFileWaitMs});
    if (!own_) {
        failed = true;
        op_.ErrorBox(StoreFailureText(recordsFile_, status, kNotRead));
    }
    return own_.get();
}

// The function is kept, not the plan: it is asked again at each Refresh with the box ticked, so a
// later change of the settings is taken up there. An empty function hides the box.
void THistoryDialog::SetWorkshopSource(std::function<TReadPlan()> plan) {
    source_ = std::move(plan);
    everyBench_->setVisible(source_ && source_().ServerSet());
}

// Lists the visits matching the search text. From the file this is done on return, and false means
// it could not be read. From the server true only means that the reading has begun: the list, or
// the fallback to the file, comes in the callback.
bool THistoryDialog::Refresh() {
    searchDelay_->stop();  // this is the search it waited for
    TVisitFilter filter;
    filter.deviceText = search_->text().toStdString();
    // Taken for a local list too, so that a server answer still on its way cannot replace it
    // later.
    const unsigned turn = listTurn_.Next();
    const TReadPlan plan = source_ && everyBench_->isChecked() ? source_() : TReadPlan{};
    if (!plan.AskServer()) {
        // The dropped answer returns before it clears this flag, so it is cleared here.
        readingList_ = false;
        note_->setText(QStr(plan.note));
        note_->setVisible(!plan.note.empty());
        return listLocal(filter);
    }
    readingList_ = true;
    note_->setText(QString::fromLatin1(kReadingServer));
    note_->setVisible(true);
    // Later pages, opened visits and reports use this same plan, so they go to the source the list
    // was asked from.
    listedFrom_ = plan;
    using TListed = TServerResult<TVisitPage>;
    // The newest page first; the rest as the list scrolls down to it.
    ReadServerAway<TListed>(
        this,
        [plan, filter, size = pageSize_] {
            // The reading function works on copies of the plan, the filter and the page size and
            // touches no member of the dialog; widgets are changed only in the callback below.
            TServerStatus status;
            const auto reader = OpenReader(plan, status);
            if (!reader) return TListed{{}, status};
            return reader->ListVisitsPage(filter, std::nullopt, size);
        },
        [this, turn, filter](TListed listed) {
            if (!listTurn_.Latest(turn)) return;  // a newer list or search came since
            readingList_ = false;
            // A page asked for by the list before this one is dropped without clearing its flag.
            // Left set, it would keep fetchPage from ever reading this list's next page.
            readingPage_ = false;
            if (listed.Ok()) {
                note_->setVisible(false);
                // Filter and turn are kept with the list they gave: the search box may hold newer
                // text by the time the next page is read, and pages of two searches must not mix.
                listedFilter_ = filter;
                listedTurn_ = turn;
                nextPage_ = listed.value.next;
                showList(std::move(listed.value.visits), true);
                return;
            }
            // The file's visits are better than none: the note says why the bench's own list is
            // shown, and the same filter is used for it.
            note_->setText(QStr(FallbackNote(listed.status.message)));
            note_->setVisible(true);
            listLocal(filter);
        });
    return true;
}

// Appends the next page to the server's list. One page at a time: a second request with the same
// nextPage_ would list the same visits twice.
void THistoryDialog::fetchPage() {
    if (!MoreOnServer() || readingPage_ || readingList_) return;
    readingPage_ = true;
    // The list's own turn, not a new one: a page belongs to the list it continues, and taking a
    // new number would make that list out of date.
    const unsigned turn = listedTurn_;
    using TListed = TServerResult<TVisitPage>;
    ReadServerAway<TListed>(
        this,
        [plan = listedFrom_, filter = listedFilter_, after = nextPage_, size = pageSize_] {
            TServerStatus status;
            const auto reader = OpenReader(plan, status);
            if (!reader) return TListed{{}, status};
            return reader->ListVisitsPage(filter, after, size);
        },
        [this, turn](TListed page) {
            if (!listTurn_.Latest(turn)) return;  // listed anew since: not this list's
            readingPage_ = false;
            // Unlike a failed first page, this does not fall back to the file, as the visits
            // already listed are still good.
            if (!page.Ok()) {
                // What is listed stays; the rest is not read again until the list is.
                nextPage_.reset();
                note_->setText(QStringLiteral("The rest of the list could not be read from the "
                                              "workshop server (") +
                               QStr(page.status.message) +
                               QStringLiteral("): the visits listed only."));
                note_->setVisible(true);
                return;
            }
            // Empty after the last page, which ends the paging.
            nextPage_ = page.value.next;
            const int more = static_cast<int>(page.value.visits.size());
            // listed_ and listedVisits_ are read by the same row number and must grow together,
            // and both before AddRows, since the view may ask for the new cells as soon as it
            // knows of them.
            for (TVisitSummary& v : page.value.visits) {
                listed_.push_back(v.id);
                listedVisits_.push_back(std::move(v));
            }
            Rows(visits_).AddRows(more);
        });
}

// Lists from the bench's own file. No file yet gives an empty list and true; a failed read shows
// the error, returns false and leaves the old list in place.
bool THistoryDialog::listLocal(const TVisitFilter& filter) {
    std::vector<TVisitSummary> visits;
    bool failed = false;
    TRecordStore* s = store(failed);
    if (failed) return false;
    if (s) {
        auto listed = s->ListVisits(filter);
        if (!listed.Ok()) {
            op_.ErrorBox(StoreFailureText(s->FileName(), listed.status, kNotRead));
            return false;
        }
        visits = std::move(listed.value);
    }
    showList(std::move(visits), false);
    return true;
}

// Replaces the list, whichever source it came from, and keeps the selection on the same visit if
// it is still listed. With visits 5, 6, 7 listed and 6 selected, a new list of 9, 6 selects its
// second row; a list without 6 selects its first.
void THistoryDialog::showList(std::vector<TVisitSummary> visits, bool fromServer) {
    const int current = visits_->currentIndex().row();
    // Has to be worked out before listed_ is cleared. Without a valid current row, the opened
    // visit is looked for instead.
    const TVisitId selected = current < 0 || current >= static_cast<int>(listed_.size())
                                  ? opened_
                                  : listed_[static_cast<std::size_t>(current)];
    listed_.clear();
    // The ids are copied before the vector is moved from in the next step.
    for (const TVisitSummary& v : visits) listed_.push_back(v.id);
    listedVisits_ = std::move(visits);
    fromServer_ = fromServer;
    // A list from the file is complete, so no next page of an earlier server list may be left
    // over.
    if (!fromServer) nextPage_.reset();
    // The recorder's visit number belongs to this bench's file, so it is not compared with the
    // server's visits; 0 stands for none.
    const TVisitId underWay = fromServer ? 0 : recorder_.Visit();
    // The cells are made when the view asks for them, straight from listedVisits_; the vector must
    // therefore stay in step with the model's row count.
    Rows(visits_).SetRows(
        static_cast<int>(listedVisits_.size()), [this, underWay](int row, int column) {
            const TVisitSummary& v = listedVisits_[static_cast<std::size_t>(row)];
            switch (column) {
                case 0: return DeviceColumn(v.identity, v.label);
                case 1: return DeviceText(v.bench);
                case 2: return HistoryTimeText(v.started);
                case 3:
                    if (v.ended)  // a visit a crash left open was ended at a later start
                        return HistoryTimeText(*v.ended) +
                               (v.closedLater ? QStringLiteral(" (not closed by the program)")
                                              : QString());
                    return v.id == underWay ? QStringLiteral("under way")
                                            : QStringLiteral("not closed");
                default: return QStr(WhatWasDone(v));
            }
        });
    // Sought by id and not by row, because new visits or another search move the rows.
    const auto at = std::find(listed_.begin(), listed_.end(), selected);
    if (at != listed_.end())
        visits_->selectRow(static_cast<int>(at - listed_.begin()));
    else if (!listed_.empty())
        visits_->selectRow(0);
    FitColumns(visits_);
}

void THistoryDialog::ShowBeside(QWidget* beside) { ShowWindowBeside(this, beside, placed_); }

void THistoryDialog::onOpen() {
    const int row = visits_->currentIndex().row();
    if (row < 0 || row >= static_cast<int>(listed_.size())) return;
    // A visit of the server is asked for by its uuid, one in the bench's file by its id there.
    if (fromServer_)
        openServerVisit(listedVisits_[static_cast<std::size_t>(row)].uuid);
    else
        OpenVisit(listed_[static_cast<std::size_t>(row)]);
}

// Starts reading a visit from the server. Until the answer comes the tables keep the visit shown
// before, and only the heading says that something is being read.
void THistoryDialog::openServerVisit(const std::string& uuid) {
    const unsigned turn = visitTurn_.Next();
    // The heading of what the tables still show, put back when the read fails.
    if (!readingVisit_) headingBefore_ = heading_->text();
    // While this is set, headingBefore_ is not taken again: a second visit opened during the
    // reading would otherwise save the "reading" notice as the heading to put back.
    readingVisit_ = true;
    heading_->setText(QString::fromLatin1(kReadingServer));
    ReadServerAway<TServerResult<TVisit>>(
        this,
        [plan = listedFrom_, uuid] {
            TServerStatus status;
            const auto reader = OpenReader(plan, status);
            if (!reader) return TServerResult<TVisit>{{}, status};
            return reader->LoadVisit(uuid);
        },
        [this, turn](TServerResult<TVisit> loaded) {
            // The flag stays set here, as it now belongs to the newer request.
            if (!visitTurn_.Latest(turn)) return;  // another visit was opened since
            readingVisit_ = false;
            if (!loaded.Ok()) {
                heading_->setText(headingBefore_);
                op_.ErrorBox("The workshop server could not be read: " + loaded.status.message);
                return;
            }
            // Must come before the lines below: showVisit sets opened_ and enables the fields and
            // marking buttons, which they then undo for a visit of the server.
            showVisit(loaded.value);
            // A bench edits its own visits, in its own file: here they are shown as the server
            // has them, with nothing to save.
            opened_ = 0;
            fieldsPage_->setEnabled(false);
            markTestGas_->setEnabled(false);
            unmarkTestGas_->setEnabled(false);
        });
}

// Opens a visit from the bench's own file. False means that nothing new is shown: the file could
// not be read, which has been reported, or does not exist yet, which has not.
bool THistoryDialog::OpenVisit(TVisitId visit) {
    visitTurn_.Next();  // a visit of the server's still being read is not shown over it
    // The dropped answer will not restore the heading, so it is done here, before the load: if
    // that fails, the tables still shown have their own heading again.
    if (readingVisit_) {
        readingVisit_ = false;
        heading_->setText(headingBefore_);
    }
    bool failed = false;
    TRecordStore* s = store(failed);
    if (!s) return false;
    const TStoreResult<TVisit> loaded = s->LoadVisit(visit);
    if (!loaded.Ok()) {
        op_.ErrorBox(StoreFailureText(s->FileName(), loaded.status, kNotRead));
        return false;
    }
    showVisit(loaded.value);
    return true;
}

// Fills the heading, the tabs and the fields from a loaded visit and makes it the one that Save
// and the marking act on. What is needed after the call is copied, as v belongs to the caller.
void THistoryDialog::showVisit(const TVisit& v) {
    opened_ = v.id;
    tabs_->setEnabled(true);
    fieldsPage_->setEnabled(true);
    markTestGas_->setEnabled(true);
    unmarkTestGas_->setEnabled(true);
    QString heading = DeviceColumn(v.start.identity, v.notes.label) + QStringLiteral(", ") +
                      HistoryTimeText(v.start.started);
    if (v.ended) heading += QStringLiteral(" to ") + HistoryTimeText(*v.ended);
    heading += QStringLiteral(", ") + DeviceText(v.start.bench) + QStringLiteral(", ") +
               DeviceText(v.start.port) + QStringLiteral(" at %1 baud").arg(v.start.baud);
    heading_->setText(heading);

    // The readings stay in the visit's vector; the view asks for the cells it shows.
    shownReadings_ = v.readings;
    // Reads from the dialog's copy whenever a cell is asked for. markTestGas uses the same row
    // numbers on shownReadings_, so the order of the two must stay the same.
    Rows(readings_).SetRows(static_cast<int>(shownReadings_.size()), [this](int row, int column) {
        return ReadingCell(shownReadings_[static_cast<std::size_t>(row)], column);
    });
    FitColumns(readings_);

    const TReportModel model = MakeReportModel(v);
    std::vector<QStringList> configRows;
    for (const TConfigFieldRow& row : model.configRows)
        configRows.push_back({QLatin1String(row.label) + QStringLiteral(" (") +
                                  QLatin1String(row.key) + QLatin1Char(')'),
                              Optional(row.before), Optional(row.after)});
    // With no configuration rows there is no CRC row either, so the table stays empty and not
    // filled with dashes.
    if (!model.configRows.empty()) {
        // Gives "-" without a block, else "CRC OK" or "CRC wrong", followed by the verdict in
        // brackets when there is one.
        auto crc = [](bool has, bool ok, const std::optional<TConfigVerdict>& verdict) {
            if (!has) return QStringLiteral("-");
            QString text = ok ? QStringLiteral("CRC OK") : QStringLiteral("CRC wrong");
            if (verdict)
                text += QStringLiteral(" (") + QLatin1String(ConfigVerdictText(*verdict)) +
                        QLatin1Char(')');
            return text;
        };
        configRows.push_back(
            {QStringLiteral("CRC"),
             crc(model.configBefore.has_value(), model.beforeCrcOk, model.beforeVerdict),
             crc(model.configAfter.has_value(), model.afterCrcOk, model.afterVerdict)});
    }
    Rows(config_).SetRows(std::move(configRows));
    FitColumns(config_);

    // Reads and writes are kept in separate lists in the visit; this common form lets them be
    // sorted into one table.
    struct Block {
        std::time_t when;
        std::int64_t seq;  // the order recorded; 0 in a file older than that
        QString what, verdict, values;
    };
    std::vector<Block> blocks;
    for (const auto& r : v.configReads)
        blocks.push_back({r.when, r.seq, QStringLiteral("read"),
                          QLatin1String(ConfigVerdictText(r.verdict)), ValuesText(r.block)});
    // A write shows the values before it only if they were recorded; otherwise the cell holds just
    // the values written.
    for (const auto& w : v.configWrites) {
        QString values = ValuesText(w.after);
        if (w.before)
            values = QStringLiteral("before: ") + ValuesText(*w.before) +
                     QStringLiteral("; after: ") + values;
        blocks.push_back({w.when, w.seq, QStringLiteral("write"),
                          QLatin1String(ConfigVerdictText(w.verdict)), values});
    }
    // In the order they were made: a read back and its write often share a second.
    const bool ordered =
        std::all_of(blocks.begin(), blocks.end(), [](const Block& b) { return b.seq > 0; });
    // A write numbered 5 and its read back numbered 6 in the same second come out in that order.
    // By time alone they tie, and the stable sort keeps the reads first, as they were added first.
    // A single block with seq 0 puts the whole table in order of time, since numbered and
    // unnumbered blocks cannot be compared by seq.
    std::stable_sort(blocks.begin(), blocks.end(), [ordered](const Block& a, const Block& b) {
        return ordered ? a.seq < b.seq : a.when < b.when;
    });
    std::vector<QStringList> blockRows;
    for (const Block& b : blocks)
        blockRows.push_back({HistoryTimeText(b.when), b.what, b.verdict, b.values});
    Rows(configRecords_).SetRows(std::move(blockRows));
    FitColumns(configRecords_);

    // A command without a name is shown by its kind, so the column is not left blank.
    std::vector<QStringList> commandRows;
    for (const TCommandRecord& c : v.commands)
        commandRows.push_back(
            {HistoryTimeText(c.when),
             c.name.empty() ? QLatin1String(CommandKindText(c.kind)) : DeviceText(c.name),
             c.answered ? QStringLiteral("answered") : QStringLiteral("no answer"), Hex(c.reply)});
    Rows(commands_).SetRows(std::move(commandRows));
    FitColumns(commands_);
    std::vector<QStringList> errorRows;
    for (const TErrorRecord& e : v.errors)
        errorRows.push_back(
            {HistoryTimeText(e.when),
             e.kind == TErrorKind::Receive ? QStringLiteral("receive") : QStringLiteral("port"),
             DeviceText(e.text)});
    Rows(errors_).SetRows(std::move(errorRows));
    FitColumns(errors_);

    const TVisitNotes& n = v.notes;
    label_->setText(DeviceText(n.label));
    technician_->setText(QStr(n.technician));
    gasKind_->setCurrentIndex(static_cast<int>(n.gasKind));
    concentration_->setValue(n.gasConcentration);
    lot_->setText(QStr(n.gasLot));
    expiry_->setText(QStr(n.gasExpiry));
    tolerance_->setValue(n.tolerancePercent);
    verdict_->setCurrentIndex(static_cast<int>(n.verdict));
    // A negative interval shows as 0, the default.
    interval_->setValue(std::max(0, n.intervalDays));
    notes_->setPlainText(QStr(n.notes));
    showCertificate(v.certificate);
}

// Also called after a save, as that may be when the number first appears. An empty number hides
// the row.
void THistoryDialog::showCertificate(const std::string& number) {
    // Given with the visit's first verdict and never changed: shown, never edited.
    certificate_->setText(QStr(number));
    fieldsForm_->setRowVisible(certificate_, !number.empty());
}

// The reverse of the last part of showVisit: a field added to TVisitNotes has to be filled in
// both, or a save would write its default value over what was stored.
TVisitNotes THistoryDialog::notesFromFields() const {
    TVisitNotes n;
    n.label = label_->text().toStdString();
    n.technician = technician_->text().toStdString();
    n.gasKind = static_cast<TTestGasKind>(gasKind_->currentIndex());
    n.gasConcentration = concentration_->value();
    n.gasLot = lot_->text().toStdString();
    n.gasExpiry = expiry_->text().toStdString();
    n.tolerancePercent = tolerance_->value();
    n.verdict = static_cast<TVisitVerdict>(verdict_->currentIndex());
    n.intervalDays = interval_->value();
    n.notes = notes_->toPlainText().toStdString();
    return n;
}

// Writes the fields into the opened visit, then reads it back for the certificate number and lists
// again.
void THistoryDialog::onSave() {
    bool failed = false;
    TRecordStore* s = store(failed);
    // A file that could not be opened has already been reported by store(); opened_ is 0 for a
    // server visit, which cannot be saved here.
    if (!s || !opened_) return;
    const TStoreStatus status = s->UpdateVisitNotes(opened_, notesFromFields());
    if (!status.Ok()) {
        op_.ErrorBox(StoreFailureText(s->FileName(), status, kNotSaved));  // the fields as typed
        return;
    }
    if (changed_) changed_();
    // A first verdict gives the visit its certificate number.
    const TStoreResult<TVisit> saved = s->LoadVisit(opened_);
    // A failed read back is not reported: the notes are saved by then, and only the certificate's
    // row stays as it was.
    if (saved.Ok()) showCertificate(saved.value.certificate);
    Refresh();  // the label shows in the list
}

// Marks, or with on false unmarks, a span of time in the opened visit. Readings chosen at times
// 100 and 160 give the span 100 to 160, and so take in the readings between them, chosen or not.
void THistoryDialog::markTestGas(bool on) {
    bool failed = false;
    TRecordStore* s = store(failed);
    if (!s || !opened_) return;
    // The span from the first chosen reading's time to the last's.
    std::optional<std::time_t> from, to;
    // The selection is a set of ranges in no promised order, so the earliest and latest times are
    // sought over all of its rows.
    for (const QItemSelectionRange& range : readings_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const std::time_t t = shownReadings_[static_cast<std::size_t>(row)].reading.when;
            if (!from || t < *from) from = t;
            if (!to || t > *to) to = t;
        }
    }
    // from and to are set together by the first row, so testing one is enough before both are used
    // below.
    if (!from) {
        op_.InfoBox("Choose the readings first.");
        return;
    }
    const TStoreResult<int> marked = s->MarkTestGas(opened_, *from, *to, on);
    if (!marked.Ok()) {
        op_.ErrorBox(StoreFailureText(s->FileName(), marked.status, kNotMarked));
        return;
    }
    if (changed_) changed_();
    OpenVisit(opened_);
}

// Makes the report of the visit selected in the list, which need not be the one opened. A server
// visit is read first and written in the callback; one from the file is written at once.
void THistoryDialog::onReport() {
    if (fromServer_) {
        const int row = visits_->currentIndex().row();
        if (row < 0 || row >= static_cast<int>(listedVisits_.size())) {
            op_.InfoBox("Choose a visit first.");
            return;
        }
        // The visit and the device as the whole workshop knows it (for its next due date).
        struct TServerReport {
            TServerResult<TVisit> visit;
            std::optional<TDeviceFacts> device;
        };
        // The number tells a late answer from the latest one; the button stays disabled until the
        // latest has come.
        const unsigned turn = reportTurn_.Next();
        report_->setEnabled(false);
        report_->setToolTip(QString::fromLatin1(kReadingServer));
        ReadServerAway<TServerReport>(
            this,
            [plan = listedFrom_, uuid = listedVisits_[static_cast<std::size_t>(row)].uuid] {
                TServerReport out;
                TServerStatus status;
                const auto reader = OpenReader(plan, status);
                if (!reader) {
                    // The reader's failure is passed on as the visit's status, so the callback has
                    // one place to look for errors.
                    out.visit.status = status;
                    return out;
                }
                out.visit = reader->LoadVisit(uuid);
                if (!out.visit.Ok()) return out;
                // The visit alone is enough for a report: if the facts cannot be read, device
                // stays empty and no error is shown.
                if (auto facts = reader->DeviceFacts(); facts.Ok()) {
                    // A device is its serial without the spaces and tabs at its ends.
                    std::string serial = out.visit.value.notes.label;
                    // "  A12" with a tab after it becomes "A12". A label of blanks only is erased
                    // whole by this line, and the next one then has nothing to remove; the empty
                    // serial matches no device.
                    serial.erase(0, serial.find_first_not_of(" \t"));
                    serial.erase(serial.find_last_not_of(" \t") + 1);
                    for (TDeviceFacts& d : facts.value)
                        if (!d.serial.empty() && d.serial == serial) out.device = std::move(d);
                }
                return out;
            },
            [this, turn](TServerReport got) {
                // Returns before the button is enabled, which is left to the answer of the newer
                // request.
                if (!reportTurn_.Latest(turn)) return;
                report_->setEnabled(true);
                report_->setToolTip(QString());
                if (!got.visit.Ok()) {
                    op_.ErrorBox("The workshop server could not be read: " +
                                 got.visit.status.message);
                    return;
                }
                // Written here and not in the reading function, because it may open the save
                // dialog and error boxes.
                WriteServiceReportOf(got.visit.value, got.device, defaultIntervalDays_, choose_,
                                     op_, this);
            });
        return;
    }
    bool failed = false;
    TRecordStore* s = store(failed);
    if (!s) return;
    // The opened visit is only the fallback for a list without a valid current row; otherwise the
    // row's visit is taken.
    TVisitId visit = opened_;
    const int row = visits_->currentIndex().row();
    if (row >= 0 && row < static_cast<int>(listed_.size()))
        visit = listed_[static_cast<std::size_t>(row)];
    if (!visit) {
        op_.InfoBox("Choose a visit first.");
        return;
    }
    // What is typed and not yet saved goes into the report too.
    if (visit == opened_) {
        // Only if the report is for the opened visit, as the fields hold that visit's notes and
        // would overwrite another's. The report reads the visit from the store, so the notes must
        // be saved first; if that fails no report is made.
        const TStoreStatus status = s->UpdateVisitNotes(opened_, notesFromFields());
        if (!status.Ok()) {
            op_.ErrorBox(StoreFailureText(s->FileName(), status, kNotSaved));
            return;
        }
        if (changed_) changed_();
    }
    MakeServiceReport(*s, visit, choose_, op_, this, defaultIntervalDays_);
}
