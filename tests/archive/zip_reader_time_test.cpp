// MS-DOS times as local time: the reader's conversion (the zone read once for the process)
// against the system's mktime over every month from 1980 to 2107, at hours around midnight
// and the usual times of the summer-time changes, and on fields out of their ranges, which
// both roll over alike. Local times that a zone skips or passes twice are left out: the two
// conversions may settle them differently and both are right.
#include <gtest/gtest.h>

#include <cstdint>

#include "archive/zip_reader.h"
#include "platform/files.h"

namespace reader_test {
namespace {

uint16_t packDate(int year, int month, int day) { return uint16_t((year - 1980) << 9 | month << 5 | day); }
uint16_t packTime(int hour, int minute, int second) { return uint16_t(hour << 11 | minute << 5 | second / 2); }

bool sameLocal(int64_t epoch, int year, int month, int day, int hour, int minute, int second) {
    platform::LocalTime t;
    return platform::epochToLocalTime(epoch, t) && t.year == year && t.month == month &&
           t.day == day && t.hour == hour && t.minute == minute && t.second == second;
}

int daysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

TEST(DosTimes, AgreeWithTheSystemsLocalTimeFrom1980To2107) {
    int compared = 0;
    for (int year = 1980; year <= 2107; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day : {1, 2, 15, 25, 26, 27, 28, 29, 30, 31}) {
                if (day > daysIn(year, month)) continue;
                for (int hour : {0, 1, 2, 3, 12, 23}) {
                    const int minute = 30, second = 58;
                    int64_t expected = 0;
                    ASSERT_TRUE(platform::localTimeToEpoch(year, month, day, hour, minute, second, expected));
                    // Skipped by the zone, or passed twice (summer time is an hour, or half
                    // an hour in some zones): left out.
                    bool twice = false;
                    for (int64_t shift : {-3600, -1800, 1800, 3600})
                        twice = twice || sameLocal(expected + shift, year, month, day, hour, minute, second);
                    if (twice || !sameLocal(expected, year, month, day, hour, minute, second)) continue;
                    ASSERT_EQ(archive::dosTimeToUnix(packDate(year, month, day), packTime(hour, minute, second)),
                              expected)
                        << year << "-" << month << "-" << day << " " << hour << ":30:58";
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 128 * 12 * 9 * 5);
}

TEST(DosTimes, FieldsOutOfRangeRollOverAsTheSystemRollsThem) {
    struct Fields {
        int year, month, day, hour, minute, second;
    };
    const Fields cases[] = {
        {2001, 0, 10, 10, 0, 0},   // month 0: December of the year before
        {2001, 13, 10, 10, 0, 0},  // January of the next year
        {2001, 15, 10, 10, 0, 0},
        {2001, 2, 31, 10, 0, 0},   // into March
        {2001, 5, 0, 10, 0, 0},    // the last day of April
        {2001, 5, 10, 24, 0, 0},   // hours past midnight
        {2001, 5, 10, 31, 63, 62},
        {1980, 0, 0, 0, 0, 0},     // the all-zero stamp
    };
    for (const Fields &f : cases) {
        int64_t expected = 0;
        ASSERT_TRUE(platform::localTimeToEpoch(f.year, f.month, f.day, f.hour, f.minute, f.second, expected));
        EXPECT_EQ(archive::dosTimeToUnix(packDate(f.year, f.month, f.day), packTime(f.hour, f.minute, f.second)),
                  expected)
            << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":" << f.second;
    }
}

}  // namespace
}  // namespace reader_test
