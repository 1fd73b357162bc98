#pragma once
// The settings of sections "init" and "workshop" and their defaults.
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

// Section "workshop": this bench among others that share one server.
constexpr int kDefaultIntervalDays = 180;
constexpr int kIntervalDaysMin = 1;
constexpr int kIntervalDaysMax = 3650;  // ten years

struct TWorkshopSettings {
    std::string server;  // "server": a libpq connection string; empty: no server
    std::string bench;   // "bench": this bench's name; empty: the host name (ThisBench())
    // "interval_days": the default calibration interval; a value outside
    // kIntervalDaysMin..kIntervalDaysMax counts as kDefaultIntervalDays.
    int intervalDays = kDefaultIntervalDays;
};

// Read at every use (a sync, a visit's start, "due"), so edits take effect without a restart.
TWorkshopSettings ReadWorkshopSettings(const std::string& iniFileName);
