/*
 * Builds the input fields for a gas test and turns them into a test gas, a kind of test and a
 * calibration policy, refusing a gas without a lot or a well-formed expiry. SetGas goes the other
 * way and fills the fields from a visit's notes. The functions after the class work without a
 * form: they word a result for display, store a given verdict with its gas in a visit's notes, and
 * make the large instruction label. The form keeps no state beyond its widgets.
 */
#include "app/gastestform.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "qttext/qttext.h"
#include "records/recordstore.h"

TGasTestForm::TGasTestForm(QWidget* parent) : QWidget(parent) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    gasKind_ = new QComboBox(this);
    gasKind_->setObjectName(QStringLiteral("gasKind"));
    gasKind_->addItems({QStringLiteral("CH4"), QStringLiteral("LPG")});
    concentration_ = new QDoubleSpinBox(this);
    concentration_->setObjectName(QStringLiteral("concentration"));
    // The lower limits here and on tolerance_ are above zero, so Gas() cannot return a zero
    // concentration or tolerance, whatever is typed.
    concentration_->setRange(0.01, 100);
    concentration_->setDecimals(2);
    concentration_->setSingleStep(0.1);
    concentration_->setSuffix(QStringLiteral(" %"));
    concentration_->setValue(2.5);
    lot_ = new QLineEdit(this);
    lot_->setObjectName(QStringLiteral("lot"));
    lot_->setMaxLength(64);
    expiry_ = new QLineEdit(this);
    expiry_->setObjectName(QStringLiteral("expiry"));
    expiry_->setPlaceholderText(QStringLiteral("YYYY-MM"));
    expiry_->setMaxLength(7);
    tolerance_ = new QDoubleSpinBox(this);
    tolerance_->setObjectName(QStringLiteral("tolerance"));
    tolerance_->setRange(0.1, 100);
    tolerance_->setDecimals(1);
    tolerance_->setSuffix(QStringLiteral(" %"));
    tolerance_->setValue(kDefaultTolerancePercent);
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("testKind"));
    kind_->addItems({QStringLiteral("Calibration check"), QStringLiteral("Bump test")});
    policy_ = new QComboBox(this);
    policy_->setObjectName(QStringLiteral("calibrate"));
    // In TCalibratePolicy's order.
    policy_->addItems({QStringLiteral("Never"), QStringLiteral("Ask"), QStringLiteral("Always")});
    policy_->setCurrentIndex(static_cast<int>(TCalibratePolicy::Ask));
    form->addRow(QStringLiteral("Test &gas:"), gasKind_);
    form->addRow(QStringLiteral("C&oncentration:"), concentration_);
    form->addRow(QStringLiteral("&Lot:"), lot_);
    form->addRow(QStringLiteral("&Expires:"), expiry_);
    form->addRow(QStringLiteral("&Tolerance:"), tolerance_);
    form->addRow(QStringLiteral("&Kind of test:"), kind_);
    form->addRow(QStringLiteral("Failed check: &calibrate"), policy_);
}

// A visit without a test gas leaves the fields alone. A zero concentration or tolerance counts as
// not noted and keeps what the field shows, while lot and expiry are replaced even by empty text.
// The spin boxes round to their decimals: a noted tolerance of 12.34 comes back as 12.3.
void TGasTestForm::SetGas(const TVisitNotes& n) {
    if (n.gasKind == TTestGasKind::None) return;
    gasKind_->setCurrentIndex(n.gasKind == TTestGasKind::Lpg ? 1 : 0);
    if (n.gasConcentration > 0) concentration_->setValue(n.gasConcentration);
    lot_->setText(QStr(n.gasLot));
    expiry_->setText(QStr(n.gasExpiry));
    if (n.tolerancePercent > 0) tolerance_->setValue(n.tolerancePercent);
}

// The policy's numeric value is the row in the list, here and in Policy(), so the enumerators must
// count up from 0 in the list's order.
void TGasTestForm::SetPolicy(TCalibratePolicy p) { policy_->setCurrentIndex(static_cast<int>(p)); }

