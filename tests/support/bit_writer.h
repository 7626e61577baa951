// Crafting the bit streams of the decoders' tests: values packed least significant bit
// first, as the decoders read them, and the canonical codes of a set of code lengths.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

struct LsbBitWriter {
    std::vector<uint8_t> bytes;  // whole bytes written so far
    uint64_t bitBuffer = 0;
    int bitCount = 0;

    // The low `count` bits of `value` (at most 32), first bit first.
    void bits(uint32_t value, int count) {
        bitBuffer |= uint64_t(value) << bitCount;
        bitCount += count;
        while (bitCount >= 8) {
            bytes.push_back(uint8_t(bitBuffer));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    }
    // The stream, its last partial byte padded with zero bits.
    std::vector<uint8_t> finish() const {
        std::vector<uint8_t> out = bytes;
        if (bitCount > 0) out.push_back(uint8_t(bitBuffer));
        return out;
    }
};

// Canonical prefix codes (RFC 1951): shorter codes first, smaller symbols first within a
// length; a length of 0 gets no code.
inline std::vector<uint32_t> canonicalCodes(const std::vector<uint32_t> &lengths) {
    uint32_t count[18] = {}, next[18] = {};
    for (uint32_t l : lengths) ++count[l];
    count[0] = 0;
    uint32_t code = 0;
    for (int b = 1; b <= 16; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

}  // namespace test_support
