// Text conversions: every byte of code page 437 against Python's cp437 codec, and the UTF-8
// check on well-formed and malformed sequences of each kind.
#include "zip_reader_fixture.h"

#include "archive/cp437.h"

namespace reader_test {
namespace {

// Checks the conversion from code page 437 to UTF-8 and the UTF-8 validator. The conversion is
// compared byte by byte with facts that a Python script prints as hex, and its joined result is
// then passed to the validator. The validator also has a table of its own, with sequences at the
// edges of what is well formed.
class Cp437 : public ReaderTest {};

TEST_F(Cp437, EveryByteIsTheCharacterPythonsCodecGives) {
    ASSERT_TRUE(python("for b in range(256):\n"
                       "    fact(b, bytes([b]).decode('cp437').encode('utf-8').hex())\n"));
    const auto expected = facts();
    std::string all;
    for (int b = 0; b < 256; ++b) {
        // The length is given explicitly, so byte 0 is converted like the others and does not end
        // the string.
        const std::string one = archive::cp437ToUtf8(std::string(1, char(b)));
        std::string hex;
        // The unsigned type matters: a negative char from the upper half would give a negative
        // index into digits.
        for (unsigned char c : one) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        EXPECT_EQ(hex, expected.at(std::to_string(b))) << "byte " << b;
        all += char(b);
    }
    const std::string converted = archive::cp437ToUtf8(all);
    EXPECT_TRUE(archive::isValidUtf8(converted));
    // The ASCII half maps to itself, one byte each, so its 128 bytes stand at the same offsets in
    // both strings.
    EXPECT_EQ(converted.substr(0, 128), all.substr(0, 128));
}

TEST(Utf8Check, TellsWellFormedFromMalformed) {
    struct Case {
        const char *what;
        std::string bytes;
        bool valid;
    };
    // The string with a zero byte needs its length of 3, or it would end after the a. The literal
    // for C3 and A is split because A is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii with a zero byte", std::string("a\0b", 3), true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"the last code point", "\xF4\x8F\xBF\xBF", true},
        {"just below the surrogates", "\xED\x9F\xBF", true},
        {"a stray continuation byte", "a\x80", false},
        {"a lead byte at the end", "a\xC3", false},
        {"a three-byte form cut short", "\xE2\x82", false},
        {"a lead byte followed by ascii", "\xC3" "A", false},
        {"overlong two bytes (C0)", "\xC0\xAF", false},
        {"overlong two bytes (C1)", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"FF", "\xFF", false},
    };
    for (const Case &c : cases) EXPECT_EQ(archive::isValidUtf8(c.bytes), c.valid) << c.what;
}

}  // namespace
}  // namespace reader_test
