// What is due counted in the bench's calendar days, under two time zones and across the
// changes of summer time: a device due yesterday afternoon is a day overdue this morning, and
// an interval after a pass just after midnight (or just before) ends on the right date, the
// same in the due list and in a report's next due date.
#include <gtest/gtest.h>

#include <string>

#include "records/due.h"
#include "records/reportmodel.h"
#include "tests/support/timezone.h"

namespace {

std::string LocalDate(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

TDeviceFacts Passed(std::time_t at, int intervalDays) {
    TDeviceFacts d;
    d.serial = "SN-1";
    d.lastVisit = at;
    d.lastPass = at;
    d.intervalDays = intervalDays;
    return d;
}

struct TZoneCase {
    const char* what;
    int passed[5];  // year, month, day, hour, minute (local)
    int intervalDays;
    int now[5];
    int withinDays;
    bool listed;
    const char* dueDate;  // local
    long daysLeft;
};

const TZoneCase kCases[] = {
    {"due yesterday at 15:00, seen today at 09:00: a day overdue",
     {2026, 12, 5, 15, 0},
     10,
     {2026, 12, 16, 9, 0},
     0,
     true,
     "2026-12-15",
     -1},
    {"due today at 23:00, seen at 00:30: today",
     {2026, 12, 6, 23, 0},
     10,
     {2026, 12, 16, 0, 30},
     0,
     true,
     "2026-12-16",
     0},
    {"due tomorrow at 08:00, seen today at 17:00: in a day",
     {2026, 12, 7, 8, 0},
     10,
     {2026, 12, 16, 17, 0},
     1,
     true,
     "2026-12-17",
     1},
    {"due tomorrow at 23:00: within a day",
     {2026, 12, 7, 23, 0},
     10,
     {2026, 12, 16, 9, 0},
     1,
     true,
     "2026-12-17",
     1},
    {"due the day after tomorrow at 01:00: not within a day",
     {2026, 12, 8, 1, 0},
     10,
     {2026, 12, 16, 23, 0},
     1,
     false,
     "",
     0},
    {"passed just after midnight before summer time ends",
     {2026, 10, 20, 0, 30},
     20,
     {2026, 11, 9, 12, 0},
     0,
     true,
     "2026-11-09",
     0},
    {"passed just before midnight before summer time begins",
     {2026, 3, 1, 23, 30},
     30,
     {2026, 3, 31, 12, 0},
     0,
     true,
     "2026-03-31",
     0},
    {"passed just after midnight, a year across both changes",
     {2025, 12, 16, 0, 10},
     365,
     {2026, 12, 16, 20, 0},
     0,
     true,
     "2026-12-16",
     0},
};

std::time_t At(const int (&t)[5]) { return Local(t[0], t[1], t[2], t[3], t[4]); }

void CheckZone(const char* zone) {
    TTimeZoneScope scope(zone);
    for (const TZoneCase& c : kCases) {
        SCOPED_TRACE(std::string(zone) + ": " + c.what);
        const TDueList list =
            DueList({Passed(At(c.passed), c.intervalDays)}, At(c.now), c.withinDays, 180);
        EXPECT_EQ(list.due.size(), c.listed ? 1u : 0u);
        if (!c.listed || list.due.size() != 1) continue;
        EXPECT_EQ(LocalDate(list.due[0].due), c.dueDate);
        EXPECT_EQ(list.due[0].daysLeft, c.daysLeft);

        // The report of the passing visit names the same date.
        TVisit visit;
        visit.start.started = At(c.passed);
        visit.notes.verdict = TVisitVerdict::Pass;
        visit.notes.intervalDays = c.intervalDays;
        const TNextDue next = NextDue(visit, std::nullopt, 180);
        ASSERT_TRUE(next.due);
        EXPECT_EQ(LocalDate(*next.due), c.dueDate);
    }
}

TEST(DueZones, CalendarDaysInCentralEurope) { CheckZone(kZoneBerlin); }
TEST(DueZones, CalendarDaysOnTheUsEastCoast) { CheckZone(kZoneNewYork); }

// Across the change itself: the due date keeps the pass's time of day, an hour more or less
// after it in seconds.
TEST(DueZones, AnIntervalKeepsTheTimeOfDayAcrossSummerTime) {
    TTimeZoneScope scope(kZoneBerlin);
    const std::time_t autumn = Local(2026, 10, 20, 0, 30);
    EXPECT_EQ(AddLocalDays(autumn, 10) - autumn, 10 * kSecondsPerDay + 3600);
    const std::time_t spring = Local(2026, 3, 20, 23, 30);
    EXPECT_EQ(AddLocalDays(spring, 10) - spring, 10 * kSecondsPerDay - 3600);
    EXPECT_EQ(LocalDayNumber(Local(1970, 1, 2, 0, 30)), 1);
    EXPECT_EQ(LocalDayNumber(Local(2026, 3, 29, 23, 59)) -
                  LocalDayNumber(Local(2026, 3, 29, 0, 0)),
              0);
}

}  // namespace
