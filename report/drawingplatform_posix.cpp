#include "report/drawingplatform.h"

#include <QByteArray>
#include <QtGlobal>

void ChooseDrawingPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}
