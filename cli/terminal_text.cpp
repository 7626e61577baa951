// The parts of the terminal helpers that need no system service: escaping texts that come
// from an archive, and wiping secrets. One escape for names, comments and error texts alike:
// the text is walked as UTF-8; a valid sequence of a printable character passes, everything
// else (C0 controls, DEL, C1 controls in either spelling, stray or cut-off bytes) is shown as
// \xHH per byte, so that nothing an archive holds can move the cursor, change colours or
// retitle the terminal.
#include <cstdint>
#include <cstdio>
#include <string>

#include "terminal.h"

namespace cli::terminal {
namespace {

void hex(std::string &out, unsigned char c) {
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02x", unsigned(c));
    out += code;
}

}  // namespace

size_t utf8SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t need = 0;
    uint32_t value = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) need = 1, value = c & 0x1Fu, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) need = 2, value = c & 0x0Fu, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) need = 3, value = c & 0x07u, least = 0x10000;
    else return 0;
    if (i + need >= text.size()) return 0;
    for (size_t k = 1; k <= need; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return need + 1;
}

std::string escape(std::string_view text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (keepLines && (c == '\n' || c == '\t')) {
                out.push_back(char(c));
            } else if (keepLines && c == '\r') {
                out.push_back('\n');
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else if (c < 0x20 || c == 0x7F) {
                hex(out, c);
            } else {
                out.push_back(char(c));
            }
            ++i;
            continue;
        }
        const size_t length = utf8SequenceLength(text, i);
        const bool c1 = length == 2 && c == 0xC2 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (length == 0) {
            hex(out, c);
            ++i;
        } else if (c1) {
            hex(out, c);
            hex(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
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
