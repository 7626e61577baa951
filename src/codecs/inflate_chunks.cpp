// Decoding a chunk of a deflate stream from a guessed block boundary, with the window before
// it unknown (the two-pass scheme of the papers on parallel gzip decompression).
//
// Finding a start. Deflate marks no block boundary: a block starts at any bit. What can be
// checked is a dynamic block's header, which carries a great deal of structure: the type bits,
// the counts of literal/length and distance codes (at most 286 and 30, or 32 for Deflate64),
// the code length code's lengths, which must make a complete prefix code, the code lengths it
// codes, whose repeats must stay within the list, and the literal/length and distance codes
// they give, which must be complete and must have an end of block. The cheap tests go first
// (type and counts at each bit, then the code length code's Kraft sum), so that nearly every
// bit is turned down after a few operations. Random bits pass all the tests rarely; a place
// that passes is then decoded, and a false one nearly always fails within a few codes (an
// invalid code, a distance reaching further back than the window, a block running past the
// data). A place that decodes is still a guess: the driver accepts it only when the chunk
// before it, decoded for real, ends exactly there. Stored and fixed blocks are not looked for:
// a chunk that starts inside a run of them finds its start later, or none, and the driver
// decodes that stretch in order.
//
// Decoding with markers. Until the chunk's own output holds a whole window, a match may reach
// into the unknown window before the chunk. Each output symbol is then either a byte value
// or a marker naming the byte of the unknown window it copies; matches copy markers like any
// other symbol. Once the last window's worth of symbols has no marker in it, nothing further
// can need the unknown window, and the decoder hands over to the ordinary fast decoder. That
// is looked at block by block, once the output is a window past the last marker the previous
// look found (one pass over the window, rather than a test in every match copy). When the
// window before the chunk becomes known, each marker is replaced by its byte (through one
// table, and in place: the bytes may overwrite the symbols).
//
// The codes are decoded the way inflate's fast loop does it (codecs/inflate.cpp): the bit
// buffer refilled to 56 bits or more with one load, up to four literals per refill, the next
// code looked up ahead of the refill after a match, matches copied sixteen bytes a move; the
// symbols are two bytes each (four for Deflate64), so a chunk with markers costs more than
// plain decoding mostly in memory traffic. Near the data's end, and near the bound on
// symbols, one code at a time.
#include "codecs/inflate_chunks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/decoder_state.h"
#include "codecs/inflate_tables.h"

// The match copy is a lambda of the decoding loop; forced inline, it stays part of it.
#if defined(__GNUC__)
#define PUNZIP_CHUNK_INLINE __attribute__((always_inline))
#else
#define PUNZIP_CHUNK_INLINE
#endif

namespace codecs {

namespace {

using namespace deflate_codes;

// Bits of a buffer held whole in memory, from any bit on; nothing is read past its end.
struct BitReader {
    const uint8_t *data;
    size_t size;
    size_t nextByte;  // the next byte to load into the buffer
    uint64_t buf = 0;
    uint32_t count = 0;

    BitReader(const uint8_t *d, size_t n, uint64_t bit) : data(d), size(n), nextByte(0) {
        nextByte = static_cast<size_t>(std::min<uint64_t>(bit / 8, n));
        if (bit / 8 < n) {
            fill();
            drop(static_cast<uint32_t>(bit % 8));
        }
    }

    uint64_t position() const { return 8 * uint64_t(nextByte) - count; }

