// The fallback message box: a prompt on the controlling terminal.
#pragma once

#include <cstdint>

namespace platform {

// Shows the title, the text and the buttons of the style's low four bits on the terminal
// and returns the chosen button's number (1 to 7); 0 when no terminal can be asked.
int32_t askOnTerminal(const char *title, const char *text, uint32_t style);

}  // namespace platform
