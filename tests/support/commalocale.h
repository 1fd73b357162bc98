#pragma once
// A locale with a decimal comma, as a German desktop has it, for the tests that numbers keep
// their point: the C library's (an installed one, or one built with localedef into a folder
// of the test's own) and Qt's default. Linux only.
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

class TCommaLocale {
public:
    TCommaLocale();   // sets it, where it can be had (Active())
    ~TCommaLocale();  // the locale, LOCPATH and Qt's default as they were
    TCommaLocale(const TCommaLocale&) = delete;
    TCommaLocale& operator=(const TCommaLocale&) = delete;

    bool Active() const { return !name_.empty(); }
    // What a child process needs in its environment for the same locale:
    // "LC_ALL=de_DE.UTF-8", and "LOCPATH=..." for a built one.
    std::vector<std::string> Environment() const;

private:
    TTempDir dir_;
    std::string saved_;
    std::string name_;
    bool built_ = false;
};