    void fill() {
        if (size - nextByte >= 8 && count <= 56) {
            buf |= load64(data + nextByte) << count;
            const uint32_t bytes = (63 - count) >> 3;
            nextByte += bytes;
            count += 8 * bytes;
            buf &= count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
            return;
        }
        while (count <= 56 && nextByte < size) {
            buf |= uint64_t(data[nextByte++]) << count;
            count += 8;
        }
    }
    // Whether n bits (at most 32) are there, loading more when needed.
    bool have(uint32_t n) {
        if (count < n) fill();
        return count >= n;
    }
    uint32_t peek(uint32_t n) const {
        return static_cast<uint32_t>(buf & ((uint64_t(1) << n) - 1));
    }
    void drop(uint32_t n) {
        buf >>= n;
        count -= n;
    }
    bool take(uint32_t n, uint32_t &value) {
        if (!have(n)) return false;
        value = peek(n);
        drop(n);
        return true;
    }
};

enum class CodeRead : uint8_t { kOk, kInvalid, kOutOfBits };

// One code from a packed table, its own bits dropped (not its extra bits).
CodeRead readCode(BitReader &bits, const uint32_t *table, uint32_t rootBits, uint32_t &entry) {
    bits.have(kMaxLength);  // the table tells how many bits the code has
    uint32_t e = table[bits.peek(rootBits)];
    if (e & kSubTableFlag) {
        if (bits.count < rootBits) return CodeRead::kOutOfBits;
        bits.drop(rootBits);
        e = table[entryValue(e) + bits.peek(entryCodeBits(e))];
    }
    if (e == kInvalidEntry) return bits.count < rootBits ? CodeRead::kOutOfBits : CodeRead::kInvalid;
    if (bits.count < entryCodeBits(e)) return CodeRead::kOutOfBits;
    bits.drop(entryCodeBits(e));
    entry = e;
    return CodeRead::kOk;
}

// A dynamic block's code tables.
struct DynamicTables {
    uint32_t literal[kLiteralTableSize];
    uint32_t distance[kDistanceTableSize];
};

enum class HeaderRead : uint8_t { kOk, kInvalid, kOutOfBits };

// Reads a dynamic block's header after its three type bits and builds its tables. Stricter
// than the sequential decoder where a real encoder always is: the end of block must have a
// code (a block without one cannot end).
HeaderRead readDynamicHeader(BitReader &bits, const SymbolTemplates &templates,
                             DynamicTables &tables) {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!bits.take(5, hlit) || !bits.take(5, hdist) || !bits.take(4, hclen))
        return HeaderRead::kOutOfBits;
    const uint32_t literalCount = 257 + hlit, distanceCount = 1 + hdist;
    if (literalCount > 286 || distanceCount > templates.distanceCodes) return HeaderRead::kInvalid;
    uint8_t codeLengthLengths[19] = {};
    for (uint32_t k = 0; k < 4 + hclen; ++k) {
        uint32_t v = 0;
        if (!bits.take(3, v)) return HeaderRead::kOutOfBits;
        codeLengthLengths[kCodeLengthOrder[k]] = static_cast<uint8_t>(v);
    }
    uint32_t codeLengthTable[1u << kCodeLengthRootBits];
    if (buildTable(codeLengthLengths, 19, templates.codeLength, kCodeLengthRootBits,
                   codeLengthTable, 1u << kCodeLengthRootBits) != 0)
        return HeaderRead::kInvalid;
    uint8_t lengths[286 + 32];
    const uint32_t total = literalCount + distanceCount;
    uint32_t filled = 0;
    uint8_t previous = 0;
    while (filled < total) {
        uint32_t e = 0;
        const CodeRead read = readCode(bits, codeLengthTable, kCodeLengthRootBits, e);
        if (read != CodeRead::kOk)
            return read == CodeRead::kOutOfBits ? HeaderRead::kOutOfBits : HeaderRead::kInvalid;
        const uint32_t symbol = entryValue(e);
        if (symbol < 16) {
            previous = static_cast<uint8_t>(symbol);
            lengths[filled++] = previous;
            continue;
        }
        uint32_t extra = 0;
        if (!bits.take(entryExtraBits(e), extra)) return HeaderRead::kOutOfBits;
        if (symbol == 16 && filled == 0) return HeaderRead::kInvalid;  // nothing to repeat
        const uint32_t repeat = extra + (symbol == 18 ? 11 : 3);
        if (repeat > total - filled) return HeaderRead::kInvalid;
        const uint8_t value = symbol == 16 ? previous : 0;
        std::memset(lengths + filled, value, repeat);
        filled += repeat;
        previous = value;
    }
    if (lengths[256] == 0) return HeaderRead::kInvalid;
    if (buildTable(lengths, literalCount, templates.literalLength, kLiteralRootBits,
                   tables.literal, kLiteralTableSize) != 0 ||
        buildTable(lengths + literalCount, distanceCount, templates.distance, kDistanceRootBits,
                   tables.distance, kDistanceTableSize) != 0)
        return HeaderRead::kInvalid;
    return HeaderRead::kOk;
}

// The cheap part of the header test, on the 64 bits from the candidate bit on: type 2, counts
// within the format, and a code length code whose Kraft sum is exactly one. `more` gives the
// bits after those 64 (the code length code's lengths may run past them); it is called only
// for the few places that get that far.
// The Kraft sum of four code length code lengths (3 bits each, 0 for no code), in 128ths.
constexpr struct KraftOfFour {
    uint16_t sum[1u << 12];
} kKraftOfFour = [] {
    KraftOfFour t{};
    for (uint32_t x = 0; x < (1u << 12); ++x)
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t v = (x >> (3 * k)) & 7;
            if (v != 0) t.sum[x] = static_cast<uint16_t>(t.sum[x] + (128u >> v));
        }
    return t;
}();

