// Program entry: find our files from the path we were started as (beside the executable, or
// in the user's XDG folders for an installed program), name the application for the desktop,
// create the main window (which reads the settings) and the hidden configuration dialog, and
// run the event loop. The port opens when the window first shows (or, at an installed
// program's first start, once the operator has chosen one).
#include <QApplication>
#include <QIcon>
#include <cstring>

#include "app/configdialog.h"
#include "app/mainwindow.h"
#include "app/msgboxoperator.h"
#include "app/useroutput.h"
#include "shell/placement.h"
#include "shell/progfiles.h"
#include "shell/settings.h"
#include "workshop/workshopdb.h"

#ifndef VORLANE_VERSION
#define VORLANE_VERSION "?"
#endif

namespace {

const char kUsage[] =
    "Usage: vorlane\n"
    "The service program for a battery-powered gas-sensing device on a serial port: a window\n"
    "with the live readings, the device's commands, its configuration and a log.\n"
    "\n"
    "It takes no options: the port, the line speed and the start-up options come from its\n"
    "settings file, vorlane.ini beside the program or, installed, ~/.config/vorlane/vorlane.ini\n"
    "(\"Device\" > \"Port...\" writes it). See vorlane(1); for scripts, vorlane-cli(1).\n";

// --help and --version are answered before anything needs a display.
bool Asked(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (Asked(argc, argv, "--help") || Asked(argc, argv, "-h")) {
        ShowUserText(kUsage);
        return 0;
    }
    if (Asked(argc, argv, "--version")) {
        ShowUserText("vorlane " VORLANE_VERSION "\n");
        return 0;
    }

    const TProgNames found = GetProgNames(argc > 0 ? argv[0] : "vorlane");
    const TPlacement placement = PlaceProgFiles(found, GatherPlacementFacts(found));
    const TProgNames names = WithPlacement(found, placement);
    // The state folder is made when the log will be written; the settings folder only when
    // the settings are (the Port dialog).
    if (!placement.logBeside && ReadStartupSettings(placement.IniFileName).SaveLog) {
        std::string error;
        // Failing (a file where a folder should be), no log file is written, as for a
        // missing folder anywhere; the Port dialog shows where the log was meant to go.
        MakeFolders(FolderOf(placement.LogFileName), error);
    }

    QApplication app(argc, argv);
    // What a desktop matches the window to its entry and icon by: the window class
    // ("vorlane", as the entry's StartupWMClass says; Qt takes it from the application's
    // name), the entry's own name, and the window's icon. Not a display name: Qt would
    // append that to every caption the window system shows.
    QApplication::setApplicationName(QStringLiteral("vorlane"));
    QApplication::setDesktopFileName(QStringLiteral("org.vorlane.Vorlane"));
    QIcon icon;
    for (int size : {32, 64, 128})
        icon.addFile(QStringLiteral(":/vorlane/vorlane-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    TMessageBoxOperator op;
    TMainWindow mainWindow(names, op);
    // Hidden until "Configuration"; deleted with the main window.
    auto* configDialog = new TConfigDialog(&mainWindow);
    mainWindow.SetConfigDialog(configDialog);
    mainWindow.SetChoosePortFirst(PortNeverChosen(placement));

    mainWindow.show();
    const int code = QApplication::exec();
    // The window's reads of the workshop server still under way give up now: the program's
    // end waits for their threads.
    StopWindowReads();
    return code;
}
