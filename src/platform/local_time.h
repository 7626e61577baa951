// Local calendar time to UTC in the process's time zone, with the zone's rules read once for
// the process: a directory of a million entries converts its MS-DOS times without asking the
// system for the zone again each time.
#pragma once

#include <cstdint>

namespace platform {

// Days from 1970-01-01 to a proleptic Gregorian date (month 1 to 12, the day counted on
// linearly, so that day 0 or 32 rolls into the month before or after): the days of whole
// 400-year eras, then of the years, months (from March, so that February comes last) and
// days of the era.
inline int64_t daysFromCivil(int64_t year, int month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Calendar fields counted as seconds as if they were UTC, out-of-range ones rolled over as
// the system's conversion rolls them: months into years, then days, hours, minutes and
// seconds on linearly.
inline int64_t calendarSeconds(int year, int month, int day, int hour, int minute, int second) {
    int64_t months = int64_t(month) - 1;
    const int64_t fullYear = year + (months >= 0 ? months / 12 : -((11 - months) / 12));
    months -= (fullYear - year) * 12;
    return daysFromCivil(fullYear, int(months) + 1, 1) * 86400 + (int64_t(day) - 1) * 86400 +
           int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

// Seconds since 1970 UTC of a local calendar time, with the daylight-saving rule in force at
// that moment. Out-of-range fields roll over as mktime rolls them (month 13 is January of the
// next year, hour 24 the next day). A local time skipped by a change to summer time is read
// with the offset in force before the change; one that occurs twice takes one of its two
// moments. False when the system cannot convert it.
bool zoneLocalToEpoch(int year, int month, int day, int hour, int minute, int second,
                      int64_t &epochSeconds);

}  // namespace platform