template <typename More>
inline bool headerLooksDynamic(uint64_t bits, More more, uint32_t maxDistanceCount) {
    constexpr uint64_t kDynamicType = 2;
    if (((bits >> 1) & 3) != kDynamicType) return false;
    const uint32_t hlit = static_cast<uint32_t>((bits >> 3) & 31);
    const uint32_t hdist = static_cast<uint32_t>((bits >> 8) & 31);
    if (hlit > 29 || hdist + 1 > maxDistanceCount) return false;
    const uint32_t lengths = 4 + static_cast<uint32_t>((bits >> 13) & 15);
    // The lengths start at bit 17, four at a time through kKraftOfFour: the first twelve
    // from `bits`, the rest from bit 53 on, `more` giving what follows bit 63.
    constexpr uint32_t kKraftWhole = 1u << 7;  // lengths of 1 to 7 bits
    uint64_t all = bits >> 17;
    uint32_t kraft = 0;
    for (uint32_t k = 0; k < lengths; k += 4) {
        if (k == 12) all = (bits >> 53) | (more() << 11);
        const uint32_t n = std::min(4u, lengths - k);
        kraft += kKraftOfFour.sum[all & ((1u << (3 * n)) - 1)];
        all >>= 12;
        if (kraft > kKraftWhole) return false;
    }
    return kraft == kKraftWhole;
}

// 64 bits from bit `bit` on (zeros past the end).
inline uint64_t bitsAt(const uint8_t *data, size_t size, uint64_t bit) {
    const size_t byte = static_cast<size_t>(bit / 8);
    const uint32_t shift = static_cast<uint32_t>(bit % 8);
    uint8_t piece[16] = {};
    const uint8_t *from = data + byte;
    if (size - byte < 16) {
        std::memcpy(piece, data + byte, size - byte);
        from = piece;
    }
    const uint64_t low = load64(from), high = load64(from + 8);
    return shift == 0 ? low : (low >> shift) | (high << (64 - shift));
}

template <typename Symbol>
struct MarkedDecoder {
    BitReader bits;
    const bool deflate64;
    const SymbolTemplates &templates;
    const FixedTables &fixed;
    const uint32_t window;
    const size_t maxSymbols;
    SymbolVector<Symbol> &out;
    // One past the last marker the last look found: the last window can be free of markers
    // only once the output reaches a window past it.
    size_t cleanFrom = 0;
    static constexpr uint32_t kMarkerBase = 256;

    MarkedDecoder(const uint8_t *data, size_t size, uint64_t startBit, bool wide, size_t limit,
                  SymbolVector<Symbol> &symbols)
        : bits(data, size, startBit),
          deflate64(wide),
          templates(wide ? kDeflate64Templates : kDeflateTemplates),
          fixed(wide ? kDeflate64Fixed : kDeflateFixed),
          window(wide ? kDeflate64Window : kDeflateWindow),
          maxSymbols(limit),
          out(symbols) {}

    MarkedEnd stored() {
        bits.drop(bits.count % 8);
        uint32_t length = 0, complement = 0;
        if (!bits.take(16, length) || !bits.take(16, complement)) return MarkedEnd::kOutOfData;
        if ((length ^ 0xFFFF) != complement) return MarkedEnd::kBad;
        if (length > maxSymbols - out.size()) return MarkedEnd::kTooLong;
        // Whole bytes in the buffer first, then straight from the data.
        while (length != 0 && bits.count >= 8) {
            out.push_back(static_cast<Symbol>(bits.peek(8)));
            bits.drop(8);
            --length;
        }
        if (length > bits.size - bits.nextByte) return MarkedEnd::kOutOfData;
        out.insert(out.end(), bits.data + bits.nextByte, bits.data + bits.nextByte + length);
        bits.nextByte += length;
        return MarkedEnd::kReached;  // the block ended
    }

