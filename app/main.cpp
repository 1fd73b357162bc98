// Program entry: find our files from the path we were started as, set the application title,
// create the main window (which reads the settings) and the hidden configuration dialog, and
// run the event loop. The port opens when the window is first activated.
#include <QApplication>

#include "app/form1.h"
#include "app/msgboxoperator.h"
#include "shell/progfiles.h"
#include "config/form3.h"

int main(int argc, char** argv) {
    const TProgNames names = GetProgNames(argc > 0 ? argv[0] : "vorlane");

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
