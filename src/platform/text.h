// Letter case of 8-bit texts as the platform's character set defines it: the system code page
// on Windows, ASCII elsewhere. Used wherever names are compared without regard to case.
#pragma once

namespace platform {

char upperChar(char c);

}  // namespace platform