    // One code of a table whose bits are at hand (the buffer holds kMaxLength or more); its
    // own bits dropped. False for a pattern that is no code.
    static inline bool codeAtHand(BitReader &bits, const uint32_t *table, uint32_t rootBits,
                                  uint32_t &entry) {
        uint32_t e = table[bits.peek(rootBits)];
        if (e & kSubTableFlag) {
            bits.drop(rootBits);
            e = table[entryValue(e) + bits.peek(entryCodeBits(e))];
        }
        if (e == kInvalidEntry) return false;
        bits.drop(entryCodeBits(e));
        entry = e;
        return true;
    }

    // Room a turn of the fast loop needs past the output: the longest match, and the 31
    // bytes its last wide move may write past its end.
    static constexpr size_t kCopySlack = 32 / sizeof(Symbol);
    const size_t turnRoom = (deflate64 ? kDeflate64LongestMatch : 258) + kCopySlack;
    // Input the fast loop keeps in hand: a turn refills at most three times (seven bytes each).
    static constexpr size_t kFastInputMargin = 24;

    // A match of `length` at `distance` (both checked: distance at most have + window) at
    // out[have], with room for kCopySlack symbols past it; markers are copied like any other
    // symbol.
    PUNZIP_CHUNK_INLINE inline void copyMatch(Symbol *base, size_t have, uint32_t length,
                                              uint32_t distance) {
        Symbol *const to = base + have;
        if (distance > have) {
            unknownMatch(base, have, length, distance);
            return;
        }
        const size_t byteDistance = size_t(distance) * sizeof(Symbol);
        uint8_t *const toBytes = reinterpret_cast<uint8_t *>(to);
        if (byteDistance >= 16) {
            // Thirty-two bytes a turn; a later move may read what an earlier one wrote.
            uint8_t *t = toBytes;
            uint8_t *const end = toBytes + size_t(length) * sizeof(Symbol);
            do {
                copyBySixteen(t, t - byteDistance, 32);
                t += 32;
            } while (t < end);
        } else if (byteDistance >= 8) {
            uint8_t *t = toBytes;
            uint8_t *const end = toBytes + size_t(length) * sizeof(Symbol);
            do {
                uint64_t v;
                std::memcpy(&v, t - byteDistance, 8);
                std::memcpy(t, &v, 8);
                t += 8;
            } while (t < end);
        } else if (distance == 1) {
            const Symbol s = to[-1];
            for (uint32_t k = 0; k < length; ++k) to[k] = s;
        } else {
            for (uint32_t k = 0; k < length; ++k) to[k] = to[ptrdiff_t(k) - ptrdiff_t(distance)];
        }
    }

    // One past the last marker of s[from, to), or `from` when there is none; sixteen bytes
    // at a time while there are that many, tested for a symbol above the byte values.
    static inline size_t pastLastMarker(const Symbol *s, size_t from, size_t to) {
        constexpr size_t kGroup = 16 / sizeof(Symbol);
        constexpr uint64_t kHigh = sizeof(Symbol) == 2 ? 0xFF00FF00FF00FF00ull : 0xFFFFFF00FFFFFF00ull;
        if constexpr (std::endian::native == std::endian::little) {
            while (to - from >= kGroup) {
                uint64_t w[2];
                std::memcpy(w, s + to - kGroup, 16);
                if ((w[0] | w[1]) & kHigh) break;
                to -= kGroup;
            }
        }
        for (; to > from; --to)
            if (s[to - 1] >= kMarkerBase) return to;
        return from;
    }

    // A match that starts in the unknown window: markers for its part there, then copies of
    // what it wrote.
    void unknownMatch(Symbol *base, size_t have, uint32_t length, uint32_t distance) {
        Symbol *const to = base + have;
        const uint32_t before = distance - static_cast<uint32_t>(have);
        const uint32_t fromWindow = std::min(before, length);
        for (uint32_t k = 0; k < fromWindow; ++k)
            to[k] = static_cast<Symbol>(kMarkerBase + (window - before + k));
        for (uint32_t k = fromWindow; k < length; ++k)
            to[k] = to[static_cast<ptrdiff_t>(k) - static_cast<ptrdiff_t>(distance)];
    }

