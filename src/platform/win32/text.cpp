// Letter case on Windows: the system code page's upper-casing.
#include "platform/text.h"

#include <windows.h>

namespace platform {

char upperChar(char c) {
    char one = c;
    CharUpperBuffA(&one, 1);
    return one;
}

}  // namespace platform
