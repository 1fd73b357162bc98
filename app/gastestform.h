#pragma once
// What the Gas Test and Rack windows ask before a test: the test gas (kind, concentration,
// lot, expiry, tolerance), a bump test or a calibration check, and what a failed check does
// (the calibration policy). The settings file's [gastest] gives the policy's default.
#include <QWidget>
#include <string>

#include "gastest/gastest.h"
#include "records/records.h"

class QComboBox;
class QLabel;
class QDoubleSpinBox;
class QLineEdit;

class TGasTestForm : public QWidget {
    Q_OBJECT
public:
    explicit TGasTestForm(QWidget* parent = nullptr);

    // The fields as a visit keeps them (the Service History's test gas), when it has a gas.
    void SetGas(const TVisitNotes& notes);
    void SetPolicy(TCalibratePolicy p);

    // The test gas as typed; false with the reason when it cannot be a test gas (no lot, an
    // expiry that is not "YYYY-MM"). An expired gas is the procedure's to refuse.
    bool Gas(TTestGas& out, std::string& why) const;
    TGasTestKind Kind() const;
    TCalibratePolicy Policy() const;

private:
    QComboBox* gasKind_ = nullptr;             // "gasKind": CH4, LPG
    QDoubleSpinBox* concentration_ = nullptr;  // "concentration"
    QLineEdit* lot_ = nullptr;                 // "lot"
    QLineEdit* expiry_ = nullptr;              // "expiry"
    QDoubleSpinBox* tolerance_ = nullptr;      // "tolerance"
    QComboBox* kind_ = nullptr;                // "testKind": a calibration check, a bump test
    QComboBox* policy_ = nullptr;              // "calibrate": ask, never, always
};

// Gives the visit the verdict (pass or fail) and the test gas, as the Service History's Save
// does: a first verdict gets its certificate number. ok with the visit's certificate number,
// else the error to show.
struct TVerdictGiven {
    bool ok = false;
    std::string certificate;
    std::string error;
};
TVerdictGiven GiveVisitVerdict(const std::string& recordsFile, TVisitId visit, const TTestGas& gas,
                               TGasTestVerdict verdict);

// The proposed verdict as the windows show it: "Pass: reads 2.50 % CH4 ...", "Not judged:
// cancelled during response".
QString GasTestVerdictShown(const TGasTestResult& r);
// "T50 3.1 s  T90 6.8 s", "-" for a time not reached.
QString GasTestTimesShown(const TGasTestResult& r);

// The windows' instruction ("Apply test gas: ..."): one plain-text line or two, large and bold,
// named "instruction".
QLabel* NewInstructionLabel(QWidget* parent);