    enum class FastStep : uint8_t { kMore, kEndOfBlock, kBad };

    // Codes, the fast way, as inflate's fast loop does them: while kFastInputMargin bytes are
    // left and the output has turnRoom, the bit buffer in locals, refilled to 56 bits or
    // more with one load; up to four literals of the root table per refill; the next
    // literal/length entry looked up ahead of the refill after a match. Only the low byte of
    // `count` is the bit count: an entry is taken off it whole (its low byte holds the bits
    // it consumes, code and extra bits), and a borrow never reaches down into that byte.
    template <uint32_t kLitBits, uint32_t kDistBits>
    FastStep fastCodes(const uint32_t *lit, const uint32_t *dist, Symbol *base, size_t &have,
                       size_t room) {
        const uint8_t *const data = bits.data;
        const uint8_t *in = data + bits.nextByte;
        const uint8_t *const inLimit = data + bits.size - kFastInputMargin;
        uint64_t buf = bits.buf;
        uint32_t count = bits.count;
        Symbol *o = base + have;
        Symbol *const outLimit = base + room - turnRoom;
        constexpr uint64_t litMask = (uint64_t(1) << kLitBits) - 1;
        constexpr uint64_t distMask = (uint64_t(1) << kDistBits) - 1;
        static_assert(5 * kLitBits <= 56, "four root literals and a lookup within one refill");
        FastStep step = FastStep::kMore;
        const auto refill = [&]() PUNZIP_CHUNK_INLINE {
            buf |= load64(in) << (count & 63);
            in += 7 - ((count >> 3) & 7);
            count |= 56;
        };
        const auto consume = [&](uint32_t entry) PUNZIP_CHUNK_INLINE {
            buf >>= entry & 63;
            count -= entry;
        };
        // The extra bits of a length or distance entry, from the bits before its code.
        const auto extraOf = [](uint64_t before, uint32_t entry) PUNZIP_CHUNK_INLINE {
            return static_cast<uint32_t>((before & ((uint64_t(1) << (entry & 63)) - 1)) >>
                                         ((entry >> 8) & 63));
        };
        const auto subIndex = [](uint64_t x, uint32_t link) PUNZIP_CHUNK_INLINE {
            return static_cast<uint32_t>(x & ((uint64_t(1) << entryCodeBits(link)) - 1));
        };
        if (in > inLimit || o > outLimit) return step;
        refill();
        uint32_t e = lit[buf & litMask];
        while (in <= inLimit && o <= outLimit) {
            if (e & kLiteralFlag) {
                consume(e);
                *o++ = static_cast<uint8_t>(e >> 16);
                e = lit[buf & litMask];
                if (e & kLiteralFlag) {
                    consume(e);
                    *o++ = static_cast<uint8_t>(e >> 16);
                    e = lit[buf & litMask];
                    if (e & kLiteralFlag) {
                        consume(e);
                        *o++ = static_cast<uint8_t>(e >> 16);
                        e = lit[buf & litMask];
                        if (e & kLiteralFlag) {
                            consume(e);
                            *o++ = static_cast<uint8_t>(e >> 16);
                            e = lit[buf & litMask];
                            refill();
                            continue;
                        }
                    }
                }
                refill();  // a length and its distance need up to 48 bits (Deflate64: 60)
            }
            uint64_t before = buf;
            if (e & kExceptional) {
                if (e & kSubTableFlag) {
                    consume(e);
                    e = lit[entryValue(e) + subIndex(buf, e)];
                    before = buf;
                    if (e & kLiteralFlag) {
                        consume(e);
                        *o++ = static_cast<uint8_t>(e >> 16);
                        refill();
                        e = lit[buf & litMask];
                        continue;
                    }
                }
                if (e & kExceptional) {
                    if (e & kEndFlag) {
                        consume(e);
                        step = FastStep::kEndOfBlock;
                    } else {
                        step = FastStep::kBad;
                    }
                    break;
                }
            }
            consume(e);
            const uint32_t length = entryValue(e) + extraOf(before, e);
            if ((count & 0xFF) < 29) refill();  // Deflate64: a length may take 31 bits

            e = dist[buf & distMask];
            before = buf;
            if (e & kExceptional) {
                if (!(e & kSubTableFlag)) {
                    step = FastStep::kBad;
                    break;
                }
                consume(e);
                e = dist[entryValue(e) + subIndex(buf, e)];
                before = buf;
                if (e & kExceptional) {
                    step = FastStep::kBad;
                    break;
                }
            }
            consume(e);
            const uint32_t distance = entryValue(e) + extraOf(before, e);
            const size_t at = size_t(o - base);
            if (distance > at + window) {
                step = FastStep::kBad;
                break;
            }
            if ((count & 0xFF) >= kLitBits) [[likely]] {
                e = lit[buf & litMask];
                refill();
            } else {
                refill();
                e = lit[buf & litMask];
            }
            copyMatch(base, at, length, distance);
            o += length;
        }
        bits.nextByte = size_t(in - data);
        bits.count = count & 0xFF;
        bits.buf = buf & (bits.count >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits.count) - 1);
        have = size_t(o - base);
        return step;
    }

    // Decodes a block's codes up to its end: the fast loop while it can, one code at a time
    // near the data's end and the bound. The output area is `out`, grown ahead in steps
    // (kCopySlack more than the room it counts) and cut to what was written at the end.
    MarkedEnd codes(const uint32_t *lit, uint32_t litBits, const uint32_t *dist,
                    uint32_t distBits) {
        // The room grows with the output (64 Ki to 1 Mi symbols at a time): a false start
        // that fails after a few codes costs no more than those.
        constexpr size_t kLeastGrowth = size_t(1) << 16, kMostGrowth = size_t(1) << 20;
        // Bits one literal/length code with its extra bits and one distance code with its
        // extra bits take at most (Deflate64's length has 16 extra bits).
        constexpr uint32_t kLengthBits = kMaxLength + 16, kDistanceBits = kMaxLength + 14;
        size_t have = out.size();
        size_t room = have;
        const auto grow = [&] {
            room = std::min(maxSymbols, have + std::clamp(have, kLeastGrowth, kMostGrowth) + turnRoom);
            out.resize(room + kCopySlack);
        };
        const auto finish = [&](MarkedEnd end) {
            out.resize(have);
            return end;
        };
        grow();
        for (;;) {
            if (room - have < turnRoom && room < maxSymbols) grow();
            if (bits.size - bits.nextByte >= kFastInputMargin && room - have >= turnRoom) {
                const FastStep step =
                    litBits == kLiteralRootBits
                        ? fastCodes<kLiteralRootBits, kDistanceRootBits>(lit, dist, out.data(),
                                                                         have, room)
                        : fastCodes<9, 5>(lit, dist, out.data(), have, room);
                if (step == FastStep::kEndOfBlock) return finish(MarkedEnd::kReached);
                if (step == FastStep::kBad) return finish(MarkedEnd::kBad);
                if (bits.size - bits.nextByte >= kFastInputMargin && room - have >= turnRoom)
                    continue;
            }
            uint32_t e = 0;
            if (bits.have(kLengthBits)) {
                if (!codeAtHand(bits, lit, litBits, e)) return finish(MarkedEnd::kBad);
            } else {
                const CodeRead read = readCode(bits, lit, litBits, e);
                if (read != CodeRead::kOk)
                    return finish(read == CodeRead::kOutOfBits ? MarkedEnd::kOutOfData
                                                               : MarkedEnd::kBad);
            }
            if (e & kLiteralFlag) {
                if (have == room) return finish(MarkedEnd::kTooLong);
                out[have++] = static_cast<Symbol>(entryValue(e) & 0xFF);  // less the flag
                continue;
            }
            if (e & kEndFlag) return finish(MarkedEnd::kReached);
            uint32_t extra = 0;
            if (!bits.take(entryExtraBits(e), extra)) return finish(MarkedEnd::kOutOfData);
            const uint32_t length = entryValue(e) + extra;
            if (bits.have(kDistanceBits)) {
                if (!codeAtHand(bits, dist, distBits, e)) return finish(MarkedEnd::kBad);
            } else {
                const CodeRead read = readCode(bits, dist, distBits, e);
                if (read != CodeRead::kOk)
                    return finish(read == CodeRead::kOutOfBits ? MarkedEnd::kOutOfData
                                                               : MarkedEnd::kBad);
            }
            if (!bits.take(entryExtraBits(e), extra)) return finish(MarkedEnd::kOutOfData);
            const uint32_t distance = entryValue(e) + extra;
            if (distance > have + window) return finish(MarkedEnd::kBad);
            if (length > room - have) return finish(MarkedEnd::kTooLong);
            copyMatch(out.data(), have, length, distance);
            have += length;
        }
    }

    MarkedDecode run(uint64_t stopBit, size_t wanted) {
        MarkedDecode result;
        DynamicTables tables;
        for (;;) {
            uint32_t final = 0, type = 0;
            if (!bits.take(1, final) || !bits.take(2, type)) {
                result.end = MarkedEnd::kOutOfData;
                return result;
            }
            MarkedEnd end;
            switch (type) {
            case 0: end = stored(); break;
            case 1:
                end = codes(fixed.literal, 9, fixed.distance, 5);
                break;
            case 2: {
                const HeaderRead header = readDynamicHeader(bits, templates, tables);
                if (header != HeaderRead::kOk) {
                    end = header == HeaderRead::kOutOfBits ? MarkedEnd::kOutOfData : MarkedEnd::kBad;
                    break;
                }
                end = codes(tables.literal, kLiteralRootBits, tables.distance, kDistanceRootBits);
                break;
            }
            default: end = MarkedEnd::kBad; break;
            }
            if (end != MarkedEnd::kReached) {
                result.end = end;
                return result;
            }
            result.endBit = bits.position();
            if (final != 0) {
                result.end = MarkedEnd::kLast;
                return result;
            }
            if (result.endBit >= stopBit || out.size() >= wanted) {
                result.end = MarkedEnd::kReached;
                return result;
            }
            if (out.size() - cleanFrom >= window) {
                // One look at the last window tells whether it is clean, or from where the
                // next look is worth taking.
                cleanFrom = pastLastMarker(out.data(), out.size() - window, out.size());
                if (out.size() - cleanFrom >= window) {
                    result.end = MarkedEnd::kClean;
                    return result;
                }
            }
        }
    }
};

}  // namespace

