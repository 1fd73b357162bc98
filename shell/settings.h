#pragma once
// The settings of section "init" and their defaults.
#include <string>

// "Timer" below this counts as this; applied by the reader below, nowhere else.
constexpr int kTimerPeriodMin = 10;

struct TStartupSettings {
    bool AutoOpen = true;
    int LogLines = 100;
    bool SaveLog = true;
    int TimerPeriod = 60;  // "Timer"; at least kTimerPeriodMin
    bool EnableTimer = false;
};

struct TPortSettings {
    std::string port = "\\\\.\\COM1";  // \\.\COM1
    int baud = 19200;
};

// Read once at start-up.
TStartupSettings ReadStartupSettings(const std::string& iniFileName);
// Read at every port open, so edits take effect at the next open.
TPortSettings ReadPortSettings(const std::string& iniFileName);
