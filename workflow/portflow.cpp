/*
 * Supports a change of port in three steps for the caller to take in order: check what was typed,
 * save it, then reopen the link.
 */
#include "workflow/portflow.h"

#include "link/devicelink.h"
#include "shell/asciitext.h"
#include "shell/inifile.h"
#include "shell/iniwriter.h"

std::string CheckPortEntry(const std::string& port, const std::string& baudText,
                           TPortSettings& out) {
    const std::string path(TrimSpace(port));
    if (path.empty()) return "Choose a port from the list, or type its path.";
    // A line break would split the value over two lines of the settings file.
    if (!ValidIniValue(path)) return "A port path cannot hold a line break.";
    int speed = 0;
    if (!ParseIniInteger(baudText, speed) || speed <= 0)
        return "The speed must be a whole number of bits per second, such as 19200.";
    // Set only after both checks passed, so a refused entry leaves the caller's settings as they
    // were.
    out.port = path;
    out.baud = speed;
    return "";
}

bool SavePortSettings(const std::string& iniFileName, const TPortSettings& settings,
                      std::string& error) {
    return WriteIniValues(iniFileName, "init",
                          {{"port", settings.port}, {"baud", std::to_string(settings.baud)}},
                          error);
}

void ReopenOnNewPort(TDeviceLink& link) {
    // The window's link takes the settings file's port at every open.
    if (link.PortOpen()) link.OpenPort();
}
