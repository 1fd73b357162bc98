#pragma once
// "Port...": a small dialog for choosing the serial port and line speed without an editor.
// It lists the machine's serial ports (ports/portlist.h) with what identifies each, takes any
// other path typed in, and on OK writes `port` and `baud` into the settings file the program
// reads (shell/iniwriter.h keeps every other line), then re-opens the port through the link
// when it was open. It also shows where the settings file and the log file are.
#include <QDialog>
#include <string>

#include "ports/portlist.h"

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
    TPortDialog(TDeviceLink& link, TOperator& op, std::string iniFileName,
                std::string logFileName, QWidget* parent = nullptr,
                std::string byIdDir = kSerialByIdDir);

    QTreeWidget* ports = nullptr;  // columns: port, what it is
    QLineEdit* path = nullptr;     // the port to use: the chosen one or any other path
    QComboBox* baud = nullptr;     // line speed, editable
    QPushButton* refresh = nullptr;
    QLabel* files = nullptr;       // where the settings and the log are
    QDialogButtonBox* buttons = nullptr;

public slots:
    void Refresh();  // lists the ports again (an adapter plugged in meanwhile)
    // Checks the entries, writes the settings and closes; a bad entry or a settings file
    // that cannot be written gives an error box and the dialog stays, with nothing lost.
    void OkClick();

private:
    TDeviceLink& link_;
    TOperator& op_;
    std::string iniFileName_;
    std::string byIdDir_;
};

// Shows the dialog modally; true when the settings were written.
bool RunPortDialog(TDeviceLink& link, TOperator& op, const std::string& iniFileName,
                   const std::string& logFileName, QWidget* parent);
