#pragma once
// "Port...": a small dialog for choosing the serial port and line speed without an editor.
// It lists the machine's serial ports (portlist/portlist.h) with what identifies each, takes any
// other path typed in, and on OK hands the checked port and speed to saveSettings (which writes them
// into the settings file); it closes only once they are saved. It also shows where the
// settings file and the log file are. The port change itself is workflow/portflow.h's.
#include <QDialog>
#include <functional>
#include <string>

#include "portlist/portlist.h"
#include "shell/settings.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TDeviceLink;
class TOperator;

class TPortDialog : public QDialog {
    Q_OBJECT
public:
    // current: what the dialog shows first; the file names are shown only.
    TPortDialog(TOperator& op, const TPortSettings& current, const std::string& iniFileName,
                const std::string& logFileName, QWidget* parent = nullptr,
                std::string byIdDir = kSerialByIdDir);

    // Called to keep the settings chosen; false with the reason in error, and the dialog
    // stays.
    std::function<bool(const TPortSettings&, std::string& error)> saveSettings;
    // The settings chosen, once OK has been accepted.
    const TPortSettings& Settings() const { return chosen_; }

    QTreeWidget* ports = nullptr;  // columns: port, what it is
    QLineEdit* path = nullptr;     // the port to use: the chosen one or any other path
    QComboBox* baud = nullptr;     // line speed, editable
    QPushButton* refresh = nullptr;
    QLabel* files = nullptr;  // where the settings and the log are
    QDialogButtonBox* buttons = nullptr;

public slots:
    void Refresh();  // lists the ports again (an adapter plugged in meanwhile)
    // Checks the entries, saves the settings and closes; a bad entry or settings that cannot
    // be saved give an error box and the dialog stays, with nothing lost.
    void OkClick();

private:
    TOperator& op_;
    std::string byIdDir_;
    TPortSettings chosen_;
};

// "Port...": the dialog on the settings file, modally; on OK the settings are written and a
// port that was open is opened again on them. True when the settings were written.
bool RunPortDialog(TDeviceLink& link, TOperator& op, const std::string& iniFileName,
                   const std::string& logFileName, QWidget* parent);
