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
// other symbol. Once the last window's worth of symbols has no marker in it (tracked by where
// the last marker was written), nothing further can need the unknown window, and at the next
// block boundary the decoder hands over to the ordinary fast decoder. When the window before
// the chunk becomes known, each marker is replaced by its byte.
//
// This decoder is written for clarity rather than speed: it runs for the first few hundred
// kilobytes of a chunk, the fast decoder for the rest.
#include "codecs/inflate_chunks.h"

#include <algorithm>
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
template <typename More>
inline bool headerLooksDynamic(uint64_t bits, More more, uint32_t maxDistanceCount) {
    constexpr uint64_t kDynamicType = 2;
    if (((bits >> 1) & 3) != kDynamicType) return false;
    const uint32_t hlit = static_cast<uint32_t>((bits >> 3) & 31);
    const uint32_t hdist = static_cast<uint32_t>((bits >> 8) & 31);
    if (hlit > 29 || hdist + 1 > maxDistanceCount) return false;
    const uint32_t lengths = 4 + static_cast<uint32_t>((bits >> 13) & 15);
    // The lengths start at bit 17: 15 of them fit in `bits`, the rest come from `more`.
    constexpr uint32_t kKraftWhole = 1u << 7;  // lengths of 1 to 7 bits
    uint64_t all = bits >> 17;
    uint32_t kraft = 0;
    for (uint32_t k = 0; k < lengths; ++k) {
        if (k == 15) all = (bits >> 62) | (more() << 2);  // bits 62 and 63, then the next ones
        const uint32_t v = static_cast<uint32_t>(all & 7);
        all >>= 3;
        if (v != 0) kraft += kKraftWhole >> v;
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
    std::vector<Symbol> &out;
    size_t cleanFrom = 0;  // out from here on holds no marker

    MarkedDecoder(const uint8_t *data, size_t size, uint64_t startBit, bool wide, size_t limit,
                  std::vector<Symbol> &symbols)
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

    // Decodes a block's codes up to its end. The output is written through a pointer into
    // `out`, grown ahead in steps and cut to what was written at the end.
    MarkedEnd codes(const uint32_t *lit, uint32_t litBits, const uint32_t *dist,
                    uint32_t distBits) {
        constexpr uint32_t kMarkerBase = 256;
        constexpr size_t kGrowth = size_t(1) << 20;
        constexpr uint32_t kCopySlack = 8;  // symbols a match copy may write past its end
        constexpr uint32_t kLongestMatch = kDeflate64LongestMatch + kCopySlack;
        // Bits one literal/length code with its extra bits and one distance code with its
        // extra bits take at most (Deflate64's length has 16 extra bits).
        constexpr uint32_t kLengthBits = kMaxLength + 16, kDistanceBits = kMaxLength + 14;
        size_t have = out.size();
        size_t room = have;
        Symbol *o = out.data();
        const auto grow = [&] {
            room = std::min(maxSymbols, have + kGrowth + kLongestMatch);
            out.resize(room);
            o = out.data();
        };
        const auto finish = [&](MarkedEnd end) {
            out.resize(have);
            return end;
        };
        // Writes a match of `length` at `distance` (both checked) and moves `have` on.
        const auto copyMatch = [&](uint32_t length, uint32_t distance) PUNZIP_CHUNK_INLINE {
            Symbol *const to = o + have;
            if (distance <= have) {
                const Symbol *from = to - distance;
                if (distance >= kCopySlack) {
                    // Eight symbols a move, never overlapping its source; the last move may
                    // write up to seven past the match, into room not yet produced.
                    for (uint32_t k = 0; k < length; k += kCopySlack)
                        std::memcpy(to + k, from + k, kCopySlack * sizeof(Symbol));
                } else {
                    for (uint32_t k = 0; k < length; ++k) to[k] = from[k];
                }
                // Markers copied along keep the window unclean.
                if (have - distance < cleanFrom) {
                    for (uint32_t k = length; k-- > 0;)
                        if (to[k] >= kMarkerBase) {
                            cleanFrom = std::max(cleanFrom, have + k + 1);
                            break;
                        }
                }
            } else {
                // The match starts in the unknown window: markers for its part there.
                const uint32_t before = distance - static_cast<uint32_t>(have);
                const uint32_t fromWindow = std::min(before, length);
                for (uint32_t k = 0; k < fromWindow; ++k)
                    to[k] = static_cast<Symbol>(kMarkerBase + (window - before + k));
                for (uint32_t k = fromWindow; k < length; ++k)
                    to[k] = to[static_cast<ptrdiff_t>(k) - static_cast<ptrdiff_t>(distance)];
                uint32_t lastMarker = fromWindow;  // one past the last marker written
                for (uint32_t k = length; k-- > fromWindow;)
                    if (to[k] >= kMarkerBase) {
                        lastMarker = k + 1;
                        break;
                    }
                cleanFrom = std::max(cleanFrom, have + lastMarker);
            }
            have += length;
        };
        for (;;) {
            if (room - have < kLongestMatch && room < maxSymbols) grow();
            // The fast way while sixteen bytes are left and the output has room for a match:
            // the bit buffer in locals, refilled to 56 bits or more before each code and
            // between a length and its distance, so that no code needs a test for its bits.
            if (bits.size - bits.nextByte >= 16 && room - have >= kLongestMatch) {
                uint64_t buf = bits.buf;
                uint32_t count = bits.count;
                size_t next = bits.nextByte;
                const uint8_t *const data = bits.data;
                const size_t fastEnd = bits.size - 16;
                const uint64_t litMask = (uint64_t(1) << litBits) - 1;
                const uint64_t distMask = (uint64_t(1) << distBits) - 1;
                const auto refill = [&] {
                    if (count < 32) {
                        buf |= load64(data + next) << count;
                        next += (63 - count) >> 3;
                        count |= 56;
                    }
                };
                const auto takeCode = [&](const uint32_t *table, uint64_t mask, uint32_t rootBits,
                                          uint32_t &entry) {
                    uint32_t e = table[buf & mask];
                    if (e & kSubTableFlag) {
                        buf >>= rootBits;
                        count -= rootBits;
                        e = table[entryValue(e) + (buf & ((uint64_t(1) << entryCodeBits(e)) - 1))];
                    }
                    if (e == kInvalidEntry) return false;
                    buf >>= entryCodeBits(e);
                    count -= entryCodeBits(e);
                    entry = e;
                    return true;
                };
                const auto takeExtra = [&](uint32_t e) {
                    const uint32_t n = entryExtraBits(e);
                    const uint32_t v = static_cast<uint32_t>(buf & ((uint64_t(1) << n) - 1));
                    buf >>= n;
                    count -= n;
                    return v;
                };
                MarkedEnd ended = MarkedEnd::kReached;
                bool stop = false;
                while (next <= fastEnd && room - have >= kLongestMatch) {
                    refill();
                    uint32_t e = 0;
                    if (!takeCode(lit, litMask, litBits, e)) {
                        ended = MarkedEnd::kBad;
                        stop = true;
                        break;
                    }
                    if (e & kLiteralFlag) {
                        o[have++] = static_cast<Symbol>(entryValue(e) & 0xFF);  // less the flag
                        continue;
                    }
                    if (e & kEndFlag) {
                        stop = true;
                        break;
                    }
                    const uint32_t length = entryValue(e) + takeExtra(e);
                    refill();
                    if (!takeCode(dist, distMask, distBits, e)) {
                        ended = MarkedEnd::kBad;
                        stop = true;
                        break;
                    }
                    const uint32_t distance = entryValue(e) + takeExtra(e);
                    if (distance > have + window) {
                        ended = MarkedEnd::kBad;
                        stop = true;
                        break;
                    }
                    copyMatch(length, distance);
                }
                bits.buf = buf & (count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1);
                bits.count = count;
                bits.nextByte = next;
                if (stop) return finish(ended);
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
                o[have++] = static_cast<Symbol>(entryValue(e) & 0xFF);  // less the flag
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
            copyMatch(length, distance);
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
                result.end = MarkedEnd::kClean;
                return result;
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
    for (uint64_t bit = fromBit; bit < toBit; ++bit) {
        const uint64_t head = bitsAt(data, size, bit);
        const auto more = [&] { return bit + 64 < sizeBits ? bitsAt(data, size, bit + 64) : 0; };
        if (!headerLooksDynamic(head, more, templates.distanceCodes)) continue;
        BitReader bits(data, size, bit + 3);
        if (readDynamicHeader(bits, templates, tables) == HeaderRead::kOk) return bit;
    }
    return toBit;
}

template <typename Symbol>
MarkedDecode decodeMarked(const uint8_t *data, size_t size, uint64_t startBit, uint64_t stopBit,
                          bool deflate64, MarkedLimits limits, std::vector<Symbol> &symbols) {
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
    const size_t firstKnown = known >= windowSize ? 0 : windowSize - known;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t s = symbols[k];
        if (s < markerBase) {
            out[k] = static_cast<uint8_t>(s);
            continue;
        }
        const uint32_t at = s - markerBase;
        if (at < firstKnown) return false;
        out[k] = window[at];
    }
    return true;
}

template MarkedDecode decodeMarked<uint16_t>(const uint8_t *, size_t, uint64_t, uint64_t, bool,
                                             MarkedLimits, std::vector<uint16_t> &);
template MarkedDecode decodeMarked<uint32_t>(const uint8_t *, size_t, uint64_t, uint64_t, bool,
                                             MarkedLimits, std::vector<uint32_t> &);
template void guessChunk<uint16_t>(const uint8_t *, size_t, uint64_t, uint64_t, uint64_t, bool,
                                   MarkedLimits, bool, ChunkGuess<uint16_t> &);
template void guessChunk<uint32_t>(const uint8_t *, size_t, uint64_t, uint64_t, uint64_t, bool,
                                   MarkedLimits, bool, ChunkGuess<uint32_t> &);
template bool resolveMarkers<uint16_t>(const uint16_t *, size_t, const uint8_t *, uint32_t,
                                       size_t, uint8_t *);
template bool resolveMarkers<uint32_t>(const uint32_t *, size_t, const uint8_t *, uint32_t,
                                       size_t, uint8_t *);

}  // namespace codecs
