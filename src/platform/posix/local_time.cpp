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
    const int64_t asUtc = calendarSeconds(year, month, day, hour, minute, second);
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
