/*
 * Switches the process to a locale with a decimal comma and puts the old one back at the end.
 * Installed locales are tried first, then one is built with localedef in a temporary folder. An
 * empty name_ means neither worked, and the destructor then has nothing to undo.
 */
#include "tests/support/commalocale.h"

#include <QLocale>
#include <clocale>
#include <cstdlib>

namespace {

bool CommaNow() { return std::string(std::localeconv()->decimal_point) == ","; }

}  // namespace

TCommaLocale::TCommaLocale() {
    // Copied, since later setlocale calls may overwrite the returned text.
    if (const char* now = std::setlocale(LC_ALL, nullptr)) saved_ = now;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) && CommaNow()) {
            name_ = name;
            break;
        }
    }
    if (name_.empty()) {
        const std::string cmd =
            "localedef -i de_DE -f UTF-8 '" + dir_.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
        // localedef can return nonzero for mere warnings, so the output counts too.
        if (std::system(cmd.c_str()) == 0 || FileExists(dir_.File("de_DE.UTF-8"))) {
            ::setenv("LOCPATH", dir_.Path().c_str(), 1);
            if (std::setlocale(LC_ALL, "de_DE.UTF-8") && CommaNow()) {
                name_ = "de_DE.UTF-8";
                built_ = true;
            } else {
                ::unsetenv("LOCPATH");
            }
        }
    }
    if (Active())
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    else
        std::setlocale(LC_ALL, saved_.c_str());
}

TCommaLocale::~TCommaLocale() {
    if (!Active()) return;
    std::setlocale(LC_ALL, saved_.c_str());
    if (built_) ::unsetenv("LOCPATH");
    QLocale::setDefault(QLocale::c());
}

std::vector<std::string> TCommaLocale::Environment() const {
    std::vector<std::string> env = {"LC_ALL=" + name_};
    if (built_) env.push_back("LOCPATH=" + dir_.Path());
    return env;
}
