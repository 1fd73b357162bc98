#pragma once
// "Port...": a small dialog for choosing the serial port and line speed without an editor.
// It lists the machine's serial ports (portlist/portlist.h) with what identifies each, takes any
// other path typed in, and on OK hands the checked port and speed to saveSettings (the window
// gives the device session's port change, which saves them and opens the port again on them);
// it closes only once they are kept. It also shows where the settings file and the log file
// are. It knows no link: what was chosen comes back as a value. Its controls carry object
// names ("ports", "path", "baud", "refresh", "files", "buttons"), which tests find them by.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "portlist/portlist.h"
#include "shell/settings.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TOperator;

// Keeps the settings chosen; false with the reason in error (the dialog then stays).
using TPortKeeper = std::function<bool(const TPortSettings&, std::string& error)>;

class TPortDialog : public QDialog {
    Q_OBJECT
public:
    // current: what the dialog shows first; the file names are shown only.
    TPortDialog(TOperator& op, const TPortSettings& current, const std::string& iniFileName,
                const std::string& logFileName, QWidget* parent = nullptr,
                std::string byIdDir = kSerialByIdDir);

    // Called to keep the settings chosen; none: they are only handed back.
    TPortKeeper saveSettings;
    // The settings chosen, once OK has been accepted.
    const TPortSettings& Settings() const { return chosen_; }

public slots:
    void Refresh();  // lists the ports again (an adapter plugged in meanwhile)
    // Checks the entries, keeps the settings and closes; a bad entry or settings that cannot
    // be kept give an error box and the dialog stays, with nothing lost.
    void OkClick();

private:
    TOperator& op_;
    std::string byIdDir_;
    TPortSettings chosen_;
    bool keeping_ = false;  // OK under way (keeping pumps events): a second OK does nothing

    QTreeWidget* ports_ = nullptr;  // "ports", columns: port, what it is
    QLineEdit* path_ = nullptr;     // "path": the chosen one or any other path
    QComboBox* baud_ = nullptr;     // "baud", line speed, editable
    QPushButton* refresh_ = nullptr;
    QLabel* files_ = nullptr;  // "files": where the settings and the log are
    QDialogButtonBox* buttons_ = nullptr;
};

// "Port...": the dialog on the settings file's port and speed, modally; on OK keep is given
// the settings chosen. The settings kept, or none when cancelled.
std::optional<TPortSettings> RunPortDialog(TOperator& op, const std::string& iniFileName,
                                           const std::string& logFileName, const TPortKeeper& keep,
                                           QWidget* parent);
