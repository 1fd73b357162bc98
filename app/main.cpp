// Program entry: find our files from the path we were started as (beside the executable, or
// in the user's XDG folders for an installed program), set the application title,
// create the main window (which reads the settings) and the hidden configuration dialog, and
// run the event loop. The port opens when the window first shows.
#include <QApplication>

#include "app/form1.h"
#include "app/msgboxoperator.h"
#include "shell/placement.h"
#include "shell/progfiles.h"
#include "shell/settings.h"
#include "config/form3.h"

int main(int argc, char** argv) {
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
    // The application's title. Not the display name: Qt appends that to every caption the
    // window system shows ("Vorlane — <Vorlane>", "Error — <Vorlane>").
    QApplication::setApplicationName(QStringLiteral("<Vorlane>"));

    TMessageBoxOperator op;
    TForm1 Form1(names, op);
    auto* Form3 = new TForm3(&Form1);  // hidden until "Configuration"; deleted with Form1
    Form1.SetForm3(Form3);

    Form1.show();
    return QApplication::exec();
}
