#pragma once
// A window of ours shown beside the main window (shell/beside.h's PlaceBeside over the Qt
// geometries): placed the first time only, so that where the technician moved it is kept.
class QWidget;

// Places window beside `beside` unless placed is already set (then sets it), and shows it,
// raised and active. narrowest: how narrow the window may be made to fit on the right.
void ShowWindowBeside(QWidget* window, QWidget* beside, bool& placed, int narrowest = 0);
