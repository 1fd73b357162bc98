#pragma once
// A wall-clock time of the machine's zone as a time_t (daylight saving as the zone has it on
// that date), for the tests that print or compare local times.
#include <ctime>

inline std::time_t Local(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
