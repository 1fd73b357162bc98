#pragma once
// Changing the port: a port and speed as the operator typed them are checked, written into the
// settings file (every other line kept), and a port that was open is opened again on them. No
// widgets: the Port dialog only shows and edits the values.
#include <string>

#include "shell/settings.h"

class TDeviceLink;

// A port and a speed as typed: empty and the settings in `out` when they will do, otherwise
// the message to show (nothing is written).
std::string CheckPortEntry(const std::string& port, const std::string& baudText,
                           TPortSettings& out);

// Writes port and baud into the settings file; false with the reason in `error`.
bool SavePortSettings(const std::string& iniFileName, const TPortSettings& settings,
                      std::string& error);
// After they were saved: a port that was open is opened again, on the new settings.
void ReopenOnNewPort(TDeviceLink& link);
