// The drive letter of a path, apart from the drive piece so that the rule can be tested with
// the fake drives linked in its place.
#include "platform/win32/drive_letter.h"

#include <windows.h>

namespace platform::win32 {

int driveNumberOfPath(const std::string &path) {
    const size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= path.size()) return 0;
    if (path[colon + 1] != '\\' && path[colon + 1] != '/') return 0;
    char letter = path[colon - 1];
    CharUpperBuffA(&letter, 1);
    const int drive = static_cast<unsigned char>(letter) - 64;
    return (drive >= 1 && drive <= 26) ? drive : 0;
}

}  // namespace platform::win32
