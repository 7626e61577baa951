// The drive letter a Windows path names, as drive numbers count: 1 for A to 26 for Z.
#pragma once

#include <string>

namespace platform::win32 {

// The drive named before the path's first colon, when that colon is not the first character
// and a separator ("\" or "/") follows it; the letter may be in either case. 0 for every other
// path (C:NAME, a network path, a relative or rooted one), which lies on the current drive.
int driveNumberOfPath(const std::string &path);

}  // namespace platform::win32
