// Letter case on POSIX: ASCII letters only, whatever the locale, so that matching does not
// change with the user's environment.
#include "platform/text.h"

namespace platform {

char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace platform
