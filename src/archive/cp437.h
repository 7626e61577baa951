// Text conversions for names and comments: a check that bytes are well-formed UTF-8, and the
// IBM PC code page 437 (the character set of MS-DOS and of Windows' OEM code page in the
// West) to UTF-8 through its full 256-character table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no UTF-16 surrogates,
// nothing past U+10FFFF.
bool isValidUtf8(std::string_view bytes);
// Each byte as the code page 437 character it stands for (bytes below 0x80 are ASCII);
// the result is always valid UTF-8.
std::string cp437ToUtf8(std::string_view bytes);
// The Unicode code point of one code page 437 byte.
uint16_t cp437CodePoint(uint8_t byte);

}  // namespace archive
