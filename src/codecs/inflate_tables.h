// Inflate's code tables, shared by the member decoder (inflate.cpp) and the chunk decoder of
// the parallel inflate (inflate_chunks.cpp): the packed table entries, the symbols' bases and
// extra bits for inflate and Deflate64, the table builder and the fixed codes' tables, which
// the compiler makes. Everything here is constexpr, so each file that includes it has its own
// copy at no cost.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codecs/decode_tables.h"
#include "codecs/decoder_state.h"

namespace codecs::deflate_codes {

// ---- Packed table entries ----------------------------------------------------------------
// bits 0-7 the bits this entry consumes in all: its code and, for a length or a distance, the
// extra bits after it (a sub-table link: the root's index bits); bits 8-11 the code's own
// bits (a link: the sub-table's index bits); bits 13-15 flags; bits 16-31 the value (a
// literal, a base, or a sub-table's offset). One shift then drops a code with its extra bits,
// and the extra bits' value is read from the bits as they were before it.
constexpr uint32_t kExceptional = 1u << 15;  // a link, the end of block or no code at all
constexpr uint32_t kSubTableFlag = 1u << 14;
constexpr uint32_t kEndFlag = 1u << 13;
// Literal/length entries of literals also carry the top bit, for a one-test fast path.
constexpr uint32_t kLiteralFlag = 0x80000000u;

constexpr uint32_t entryBits(uint32_t e) { return e & 0xFF; }
constexpr uint32_t entryCodeBits(uint32_t e) { return (e >> 8) & 0xF; }
constexpr uint32_t entryExtraBits(uint32_t e) { return entryBits(e) - entryCodeBits(e); }
constexpr uint32_t entryValue(uint32_t e) { return e >> 16; }
constexpr uint32_t kInvalidEntry = kExceptional;
constexpr uint32_t kEndOfBlockEntry = kExceptional | kEndFlag;

// What a symbol's entry holds before its code is known: the value and flags, and the number
// of extra bits in the low byte, to which the code's length is added.
constexpr uint32_t symbolTemplate(uint32_t value, uint32_t extraBits) {
    return (value << 16) | extraBits;
}
constexpr uint32_t withCode(uint32_t symbolTemplateEntry, uint32_t codeBits) {
    if (symbolTemplateEntry == kInvalidEntry) return kInvalidEntry;  // no length has this code
    return symbolTemplateEntry + codeBits + (codeBits << 8);
}
constexpr uint32_t makeLink(uint32_t offset, uint32_t subBits, uint32_t rootBits) {
    return (offset << 16) | kExceptional | kSubTableFlag | (subBits << 8) | rootBits;
}

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385,
                                        24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6, 6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

struct SymbolTemplates {
    uint32_t literalLength[288];
    uint32_t distance[32];
    uint32_t codeLength[19];
    uint32_t distanceCodes;  // distance codes the format defines: 30, or 32 for Deflate64
};

constexpr SymbolTemplates makeTemplates(bool deflate64) {
    SymbolTemplates t{};
    for (uint32_t s = 0; s < 256; ++s) t.literalLength[s] = symbolTemplate(s, 0) | kLiteralFlag;
    t.literalLength[256] = kEndOfBlockEntry;
    for (uint32_t s = 257; s < 286; ++s)
        t.literalLength[s] = symbolTemplate(kLengthBase[s - 257], kLengthExtra[s - 257]);
    if (deflate64) t.literalLength[285] = symbolTemplate(3, 16);
    t.literalLength[286] = t.literalLength[287] = kInvalidEntry;  // no length has these codes
    t.distanceCodes = deflate64 ? 32 : 30;
    for (uint32_t s = 0; s < 32; ++s)
        t.distance[s] = s < t.distanceCodes ? symbolTemplate(kDistanceBase[s], kDistanceExtra[s])
                                            : kInvalidEntry;
    // The repeat symbols carry their extra bits, for the bulk reader of the code lengths.
    for (uint32_t s = 0; s < 19; ++s)
        t.codeLength[s] = symbolTemplate(s, s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    return t;
}
constexpr SymbolTemplates kDeflateTemplates = makeTemplates(false);
constexpr SymbolTemplates kDeflate64Templates = makeTemplates(true);

constexpr uint32_t kMaxLength = InflateState::kMaxLength;
constexpr uint32_t kLiteralRootBits = InflateState::kLiteralRootBits;
constexpr uint32_t kDistanceRootBits = InflateState::kDistanceRootBits;
constexpr uint32_t kCodeLengthRootBits = 7;
constexpr uint32_t kLiteralTableSize = InflateState::kLiteralTableSize;
constexpr uint32_t kDistanceTableSize = InflateState::kDistanceTableSize;

constexpr auto kReversedBytes = [] {
    struct Table {
        uint8_t value[256];
    } t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = 0;
        for (uint32_t k = 0; k < 8; ++k) r |= ((b >> k) & 1u) << (7 - k);
        t.value[b] = static_cast<uint8_t>(r);
    }
    return t;
}();

// The low `length` bits of `code` (at most 16) in reverse order.
constexpr uint32_t reverseBits(uint32_t code, uint32_t length) {
    const uint32_t r16 = (uint32_t(kReversedBytes.value[code & 0xFF]) << 8) |
                         kReversedBytes.value[(code >> 8) & 0xFF];
    return r16 >> (16 - length);
}

// Builds a table for `count` code lengths (0 to 15). The result follows the table builder's
// rules (decode_tables.h): complete also for no code at all (every lookup then gives an
// invalid entry) or a single 1-bit code; incomplete with the free patterns invalid; or
// over-subscribed. It is never short of memory: the table is the caller's.
//
// The codes go in by length, shortest first, in canonical order. The root is filled by
// doubling: while the codes are no longer than `filled` bits, the first 2^filled slots hold
// every pattern of that many bits; copying them behind themselves makes the table one bit
// wider with every shorter code repeated where it belongs, and each code of the new length
// then takes the one slot of its own pattern. Codes longer than the root go to sub-tables,
// one per root pattern, each as wide as the codes under its pattern need.
constexpr TableBuild buildTable(const uint8_t *lengths, uint32_t count, const uint32_t *templates,
                                uint32_t rootBits, uint32_t *table, uint32_t capacity) {
    // Counted in four quarters of the symbols at once, so that runs of equal lengths do not
    // wait on one counter; the quarters' counts also let the four be sorted at once below.
    const uint32_t quarter = count / 4;  // the last quarter also takes the remainder
    uint32_t perQuarter[4][kMaxLength + 1] = {};
    for (uint32_t k = 0; k < quarter; ++k) {
        ++perQuarter[0][lengths[k]];
        ++perQuarter[1][lengths[quarter + k]];
        ++perQuarter[2][lengths[2 * quarter + k]];
        ++perQuarter[3][lengths[3 * quarter + k]];
    }
    for (uint32_t k = 4 * quarter; k < count; ++k) ++perQuarter[3][lengths[k]];
    uint32_t perLength[kMaxLength + 1] = {};
    for (uint32_t len = 0; len <= kMaxLength; ++len)
        perLength[len] = perQuarter[0][len] + perQuarter[1][len] + perQuarter[2][len] +
                         perQuarter[3][len];
    int32_t left = 1;
    for (uint32_t len = 1; len <= kMaxLength; ++len) {
        left = (left << 1) - static_cast<int32_t>(perLength[len]);
        if (left < 0) return kCodeOversubscribed;
    }
    const uint32_t rootSize = 1u << rootBits;
    if (perLength[0] == count) {
        std::fill(table, table + rootSize, kInvalidEntry);
        return kCodeComplete;
    }
    uint32_t longest = kMaxLength;
    while (perLength[longest] == 0) --longest;
    uint32_t shortest = 1;
    while (perLength[shortest] == 0) ++shortest;
    const TableBuild result = (left > 0 && longest != 1) ? kCodeIncomplete : kCodeComplete;

    // The symbols by length, then by symbol: the canonical order of their codes. The
    // symbols without a code go behind them all, so that no test sorts them out; each
    // quarter starts where the quarters before it end within each length.
    uint32_t next[4][kMaxLength + 1] = {};
    for (uint32_t len = 1; len < kMaxLength; ++len)
        next[0][len + 1] = next[0][len] + perLength[len];
    next[0][0] = next[0][kMaxLength] + perLength[kMaxLength];
    for (uint32_t q = 1; q < 4; ++q)
        for (uint32_t len = 0; len <= kMaxLength; ++len)
            next[q][len] = next[q - 1][len] + perQuarter[q - 1][len];
    uint16_t sorted[288] = {};
    for (uint32_t k = 0; k < quarter; ++k) {
        sorted[next[0][lengths[k]]++] = static_cast<uint16_t>(k);
        sorted[next[1][lengths[quarter + k]]++] = static_cast<uint16_t>(quarter + k);
        sorted[next[2][lengths[2 * quarter + k]]++] = static_cast<uint16_t>(2 * quarter + k);
        sorted[next[3][lengths[3 * quarter + k]]++] = static_cast<uint16_t>(3 * quarter + k);
    }
    for (uint32_t k = 4 * quarter; k < count; ++k)
        sorted[next[3][lengths[k]]++] = static_cast<uint16_t>(k);

    uint32_t filled = std::min(shortest, rootBits);
    std::fill(table, table + (1u << filled), kInvalidEntry);
    uint32_t code = 0;  // the next code, most significant bit first
    uint32_t at = 0;    // its symbol's place in `sorted`
    uint32_t len = shortest;
    for (; len <= rootBits && len <= longest; ++len) {
        for (; filled < len; ++filled) std::copy_n(table, 1u << filled, table + (1u << filled));
        for (uint32_t k = perLength[len]; k != 0; --k, ++code)
            table[reverseBits(code, len)] = withCode(templates[sorted[at++]], len);
        code <<= 1;
    }
    for (; filled < rootBits; ++filled) std::copy_n(table, 1u << filled, table + (1u << filled));

    uint32_t unplaced[kMaxLength + 1] = {};
    for (uint32_t l = 0; l <= kMaxLength; ++l) unplaced[l] = perLength[l];
    uint32_t offset = rootSize;
    uint32_t prefix = rootSize;  // the root pattern of the open sub-table (none yet)
    uint32_t subBits = 0, base = 0;
    for (; len <= longest; ++len) {
        for (uint32_t k = perLength[len]; k != 0; --k, ++code) {
            const uint32_t reversed = reverseBits(code, len);
            if ((reversed & (rootSize - 1)) != prefix) {
                // A new root pattern: its sub-table is as wide as it takes for the codes
                // still to come to fill its patterns (or as the longest code, when they
                // cannot).
                prefix = reversed & (rootSize - 1);
                subBits = len - rootBits;
                int32_t slots = int32_t(1) << subBits;
                while (subBits + rootBits < longest) {
                    slots -= static_cast<int32_t>(unplaced[subBits + rootBits]);
                    if (slots <= 0) break;
                    ++subBits;
                    slots <<= 1;
                }
                // Cannot happen within the bounds.
                if (offset + (1u << subBits) > capacity) return kCodeOversubscribed;
                base = offset;
                offset += 1u << subBits;
                std::fill(table + base, table + offset, kInvalidEntry);
                table[prefix] = makeLink(base, subBits, rootBits);
            }
            const uint32_t entry = withCode(templates[sorted[at++]], len - rootBits);
            for (uint32_t slot = reversed >> rootBits; slot < (1u << subBits);
                 slot += 1u << (len - rootBits))
                table[base + slot] = entry;
            --unplaced[len];
        }
        code <<= 1;
    }
    return result;
}

// The fixed codes' tables, one pair per variant, made by the compiler.
struct FixedTables {
    uint32_t literal[1u << 9];
    uint32_t distance[1u << 5];
};

constexpr FixedTables makeFixedTables(const SymbolTemplates &templates) {
    FixedTables t{};
    uint8_t lengths[288] = {};
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    buildTable(lengths, 288, templates.literalLength, 9, t.literal, 1u << 9);
    // Inflate's fixed distance code uses 30 of its 32 patterns; the other two are invalid.
    // Deflate64 uses all 32.
    std::fill(lengths, lengths + 32, 5);
    buildTable(lengths, templates.distanceCodes, templates.distance, 5, t.distance, 1u << 5);
    return t;
}
constexpr FixedTables kDeflateFixed = makeFixedTables(kDeflateTemplates);
constexpr FixedTables kDeflate64Fixed = makeFixedTables(kDeflate64Templates);

}  // namespace codecs::deflate_codes
