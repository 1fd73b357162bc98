/*
 * Fills each struct from one section of the ini file. Every reader opens the file anew, passes the
 * member's own default to the ini call, and returns the struct by value, so no state is kept
 * between calls.
 */
#include "shell/settings.h"

#include "shell/inifile.h"

TStartupSettings ReadStartupSettings(const std::string& iniFileName) {
    const TIniFile ini(iniFileName);
    TStartupSettings s;
    s.AutoOpen = ini.ReadBool("init", "AutoOpen", s.AutoOpen);
    s.LogLines = ini.ReadInteger("init", "LogLines", s.LogLines);
    s.SaveLog = ini.ReadBool("init", "SaveLog", s.SaveLog);
    s.TimerPeriod = ini.ReadInteger("init", "Timer", s.TimerPeriod);
    // Raised, not refused: a period of 3 becomes 10.
    if (s.TimerPeriod < kTimerPeriodMin) s.TimerPeriod = kTimerPeriodMin;
    s.EnableTimer = ini.ReadBool("init", "EnableTimer", s.EnableTimer);
    return s;
}

TPortSettings ReadPortSettings(const std::string& iniFileName) {
    const TIniFile ini(iniFileName);
    TPortSettings s;
    s.port = ini.ReadString("init", "port", s.port);
    s.baud = ini.ReadInteger("init", "baud", s.baud);
    return s;
}

TWorkshopSettings ReadWorkshopSettings(const std::string& iniFileName) {
    const TIniFile ini(iniFileName);
    TWorkshopSettings s;
    s.server = ini.ReadString("workshop", "server", s.server);
    s.bench = ini.ReadString("workshop", "bench", s.bench);
    const int days = ini.ReadInteger("workshop", "interval_days", s.intervalDays);
    // Out of range leaves the default standing: 0 or 4000 gives 180, 3650 is kept.
    if (days >= kIntervalDaysMin && days <= kIntervalDaysMax) s.intervalDays = days;
    return s;
}
