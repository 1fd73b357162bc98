#pragma once
// The Qt platform vorlane-report draws with: no display is needed to draw a PDF. On Linux the
// offscreen platform, unless QT_QPA_PLATFORM chooses another; on Windows the system's own,
// which needs no display either and is the one plugin the installer carries. Without an
// XDG_RUNTIME_DIR (cron, ssh) a private one of the run's own, removed at the end, keeps Qt
// from warning and from leaving a folder in the temporary folder.
void ChooseDrawingPlatform();
