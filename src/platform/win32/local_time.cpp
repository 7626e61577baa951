// Windows local time: the system converts a local SYSTEMTIME with the active zone's rules
// (TzSpecificLocalTimeToSystemTime), which it keeps in memory; the library's file layer
// already does that conversion.
#include "platform/local_time.h"

#include "platform/files.h"

namespace platform {

bool zoneLocalToEpoch(int year, int month, int day, int hour, int minute, int second,
                      int64_t &epochSeconds) {
    return localTimeToEpoch(year, month, day, hour, minute, second, epochSeconds);
}

}  // namespace platform
