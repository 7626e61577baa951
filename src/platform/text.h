// Letter case of 8-bit texts as the platform's character set defines it: the system code page
// on Windows, ASCII elsewhere. Used wherever names are compared without regard to case.
#pragma once

#include <string>

namespace platform {

char upperChar(char c);
// The whole text in upper case. On Windows the text is converted at once, so that the trail
// bytes of a double-byte code page are left as they are.
std::string upperText(std::string text);
// Whether two texts are the same without regard to letter case (Windows: lstrcmpiA).
bool equalIgnoringCase(const std::string &a, const std::string &b);

}  // namespace platform
