// Where the diagnostic log lives, and how a record is appended to it.
#pragma once

#include <string>

namespace platform {

// $XDG_STATE_HOME (when set to an absolute path), else $HOME/.local/state, created with mode
// 0700 when missing; false when no such directory can be had.
bool logDirectory(std::string &directory);

// Opens the log file for appending, creating it (mode 0600) when it does not exist; an
// existing file is never truncated, and anything but a regular file is refused. -1 on
// failure. Close it with closeHandle (platform/files.h).
int openLogForAppend(const std::string &path);

}  // namespace platform
