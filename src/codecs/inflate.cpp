// Inflate (compression method 8): decodes a Deflate stream of stored, fixed and dynamic
// blocks and hands the output on through the pipeline's window flush in 32768-byte pieces.
//
// How it goes fast while behaving exactly like a byte-at-a-time decoder:
// - input comes in bulk from the pipeline's current block (availableInput / consumeInput),
//   never past the member's last byte; a 64-bit bit buffer is refilled eight bytes at a time
//   while enough member bytes are at hand, and one byte at a time near their end;
// - codes are resolved by packed one- or two-level tables built per block (fixed tables once);
// - output is written to a linear buffer that keeps the last 32768 bytes as history, so that
//   matches copy with wide moves; each full 32768 bytes are placed in decodeWindow and handed
//   on, exactly when a circular 32768-byte window would fill;
// - the cancel flag, which only the hand-on can set, is tested after every hand-on, at the
//   start of each block's codes and between blocks.
// A distance that reaches before the member's first byte is bad data, so nothing of an
// earlier member can leak into this one. A stream cut short ends with bad data as soon as a
// code would need a bit past the member's last byte.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "api/status.h"
#include "codecs/decoders.h"
#include "codecs/work_area.h"
#include "extract/pipeline.h"

namespace codecs {

namespace {

constexpr uint32_t kWindowSize = static_cast<uint32_t>(kDecodeWindowSize);
constexpr size_t kOutputSlack = 1024;  // a match and the wide copy's overrun past a piece

// Results of a block decoder, as inflateData returns them.
constexpr int32_t kDone = 0;
constexpr int32_t kBadData = 1;
constexpr int32_t kBadDataOther = 2;

// ---- Packed table entries ----------------------------------------------------------------
// bits 0-7 the bits this lookup consumes, 8-11 extra bits (or a sub-table's index bits),
// 12-15 the kind, 16-31 the value (literal, base, or a sub-table's offset).
constexpr uint32_t kLiteral = 0;
constexpr uint32_t kLengthOrDistance = 1;
constexpr uint32_t kEndOfBlock = 2;
constexpr uint32_t kSubTable = 3;
constexpr uint32_t kInvalid = 4;
// Literal/length entries of literals also carry the top bit, for a one-test fast path.
constexpr uint32_t kLiteralFlag = 0x80000000u;

constexpr uint32_t makeEntry(uint32_t kind, uint32_t extra, uint32_t value, uint32_t bits) {
    return (value << 16) | (kind << 12) | (extra << 8) | bits;
}
inline uint32_t entryBits(uint32_t e) { return e & 0xFF; }
inline uint32_t entryExtra(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t entryKind(uint32_t e) { return (e >> 12) & 0xF; }
inline uint32_t entryValue(uint32_t e) { return e >> 16; }
constexpr uint32_t kInvalidEntry = makeEntry(kInvalid, 0, 0, 0);

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385,
                                        24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

struct SymbolTemplates {
    uint32_t literalLength[288];
    uint32_t distance[32];
    uint32_t codeLength[19];
};

constexpr SymbolTemplates makeTemplates() {
    SymbolTemplates t{};
    for (uint32_t s = 0; s < 256; ++s)
        t.literalLength[s] = makeEntry(kLiteral, 0, s, 0) | kLiteralFlag;
    t.literalLength[256] = makeEntry(kEndOfBlock, 0, 256, 0);
    for (uint32_t s = 257; s < 286; ++s)
        t.literalLength[s] =
            makeEntry(kLengthOrDistance, kLengthExtra[s - 257], kLengthBase[s - 257], 0);
    t.literalLength[286] = t.literalLength[287] = kInvalidEntry;  // no length has these codes
    for (uint32_t s = 0; s < 30; ++s)
        t.distance[s] = makeEntry(kLengthOrDistance, kDistanceExtra[s], kDistanceBase[s], 0);
    t.distance[30] = t.distance[31] = kInvalidEntry;
    for (uint32_t s = 0; s < 19; ++s) t.codeLength[s] = makeEntry(kLiteral, 0, s, 0);
    return t;
}
constexpr SymbolTemplates kTemplates = makeTemplates();

constexpr uint32_t kMaxLength = 15;
constexpr uint32_t kLiteralRootBits = 10;
constexpr uint32_t kDistanceRootBits = 8;
constexpr uint32_t kCodeLengthRootBits = 7;
// Room for every sub-table a code of up to 288 (or 32) symbols can ask for.
constexpr uint32_t kLiteralTableSize = (1u << kLiteralRootBits) + 288 * (1u << (kMaxLength - kLiteralRootBits));
constexpr uint32_t kDistanceTableSize = (1u << kDistanceRootBits) + 32 * (1u << (kMaxLength - kDistanceRootBits));

uint32_t reverseBits(uint32_t code, uint32_t length) {
    uint32_t r = 0;
    for (uint32_t k = 0; k < length; ++k) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Builds a table for `count` code lengths (0 to 15). The result follows the table builder's
// rules: 0 complete, no code at all (every lookup then gives an invalid entry), or a single
// 1-bit code; 1 incomplete (free patterns invalid); 2 over-subscribed.
int32_t buildTable(const uint8_t *lengths, uint32_t count, const uint32_t *templates,
                   uint32_t rootBits, uint32_t *table, uint32_t capacity) {
    uint32_t perLength[kMaxLength + 1] = {};
    for (uint32_t s = 0; s < count; ++s) ++perLength[lengths[s]];
    int32_t left = 1;
    for (uint32_t len = 1; len <= kMaxLength; ++len) {
        left = (left << 1) - static_cast<int32_t>(perLength[len]);
        if (left < 0) return 2;
    }
    const uint32_t rootSize = 1u << rootBits;
    std::fill(table, table + rootSize, kInvalidEntry);
    if (perLength[0] == count) return 0;
    uint32_t longest = kMaxLength;
    while (perLength[longest] == 0) --longest;
    const int32_t result = (left > 0 && longest != 1) ? 1 : 0;

    uint32_t nextCode[kMaxLength + 2] = {};
    uint32_t code = 0;
    for (uint32_t len = 1; len <= kMaxLength; ++len) {
        code = (code + (len > 1 ? perLength[len - 1] : 0)) << 1;
        nextCode[len] = code;
    }
    uint16_t reversed[288];
    for (uint32_t s = 0; s < count; ++s)
        if (lengths[s] != 0) reversed[s] = static_cast<uint16_t>(reverseBits(nextCode[lengths[s]]++, lengths[s]));

    if (longest > rootBits) {
        // Each root pattern that begins longer codes gets a sub-table as wide as the longest
        // of them needs.
        uint8_t widest[1u << kLiteralRootBits] = {};
        for (uint32_t s = 0; s < count; ++s) {
            uint32_t len = lengths[s];
            if (len <= rootBits) continue;
            uint32_t prefix = reversed[s] & (rootSize - 1);
            widest[prefix] = std::max<uint8_t>(widest[prefix], static_cast<uint8_t>(len));
        }
        uint32_t offset = rootSize;
        for (uint32_t p = 0; p < rootSize; ++p) {
            if (widest[p] == 0) continue;
            uint32_t subBits = widest[p] - rootBits;
            if (offset + (1u << subBits) > capacity) return 2;  // cannot happen within the bounds
            table[p] = makeEntry(kSubTable, subBits, offset, rootBits);
            std::fill(table + offset, table + offset + (1u << subBits), kInvalidEntry);
            offset += 1u << subBits;
        }
    }
    for (uint32_t s = 0; s < count; ++s) {
        uint32_t len = lengths[s];
        if (len == 0) continue;
        uint32_t r = reversed[s];
        uint32_t t = templates[s];
        if (len <= rootBits) {
            for (uint32_t at = r; at < rootSize; at += 1u << len) table[at] = t | len;
        } else {
            uint32_t link = table[r & (rootSize - 1)];
            uint32_t base = entryValue(link), size = 1u << entryExtra(link);
            for (uint32_t at = r >> rootBits; at < size; at += 1u << (len - rootBits))
                table[base + at] = t | (len - rootBits);
        }
    }
    return result;
}

// ---- Decoder state -------------------------------------------------------------------------

// The output: the last 32768 bytes of history, then the piece being filled.
alignas(64) uint8_t outputArea[2 * kWindowSize + kOutputSlack];
uint8_t *const pieceStart = outputArea + kWindowSize;
uint8_t *const pieceEnd = outputArea + 2 * kWindowSize;

alignas(64) uint32_t literalTable[kLiteralTableSize];
alignas(64) uint32_t distanceTable[kDistanceTableSize];
uint32_t fixedLiteralTable[1u << 9];
uint32_t fixedDistanceTable[1u << 5];
bool fixedTablesBuilt = false;

struct Inflater {
    const uint8_t *in = nullptr;         // next member byte of the current span
    const uint8_t *inEnd = nullptr;
    const uint8_t *spanBegin = nullptr;  // where consumption is counted from
    bool inputDone = false;              // the byte reader has no more bytes
    uint64_t bitBuf = 0;                 // next bit is the lowest; nothing above bitCount
    uint32_t bitCount = 0;
    uint32_t padBits = 0;                // zero bits standing in for bytes past the member
    uint8_t *out = nullptr;              // next output position in outputArea
    uint8_t *lowest = nullptr;           // the member's first byte, or the history's start
};
Inflater st;

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
// Through a register, so that overlapping moves (a distance below 8) are well defined.
inline void copy8(uint8_t *to, const uint8_t *from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}

bool nextSpan() {
    if (st.inputDone) return false;
    extract::consumeInput(static_cast<size_t>(st.in - st.spanBegin));
    extract::InputSpan span = extract::availableInput();
    if (span.size == 0) {
        st.inputDone = true;
        st.spanBegin = st.in = st.inEnd = nullptr;
        return false;
    }
    st.spanBegin = st.in = span.data;
    st.inEnd = span.data + span.size;
    return true;
}

// Makes at least n bits available (n at most 32), one byte at a time; past the member's
// end zero bits stand in, counted in padBits.
inline void need(uint32_t n) {
    while (st.bitCount < n) {
        if (st.in == st.inEnd && !nextSpan()) {
            extract::consumeMissingInput(1);
            st.padBits += 8;
            st.bitCount += 8;
            continue;
        }
        st.bitBuf |= uint64_t(*st.in++) << st.bitCount;
        st.bitCount += 8;
    }
}

// Drops n bits; false when that would use a bit past the member's end.
inline bool drop(uint32_t n) {
    if (n + st.padBits > st.bitCount) return false;
    st.bitBuf >>= n;
    st.bitCount -= n;
    return true;
}

inline uint32_t peek(uint32_t n) { return static_cast<uint32_t>(st.bitBuf & ((uint64_t(1) << n) - 1)); }

// Hands on the full piece and keeps its bytes as history.
void handOnPiece() {
    std::memcpy(decodeWindow, pieceStart, kWindowSize);
    extract::flushWindow(kWindowSize);
    size_t keep = static_cast<size_t>(st.out - pieceStart);
    std::memmove(outputArea, pieceStart, keep);
    st.out -= kWindowSize;
    st.lowest = (st.lowest - outputArea >= static_cast<ptrdiff_t>(kWindowSize)) ? st.lowest - kWindowSize
                                                                                : outputArea;
}

// After output was added: hands on a full piece; true when decoding is to stop (cancel).
inline bool afterOutput() {
    if (st.out < pieceEnd) return false;
    handOnPiece();
    return api::status.cancelFlag;
}

// ---- Codes, the careful way (near the member's end and for block headers) ----------------

// Decodes one code; false on an invalid code or a code that runs past the member's end.
bool decodeCareful(const uint32_t *table, uint32_t rootBits, uint32_t &entry) {
    need(rootBits);
    uint32_t e = table[peek(rootBits)];
    if (entryKind(e) == kSubTable) {
        if (!drop(rootBits)) return false;
        need(entryExtra(e));
        e = table[entryValue(e) + peek(entryExtra(e))];
    }
    if (entryKind(e) == kInvalid || !drop(entryBits(e))) return false;
    entry = e;
    return true;
}

bool readBits(uint32_t n, uint32_t &value) {
    need(n);
    value = peek(n);
    return drop(n);
}

enum class Step { Continue, EndOfBlock, Bad, Stop };

// One literal/length code and its match, one byte at a time.
Step symbolCareful(const uint32_t *lit, uint32_t litBits, const uint32_t *dist, uint32_t distBits) {
    uint32_t e = 0;
    if (!decodeCareful(lit, litBits, e)) return Step::Bad;
    if (entryKind(e) == kLiteral) {
        *st.out++ = static_cast<uint8_t>(entryValue(e));
        return afterOutput() ? Step::Stop : Step::Continue;
    }
    if (entryKind(e) == kEndOfBlock) return Step::EndOfBlock;
    uint32_t extra = 0;
    if (!readBits(entryExtra(e), extra)) return Step::Bad;
    uint32_t length = entryValue(e) + extra;
    if (!decodeCareful(dist, distBits, e)) return Step::Bad;
    if (!readBits(entryExtra(e), extra)) return Step::Bad;
    uint32_t distance = entryValue(e) + extra;
    if (distance > static_cast<uint32_t>(st.out - st.lowest)) return Step::Bad;
    const uint8_t *from = st.out - distance;
    for (uint32_t k = 0; k < length; ++k) st.out[k] = from[k];
    st.out += length;
    return afterOutput() ? Step::Stop : Step::Continue;
}

// ---- Codes, the fast way ------------------------------------------------------------------

constexpr ptrdiff_t kFastInputMargin = 16;

// Decodes codes while at least kFastInputMargin member bytes are at hand and the piece has
// room; the bit buffer then always holds real bits only. Each turn of the loop starts with
// the next literal/length entry already looked up, so that its load overlaps a match copy.
Step symbolsFast(const uint32_t *lit, uint32_t litBits, const uint32_t *dist, uint32_t distBits) {
    const uint8_t *in = st.in;
    const uint8_t *const inLimit = st.inEnd - kFastInputMargin;
    uint64_t bitBuf = st.bitBuf;
    uint32_t bitCount = st.bitCount;
    uint8_t *out = st.out;
    uint8_t *const lowest = st.lowest;
    const uint64_t litMask = (uint64_t(1) << litBits) - 1;
    const uint64_t distMask = (uint64_t(1) << distBits) - 1;
    Step step = Step::Continue;
    // Up to three literals go out per turn; the piece must end exactly after one of them.
    uint8_t *const outLimit = pieceEnd - 2;

    // Refills to 56 bits or more, at most 7 bytes. Bits above bitCount may hold the next
    // bytes already; the load puts the same bytes there again.
#define PUNZIP_REFILL()                                                                      \
    do {                                                                                     \
        bitBuf |= load64(in) << bitCount;                                                    \
        in += (63 - bitCount) >> 3;                                                          \
        bitCount |= 56;                                                                      \
    } while (0)
#define PUNZIP_CONSUME(n)                                                                    \
    do {                                                                                     \
        uint32_t consumed_ = (n);                                                            \
        bitBuf >>= consumed_;                                                                \
        bitCount -= consumed_;                                                               \
    } while (0)

    if (in > inLimit || out >= outLimit) return step;
    PUNZIP_REFILL();
    uint32_t e = lit[bitBuf & litMask];
    // Each turn refills at most twice (14 bytes), within the margin of 16.
    while (in <= inLimit && out < outLimit) {
        if (e & kLiteralFlag) {
            PUNZIP_CONSUME(entryBits(e));
            *out++ = static_cast<uint8_t>(e >> 16);
            e = lit[bitBuf & litMask];  // 41 bits or more left
            if (e & kLiteralFlag) {
                PUNZIP_CONSUME(entryBits(e));
                *out++ = static_cast<uint8_t>(e >> 16);
                e = lit[bitBuf & litMask];  // 26 bits or more left
                if (e & kLiteralFlag) {
                    PUNZIP_CONSUME(entryBits(e));
                    *out++ = static_cast<uint8_t>(e >> 16);
                    PUNZIP_REFILL();
                    e = lit[bitBuf & litMask];
                    continue;
                }
            }
            // A length and its distance need up to 48 bits.
            PUNZIP_REFILL();
        }
        if (entryKind(e) == kSubTable) {
            PUNZIP_CONSUME(entryBits(e));
            e = lit[entryValue(e) + (bitBuf & ((uint64_t(1) << entryExtra(e)) - 1))];
            if (e & kLiteralFlag) {
                PUNZIP_CONSUME(entryBits(e));
                *out++ = static_cast<uint8_t>(e >> 16);
                PUNZIP_REFILL();
                e = lit[bitBuf & litMask];
                continue;
            }
        }
        if (entryKind(e) != kLengthOrDistance) {
            if (entryKind(e) == kEndOfBlock) {
                PUNZIP_CONSUME(entryBits(e));
                step = Step::EndOfBlock;
            } else {
                step = Step::Bad;
            }
            break;
        }
        PUNZIP_CONSUME(entryBits(e));
        uint32_t length = entryValue(e) + static_cast<uint32_t>(bitBuf & ((uint64_t(1) << entryExtra(e)) - 1));
        PUNZIP_CONSUME(entryExtra(e));

        e = dist[bitBuf & distMask];
        if (entryKind(e) == kSubTable) {
            PUNZIP_CONSUME(entryBits(e));
            e = dist[entryValue(e) + (bitBuf & ((uint64_t(1) << entryExtra(e)) - 1))];
        }
        if (entryKind(e) != kLengthOrDistance) {
            step = Step::Bad;
            break;
        }
        PUNZIP_CONSUME(entryBits(e));
        uint32_t distance = entryValue(e) + static_cast<uint32_t>(bitBuf & ((uint64_t(1) << entryExtra(e)) - 1));
        PUNZIP_CONSUME(entryExtra(e));
        if (distance > static_cast<uint32_t>(out - lowest)) {
            step = Step::Bad;
            break;
        }
        PUNZIP_REFILL();
        e = lit[bitBuf & litMask];

        // The copy may write up to 31 bytes past its end, into room not yet produced.
        const uint8_t *from = out - distance;
        uint8_t *const end = out + length;
        if (distance >= 32) {
            do {
                copy8(out, from);
                copy8(out + 8, from + 8);
                copy8(out + 16, from + 16);
                copy8(out + 24, from + 24);
                out += 32;
                from += 32;
            } while (out < end);
        } else if (distance >= 16) {
            do {
                copy8(out, from);
                copy8(out + 8, from + 8);
                out += 16;
                from += 16;
            } while (out < end);
        } else if (distance >= 8) {
            do {
                copy8(out, from);
                out += 8;
                from += 8;
            } while (out < end);
        } else if (distance == 1) {
            uint64_t pattern = uint64_t(*from) * 0x0101010101010101ull;
            do {
                std::memcpy(out, &pattern, 8);
                out += 8;
            } while (out < end);
        } else {
            // Each move of eight carries `distance` correct bytes; the rest is rewritten.
            do {
                copy8(out, from);
                out += distance;
                from += distance;
            } while (out < end);
        }
        out = end;
    }
#undef PUNZIP_REFILL
#undef PUNZIP_CONSUME

    st.in = in;
    st.bitCount = bitCount;
    st.bitBuf = bitBuf & ((uint64_t(1) << bitCount) - 1);
    st.out = out;
    return step;
}

// Decodes a block's codes up to its end of block. 0 done (or cancelled), 1 bad data.
int32_t inflateSymbols(const uint32_t *lit, uint32_t litBits, const uint32_t *dist,
                       uint32_t distBits) {
    if (api::status.cancelFlag) return kDone;
    for (;;) {
        Step step;
        if (st.inEnd - st.in >= kFastInputMargin && st.out < pieceEnd - 2) {
            step = symbolsFast(lit, litBits, dist, distBits);
            if (step == Step::Continue && afterOutput()) step = Step::Stop;
        } else {
            step = symbolCareful(lit, litBits, dist, distBits);
        }
        switch (step) {
        case Step::Continue: break;
        case Step::EndOfBlock:
        case Step::Stop: return kDone;
        case Step::Bad: return kBadData;
        }
    }
}

// ---- Blocks -------------------------------------------------------------------------------

int32_t inflateStoredBlock() {
    if (!drop(st.bitCount % 8)) return kBadData;
    uint32_t length = 0, complement = 0;
    if (!readBits(16, length) || !readBits(16, complement)) return kBadData;
    if ((length ^ 0xFFFF) != complement) return kBadData;
    if (length != 0 && api::status.cancelFlag) return kDone;
    // Whole bytes still in the bit buffer come first, then the member's bytes directly.
    while (length != 0 && st.bitCount >= 8) {
        uint32_t byte = 0;
        if (!readBits(8, byte)) return kBadData;
        *st.out++ = static_cast<uint8_t>(byte);
        --length;
        if (afterOutput()) return kDone;
    }
    while (length != 0) {
        if (st.in == st.inEnd && !nextSpan()) return kBadData;  // the member ends inside
        size_t piece = std::min<size_t>({length, static_cast<size_t>(st.inEnd - st.in),
                                         static_cast<size_t>(pieceEnd - st.out)});
        std::memcpy(st.out, st.in, piece);
        st.out += piece;
        st.in += piece;
        length -= static_cast<uint32_t>(piece);
        if (afterOutput()) return kDone;
    }
    return kDone;
}

void buildFixedTables() {
    if (fixedTablesBuilt) return;
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    buildTable(lengths, 288, kTemplates.literalLength, 9, fixedLiteralTable, 1u << 9);
    // The fixed distance code uses 30 of its 32 patterns; the other two are invalid.
    std::fill(lengths, lengths + 30, 5);
    buildTable(lengths, 30, kTemplates.distance, 5, fixedDistanceTable, 1u << 5);
    fixedTablesBuilt = true;
}

int32_t inflateFixedBlock() {
    buildFixedTables();
    return inflateSymbols(fixedLiteralTable, 9, fixedDistanceTable, 5);
}

int32_t inflateDynamicBlock() {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!readBits(5, hlit) || !readBits(5, hdist) || !readBits(4, hclen)) return kBadData;
    const uint32_t literalCount = 257 + hlit, distanceCount = 1 + hdist;
    if (literalCount > 286 || distanceCount > 30) return kBadData;

    uint8_t codeLengthLengths[19] = {};
    for (uint32_t k = 0; k < 4 + hclen; ++k) {
        uint32_t v = 0;
        if (!readBits(3, v)) return kBadData;
        codeLengthLengths[kCodeLengthOrder[k]] = static_cast<uint8_t>(v);
    }
    uint32_t codeLengthTable[1u << kCodeLengthRootBits];
    int32_t built = buildTable(codeLengthLengths, 19, kTemplates.codeLength, kCodeLengthRootBits,
                               codeLengthTable, 1u << kCodeLengthRootBits);
    if (built == 2) return kBadDataOther;
    if (built == 1) return kBadData;

    // The literal/length and distance lengths form one list; a repeat may cross from one
    // into the other but not past the end.
    uint8_t lengths[286 + 30];
    const uint32_t total = literalCount + distanceCount;
    uint32_t filled = 0;
    uint8_t previous = 0;
    while (filled < total) {
        uint32_t e = 0;
        if (!decodeCareful(codeLengthTable, kCodeLengthRootBits, e)) return kBadData;
        uint32_t symbol = entryValue(e);
        if (symbol < 16) {
            previous = static_cast<uint8_t>(symbol);
            lengths[filled++] = previous;
            continue;
        }
        uint32_t repeat = 0, extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        if (!readBits(extraBits, repeat)) return kBadData;
        repeat += symbol == 18 ? 11 : 3;
        if (filled + repeat > total) return kBadData;
        uint8_t value = symbol == 16 ? previous : 0;
        std::fill(lengths + filled, lengths + filled + repeat, value);
        filled += repeat;
        previous = value;
    }

    built = buildTable(lengths, literalCount, kTemplates.literalLength, kLiteralRootBits,
                       literalTable, kLiteralTableSize);
    if (built != 0) return built == 2 ? kBadDataOther : kBadData;
    built = buildTable(lengths + literalCount, distanceCount, kTemplates.distance,
                       kDistanceRootBits, distanceTable, kDistanceTableSize);
    if (built != 0) return built == 2 ? kBadDataOther : kBadData;
    return inflateSymbols(literalTable, kLiteralRootBits, distanceTable, kDistanceRootBits);
}

int32_t inflateNextBlock(bool &last) {
    uint32_t flag = 0, type = 0;
    if (!readBits(1, flag) || !readBits(2, type)) return kBadData;
    last = flag != 0;
    switch (type) {
    case 0: return inflateStoredBlock();
    case 1: return inflateFixedBlock();
    case 2: return inflateDynamicBlock();
    default: return kBadDataOther;
    }
}

// Puts back the whole member bytes that the bit buffer fetched but no code used, so that
// the reader stands just after the last byte the stream needed.
void returnUnusedInput() {
    uint32_t unusedBytes = (st.bitCount - std::min(st.bitCount, st.padBits)) / 8;
    size_t taken = static_cast<size_t>(st.in - st.spanBegin);
    size_t back = std::min<size_t>(unusedBytes, taken);
    if (st.spanBegin != nullptr) extract::consumeInput(taken - back);
    st = Inflater{};
}

}  // namespace

int32_t inflateData() {
    st = Inflater{};
    st.out = pieceStart;
    st.lowest = pieceStart;
    extract::pipeline.bytesHandedOn = 0;
    extract::InputSpan span = extract::availableInput();
    if (span.size == 0) {
        st.inputDone = true;
    } else {
        st.spanBegin = st.in = span.data;
        st.inEnd = span.data + span.size;
    }

    for (;;) {
        bool last = false;
        int32_t result = inflateNextBlock(last);
        if (result != kDone) {
            returnUnusedInput();
            return result;
        }
        if (last || api::status.cancelFlag) break;
    }
    uint32_t rest = static_cast<uint32_t>(st.out - pieceStart);
    std::memcpy(decodeWindow, pieceStart, rest);
    returnUnusedInput();
    extract::flushWindow(rest);
    return kDone;
}

}  // namespace codecs
