// Letter case on POSIX: ASCII letters only, whatever the locale, so that matching does not
// change with the user's environment.
#include "platform/text.h"

namespace platform {

char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperText(std::string text) {
    for (char &c : text) c = upperChar(c);
    return text;
}

bool equalIgnoringCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperChar(a[i]) != upperChar(b[i])) return false;
    return true;
}

size_t nextCharacter(const std::string &text, size_t position) {
    return position < text.size() ? position + 1 : text.size();
}

}  // namespace platform
