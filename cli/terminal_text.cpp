// The parts of the terminal helpers that need no system service: escaping texts that come
// from an archive, and wiping secrets.
#include <cstdio>
#include <string>

#include "terminal.h"

namespace cli::terminal {

namespace {
// POSIX terminals speak UTF-8, where C1 control characters are two bytes; the Windows console
// shows the system code page, where those bytes are printable characters.
#if defined(_WIN32)
constexpr bool kUtf8Terminal = false;
#else
constexpr bool kUtf8Terminal = true;
#endif
}  // namespace

std::string escape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (kUtf8Terminal && c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // A C1 control character in UTF-8 (0x9B is a control sequence introducer).
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\xc2\\x%02x", static_cast<unsigned>(next));
            out += escaped;
            ++i;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void wipe(std::string &secret) {
    volatile char *p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
    secret.clear();
}

}  // namespace cli::terminal
