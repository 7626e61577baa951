// Letter case of 8-bit texts as the platform's character set defines it: the system code page
// on Windows, ASCII elsewhere. Used wherever names are compared without regard to case.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

char upperChar(char c);
// The whole text in upper case. On Windows the text is converted at once, so that the trail
// bytes of a double-byte code page are left as they are.
std::string upperText(std::string text);
// Whether two texts are the same without regard to letter case (Windows: lstrcmpiA).
bool equalIgnoringCase(const std::string &a, const std::string &b);
// Where the character after the one at `position` starts: one byte on; on Windows the system
// code page decides, so that a lead byte and its trail byte of a double-byte code page are one
// character (CharNextA). Never beyond the end of the text.
size_t nextCharacter(const std::string &text, size_t position);

}  // namespace platform
