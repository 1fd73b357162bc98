#pragma once
// The process's time zone set for a test (TZ, then tzset) and put back after it. POSIX rules
// ("CET-1CEST,M3.5.0,M10.5.0/3"), so that no zone database is needed.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/localtime.h"  // Local(): a local date and time in the zone in force

class TTimeZoneScope {
public:
    explicit TTimeZoneScope(const char* zone) {
        if (const char* was = std::getenv("TZ")) before_ = was;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TTimeZoneScope() {
        if (before_)
            ::setenv("TZ", before_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TTimeZoneScope(const TTimeZoneScope&) = delete;
    TTimeZoneScope& operator=(const TTimeZoneScope&) = delete;

private:
    std::optional<std::string> before_;
};

// Central Europe (summer time from the last Sunday of March, 02:00, to the last of October,
// 03:00) and the US east coast (from the second Sunday of March to the first of November).
inline constexpr const char* kZoneBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* kZoneNewYork = "EST5EDT,M3.2.0,M11.1.0";