uint64_t findBlockStart(const uint8_t *data, size_t size, uint64_t fromBit, uint64_t toBit,
                        bool deflate64) {
    const SymbolTemplates &templates = deflate64 ? kDeflate64Templates : kDeflateTemplates;
    toBit = std::min<uint64_t>(toBit, 8 * uint64_t(size));
    DynamicTables tables;
    const uint64_t sizeBits = 8 * uint64_t(size);
    // A byte's eight places from two loads of its 128 bits. The type and the counts are
    // tested at all eight at once, without a branch (they turn down four places in five);
    // the places left go on to the code length code's Kraft sum.
    const uint32_t hdistLimit = templates.distanceCodes - 1;
    for (uint64_t byte = fromBit / 8; 8 * byte < toBit; ++byte) {
        uint64_t low = 0, high = 0;
        if (size - byte >= 16) {
            low = load64(data + byte);
            high = load64(data + byte + 8);
        } else {
            // The data's last bytes: zeros stand in past its end.
            low = bitsAt(data, size, 8 * byte);
            high = size - byte > 8 ? bitsAt(data, size, 8 * byte + 64) : 0;
        }
        uint32_t places = 0;
        for (uint32_t shift = 0; shift < 8; ++shift) {
            const uint64_t x = low >> shift;
            const uint32_t plausible = uint32_t((x & 6) == 4) & uint32_t(((x >> 3) & 31) <= 29) &
                                       uint32_t(((x >> 8) & 31) <= hdistLimit);
            places |= plausible << shift;
        }
        while (places != 0) {
            const uint32_t shift = static_cast<uint32_t>(std::countr_zero(places));
            places &= places - 1;
            const uint64_t bit = 8 * byte + shift;
            if (bit < fromBit) continue;
            if (bit >= toBit) return toBit;
            const uint64_t head = shift == 0 ? low : (low >> shift) | (high << (64 - shift));
            const auto more = [&] {
                return bit + 64 < sizeBits ? bitsAt(data, size, bit + 64) : 0;
            };
            if (!headerLooksDynamic(head, more, templates.distanceCodes)) continue;
            BitReader bits(data, size, bit + 3);
            if (readDynamicHeader(bits, templates, tables) == HeaderRead::kOk) return bit;
        }
    }
    return toBit;
}

