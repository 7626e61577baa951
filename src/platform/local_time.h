// Local calendar time to UTC in the process's time zone, with the zone's rules read once for
// the process: a directory of a million entries converts its MS-DOS times without asking the
// system for the zone again each time.
#pragma once

#include <cstdint>

namespace platform {

// Seconds since 1970 UTC of a local calendar time, with the daylight-saving rule in force at
// that moment. Out-of-range fields roll over as mktime rolls them (month 13 is January of the
// next year, hour 24 the next day). A local time skipped by a change to summer time is read
// with the offset in force before the change; one that occurs twice takes one of its two
// moments. False when the system cannot convert it.
bool zoneLocalToEpoch(int year, int month, int day, int hour, int minute, int second,
                      int64_t &epochSeconds);

}  // namespace platform
