/*
 * Joins the name to VORLANE_VERSION, which must be a string literal.
 */
#include "shell/version.h"

std::string ProgramVersionText(const std::string& program) { return program + " " VORLANE_VERSION; }