template <typename Symbol>
MarkedDecode decodeMarked(const uint8_t *data, size_t size, uint64_t startBit, uint64_t stopBit,
                          bool deflate64, MarkedLimits limits, SymbolVector<Symbol> &symbols) {
    symbols.clear();
    symbols.reserve(std::min<size_t>(limits.most, size_t(8) * size));
    MarkedDecoder<Symbol> decoder(data, size, startBit, deflate64, limits.most, symbols);
    return decoder.run(stopBit, limits.wanted);
}

template <typename Symbol>
void guessChunk(const uint8_t *data, size_t size, uint64_t fromBit, uint64_t toBit,
                uint64_t stopBit, bool deflate64, MarkedLimits limits, bool lastAllowed,
                ChunkGuess<Symbol> &guess) {
    for (uint64_t bit = fromBit;; ++bit) {
        bit = findBlockStart(data, size, bit, toBit, deflate64);
        guess.start = bit;
        if (bit >= toBit) {
            guess.symbols.clear();
            guess.decoded = MarkedDecode{};
            return;
        }
        guess.decoded = decodeMarked(data, size, bit, stopBit, deflate64, limits, guess.symbols);
        // Only kBad says the place was false. Running out of data or past the bound happens
        // to real starts too (a block longer than the chunk's bytes, a chunk whose symbols
        // are too many): the driver then decodes the stretch in order.
        const MarkedEnd end = guess.decoded.end;
        if (end != MarkedEnd::kBad && (end != MarkedEnd::kLast || lastAllowed)) return;
        // A false place that decodes to a last block is most likely a stream kept in stored
        // blocks; its later blocks would decode to the same end, so the search goes on after it.
        if (end == MarkedEnd::kLast) bit = std::max(bit, guess.decoded.endBit - 1);
    }
}

