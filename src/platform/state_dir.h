// Where the diagnostic log lives.
#pragma once

#include <string>

namespace platform {

// $XDG_STATE_HOME, else $HOME/.local/state, created with mode 0700 when missing; false when
// no such directory can be had.
bool logDirectory(std::string &directory);

}  // namespace platform
