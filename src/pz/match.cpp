// pz_match: shell-style matching of a stored name. Pattern and name are decoded into
// characters first (a whole UTF-8 sequence is one character; a byte that starts no valid
// sequence is a character of its own that only an equal byte matches), then matched with the
// usual single-backtrack walk over '*'. When '*' and '?' may not cross '/', a '/' in the name
// can only be matched by a '/' in the pattern, so a failure past a '/' is final and the walk
// stays linear. A pattern that ends in '/' names a directory and also matches every name below
// it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "pz.h"

namespace pzapi {
namespace {

// A character of the pattern or the name. Bytes that are no valid UTF-8 are kept apart from
// every code point, so that they only ever match themselves.
constexpr uint32_t kRawByte = 0x110000;

struct Char {
    uint32_t value;
    bool literal;  // in a pattern: escaped with '\' (never a wildcard)
};

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one character at `text[i]`, advancing `i` past it.
uint32_t decode(const unsigned char *text, size_t length, size_t &i) {
    const unsigned char c = text[i];
    size_t need = 0;
    uint32_t value = 0, least = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        need = 1, value = c & 0x1Fu, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, value = c & 0x0Fu, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, value = c & 0x07u, least = 0x10000;
    } else {
        ++i;
        return kRawByte + c;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= length || !continuation(text[i + k])) {
            ++i;
            return kRawByte + c;
        }
        value = (value << 6) | (text[i + k] & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return kRawByte + c;
    }
    i += need + 1;
    return value;
}

std::vector<Char> decodeName(const char *text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const size_t length = std::strlen(text);
    std::vector<Char> out;
    out.reserve(length);
    for (size_t i = 0; i < length;) out.push_back({decode(bytes, length, i), false});
    return out;
}

// The pattern with its escapes resolved: an escaped character is marked literal.
std::vector<Char> decodePattern(const char *text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const size_t length = std::strlen(text);
    std::vector<Char> out;
    out.reserve(length);
    for (size_t i = 0; i < length;) {
        if (bytes[i] == '\\' && i + 1 < length) {
            ++i;
            out.push_back({decode(bytes, length, i), true});
        } else {
            out.push_back({decode(bytes, length, i), false});
        }
    }
    return out;
}

uint32_t fold(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool same(uint32_t a, uint32_t b, bool caseless) {
    return a == b || (caseless && fold(a) == fold(b));
}

bool inRange(uint32_t c, uint32_t low, uint32_t high, bool caseless) {
    if (c >= low && c <= high) return true;
    if (!caseless) return false;
    // Either spelling of an ASCII letter may fall in the range.
    const uint32_t lower = fold(c);
    const uint32_t upper = (lower >= 'a' && lower <= 'z') ? lower - 'a' + 'A' : lower;
    return (lower >= low && lower <= high) || (upper >= low && upper <= high);
}

// Matches the set that opens at pattern[at] ('[') against `c`. Returns false for a set that
// does not close (the '[' is then an ordinary character); otherwise sets `matched` and
// `next` (the index after the closing ']').
bool matchSet(const std::vector<Char> &pattern, size_t at, uint32_t c, bool caseless,
              bool &matched, size_t &next) {
    size_t i = at + 1;
    bool negate = false;
    if (i < pattern.size() && !pattern[i].literal &&
        (pattern[i].value == '!' || pattern[i].value == '^')) {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    for (; i < pattern.size(); first = false) {
        const Char member = pattern[i];
        if (!member.literal && member.value == ']' && !first) {
            matched = found != negate;
            next = i + 1;
            return true;
        }
        if (i + 2 < pattern.size() && !pattern[i + 1].literal && pattern[i + 1].value == '-' &&
            !(!pattern[i + 2].literal && pattern[i + 2].value == ']')) {
            if (inRange(c, member.value, pattern[i + 2].value, caseless)) found = true;
            i += 3;
        } else {
            if (same(c, member.value, caseless)) found = true;
            ++i;
        }
    }
    return false;
}

bool matchChars(const std::vector<Char> &pattern, const std::vector<Char> &name, size_t nameLength,
                bool caseless, bool slashBound) {
    size_t p = 0, n = 0;
    size_t starP = SIZE_MAX, starN = 0;
    while (n < nameLength) {
        const uint32_t c = name[n].value;
        if (p < pattern.size()) {
            const Char pc = pattern[p];
            if (!pc.literal && pc.value == '*') {
                // Consecutive stars are one star.
                while (p < pattern.size() && !pattern[p].literal && pattern[p].value == '*') ++p;
                starP = p;
                starN = n;
                continue;
            }
            if (!pc.literal && pc.value == '?' && !(slashBound && c == '/')) {
                ++p, ++n;
                continue;
            }
            if (!pc.literal && pc.value == '[') {
                bool matched = false;
                size_t next = 0;
                if (matchSet(pattern, p, c, caseless, matched, next)) {
                    if (matched && !(slashBound && c == '/')) {
                        p = next, ++n;
                        continue;
                    }
                } else if (same(c, '[', false)) {
                    ++p, ++n;
                    continue;
                }
            } else if (!(!pc.literal && pc.value == '?') && same(c, pc.value, caseless)) {
                ++p, ++n;
                continue;
            }
        }
        // A mismatch: let the last star take one more character, if it may.
        if (starP == SIZE_MAX) return false;
        if (slashBound && name[starN].value == '/') return false;
        ++starN;
        n = starN;
        p = starP;
    }
    while (p < pattern.size() && !pattern[p].literal && pattern[p].value == '*') ++p;
    return p == pattern.size();
}

}  // namespace
}  // namespace pzapi

extern "C" int pz_match(const char *pattern, const char *name, uint32_t flags) {
    if (pattern == nullptr || name == nullptr) return 0;
    const bool caseless = (flags & PZ_MATCH_CASELESS) != 0;
    const std::vector<pzapi::Char> p = pzapi::decodePattern(pattern);
    const std::vector<pzapi::Char> n = pzapi::decodeName(name);
    bool patternHasSlash = false;
    for (const pzapi::Char &c : p)
        if (c.value == '/') patternHasSlash = true;
    const bool slashBound = patternHasSlash && (flags & PZ_MATCH_WILD_SLASH) == 0;
    if (pzapi::matchChars(p, n, n.size(), caseless, slashBound)) return 1;
    // A directory pattern (ending in '/') also selects what lies below that directory: the
    // name matches when one of its leading directory parts does.
    if (p.empty() || p.back().value != '/') return 0;
    for (size_t end = 1; end < n.size(); ++end)
        if (n[end - 1].value == '/' && pzapi::matchChars(p, n, end, caseless, slashBound)) return 1;
    return 0;
}