template <typename Symbol>
bool resolveMarkers(const Symbol *symbols, size_t count, const uint8_t *window,
                    uint32_t windowSize, size_t known, uint8_t *out) {
    const uint32_t markerBase = 256;
    if (known < windowSize) {
        // Near the member's start: a marker may name a byte before it.
        const size_t firstKnown = windowSize - known;
        for (size_t k = 0; k < count; ++k) {
            const uint32_t s = symbols[k];
            if (s < markerBase) {
                out[k] = static_cast<uint8_t>(s);
                continue;
            }
            const uint32_t at = s - markerBase;
            if (at < firstKnown || at >= windowSize) return false;
            out[k] = window[at];
        }
        return true;
    }
    // Every symbol through one table: the byte values themselves, then the window.
    std::vector<uint8_t> table(markerBase + size_t(windowSize));
    for (uint32_t k = 0; k < markerBase; ++k) table[k] = static_cast<uint8_t>(k);
    std::memcpy(table.data() + markerBase, window, windowSize);
    const size_t tableSize = table.size();
    const uint8_t *const t = table.data();
    for (size_t k = 0; k < count; ++k) {
        const size_t s = symbols[k];
        if (s >= tableSize) return false;
        out[k] = t[s];
    }
    return true;
}

template MarkedDecode decodeMarked<uint16_t>(const uint8_t *, size_t, uint64_t, uint64_t, bool,
                                             MarkedLimits, SymbolVector<uint16_t> &);
template MarkedDecode decodeMarked<uint32_t>(const uint8_t *, size_t, uint64_t, uint64_t, bool,
                                             MarkedLimits, SymbolVector<uint32_t> &);
template void guessChunk<uint16_t>(const uint8_t *, size_t, uint64_t, uint64_t, uint64_t, bool,
                                   MarkedLimits, bool, ChunkGuess<uint16_t> &);
template void guessChunk<uint32_t>(const uint8_t *, size_t, uint64_t, uint64_t, uint64_t, bool,
                                   MarkedLimits, bool, ChunkGuess<uint32_t> &);
template bool resolveMarkers<uint16_t>(const uint16_t *, size_t, const uint8_t *, uint32_t,
                                       size_t, uint8_t *);
template bool resolveMarkers<uint32_t>(const uint32_t *, size_t, const uint8_t *, uint32_t,
                                       size_t, uint8_t *);

}  // namespace codecs
