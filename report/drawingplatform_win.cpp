/*
 * Leaves Qt's own choice of platform unchanged on Windows.
 */
#include "report/drawingplatform.h"

void ChooseDrawingPlatform() {}
