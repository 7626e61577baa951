// Letter case on Windows: the system code page's upper-casing and case-insensitive comparison.
#include "platform/text.h"

#include <windows.h>

namespace platform {

char upperChar(char c) {
    char one = c;
    CharUpperBuffA(&one, 1);
    return one;
}

std::string upperText(std::string text) {
    if (!text.empty()) CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool equalIgnoringCase(const std::string &a, const std::string &b) {
    // lstrcmpiA ends a text at its first zero byte; a text with one inside (no name has one)
    // is compared whole, letter by letter.
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (upperChar(a[i]) != upperChar(b[i])) return false;
        return true;
    }
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

size_t nextCharacter(const std::string &text, size_t position) {
    if (position >= text.size()) return text.size();
    const char *start = text.c_str();
    const size_t next = static_cast<size_t>(CharNextA(start + position) - start);
    // A zero byte inside the text, or a lead byte at its very end: still one step on.
    return next > position ? (next < text.size() ? next : text.size()) : position + 1;
}

}  // namespace platform
