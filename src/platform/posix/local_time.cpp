// POSIX local time: tzset() once per process, then localtime_r's UTC offset (tm_gmtoff) at a
// guessed moment, corrected until the offset agrees with the moment it is taken at. mktime
// would do the same but looks the zone up again on every call.
#include "platform/local_time.h"

#include <time.h>

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

std::once_flag zoneRead;

// Days from 1970-01-01 to a proleptic Gregorian date (month 1..12, day counted on linearly).
int64_t daysFromCivil(int64_t year, int month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool offsetAt(int64_t moment, int64_t &offset) {
    const time_t value = static_cast<time_t>(moment);
    struct tm fields;
    if (::localtime_r(&value, &fields) == nullptr) return false;
    offset = fields.tm_gmtoff;
    return true;
}

}  // namespace

bool zoneLocalToEpoch(int year, int month, int day, int hour, int minute, int second,
                      int64_t &epochSeconds) {
    std::call_once(zoneRead, [] { ::tzset(); });
    // The calendar fields counted as if they were UTC, months rolled into years first.
    int64_t months = int64_t(month) - 1;
    int64_t fullYear = year + (months >= 0 ? months / 12 : -((11 - months) / 12));
    months -= (fullYear - year) * 12;
    const int64_t asUtc = daysFromCivil(fullYear, int(months) + 1, 1) * 86400 +
                          (int64_t(day) - 1) * 86400 + int64_t(hour) * 3600 +
                          int64_t(minute) * 60 + second;
    int64_t guessed, corrected;
    if (!offsetAt(asUtc, guessed) || !offsetAt(asUtc - guessed, corrected)) return false;
    if (guessed == corrected) {
        epochSeconds = asUtc - guessed;
        return true;
    }
    int64_t confirmed;
    if (!offsetAt(asUtc - corrected, confirmed)) return false;
    if (confirmed == corrected) {
        epochSeconds = asUtc - corrected;
        return true;
    }
    // No moment has this local time (the hour skipped in spring): the offset in force before,
    // the smaller one where clocks go forward.
    epochSeconds = asUtc - std::min(guessed, corrected);
    return true;
}

}  // namespace platform
