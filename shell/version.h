#pragma once
// The program's name and version as the records and reports carry them.
#include <string>

// "vorlane 1.0" (program "vorlane-cli": "vorlane-cli 1.0"): the program that recorded, in a
// visit and a report's footer.
std::string ProgramVersionText(const std::string& program = "vorlane");