// Fills a local gas and copies it to out only once both checks pass: on false, out is untouched
// and why holds the text to show. With both fields blank the user is told about the lot first.
bool TGasTestForm::Gas(TTestGas& out, std::string& why) const {
    TTestGas g;
    g.kind = gasKind_->currentIndex() == 1 ? TGasKind::LPG : TGasKind::CH4;
    g.concentration = concentration_->value();
    g.lot = lot_->text().trimmed().toStdString();
    g.expiry = expiry_->text().trimmed().toStdString();
    g.tolerancePercent = tolerance_->value();
    // Needed only for the parse; the gas keeps the expiry as trimmed text.
    TYearMonth month;
    if (g.lot.empty()) {
        why = "Type the test gas's lot (as its bottle says).";
        return false;
    }
    if (!ParseYearMonth(g.expiry, month)) {
        why = "Type the test gas's expiry as YYYY-MM (2027-06).";
        return false;
    }
    out = g;
    return true;
}

// Row 1 is the bump test; any other index, even the -1 of no selection, counts as a calibration
// check.
TGasTestKind TGasTestForm::Kind() const {
    return kind_->currentIndex() == 1 ? TGasTestKind::Bump : TGasTestKind::Check;
}

TCalibratePolicy TGasTestForm::Policy() const {
    return static_cast<TCalibratePolicy>(policy_->currentIndex());
}

QString GasTestVerdictShown(const TGasTestResult& r) {
    QString head;
    switch (r.verdict) {
        case TGasTestVerdict::Pass: head = QStringLiteral("Pass"); break;
        case TGasTestVerdict::Fail: head = QStringLiteral("Fail"); break;
        case TGasTestVerdict::None: head = QStringLiteral("Not judged"); break;
    }
    return r.reason.empty() ? head : head + QStringLiteral(": ") + QStr(r.reason);
}

QString GasTestTimesShown(const TGasTestResult& r) {
    auto time = [](const std::optional<double>& t) {
        return t ? QString::number(*t, 'f', 1) + QStringLiteral(" s") : QStringLiteral("-");
    };
    return QStringLiteral("T50 ") + time(r.t50) + QStringLiteral("  T90 ") + time(r.t90);
}

// Loads the visit's notes, changes the verdict and the gas, and writes the notes back whole. Each
// failure returns at once, with ok still false and the text in error.
TVerdictGiven GiveVisitVerdict(const std::string& recordsFile, TVisitId visit, const TTestGas& gas,
                               TGasTestVerdict verdict) {
    TVerdictGiven out;
    // Must come before the mapping below, which knows two outcomes only: None would be stored as
    // Fail.
    if (verdict == TGasTestVerdict::None) {
        out.error = "The test was not judged: there is no verdict to give.";
        return out;
    }
    TStoreStatus status;
    const auto store = TRecordStore::Open(recordsFile, status, {TStoreAccess::Read, 3000});
    if (!store) {
        out.error = status.message;
        return out;
    }
    const auto loaded = store->LoadVisit(visit);
    if (!loaded.Ok()) {
        out.error = loaded.status.message;
        return out;
    }
    // The rest of the visit's notes stay as the technician left them.
    TVisitNotes notes = loaded.value.notes;
    notes.verdict = verdict == TGasTestVerdict::Pass ? TVisitVerdict::Pass : TVisitVerdict::Fail;
    notes.gasKind = gas.kind == TGasKind::LPG ? TTestGasKind::Lpg : TTestGasKind::Methane;
    notes.gasConcentration = gas.concentration;
    notes.gasLot = gas.lot;
    notes.gasExpiry = gas.expiry;
    notes.tolerancePercent = gas.tolerancePercent;
    const TStoreStatus saved = store->UpdateVisitNotes(visit, notes);
    if (!saved.Ok()) {
        out.error = saved.message;
        return out;
    }
    // The notes loaded earlier predate the save, so the visit is read again for its certificate
    // number. If this read fails the result is still ok, with an empty certificate, because the
    // verdict is already stored.
    const auto after = store->LoadVisit(visit);
    if (after.Ok()) out.certificate = after.value.certificate;
    out.ok = true;
    return out;
}

QLabel* NewInstructionLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("instruction"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // font() gives a read-only reference, so a copy is changed and set back. A 10 point font
    // becomes 16 point.
    QFont big = label->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    label->setFont(big);
    return label;
}
