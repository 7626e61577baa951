// Explode: compression method 6 (imploded). The member starts with the descriptions of two
// or three Shannon-Fano trees (literals, lengths, distances); then a bit stream of literals
// and matches follows, decoded into the 32 KiB circular window of the workspace and given
// out whenever it is full, until the recorded size is produced. Bit 2 of the general purpose flag selects the literal tree (and a shortest match
// of 3), bit 1 the 8 KiB dictionary (7 plain distance bits instead of 6).
//
// The trees are decoded with the shared table builder; the input bits are complemented
// before each lookup, since the codes are stored inverted.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codecs/decode_tables.h"
#include "codecs/pull_machine.h"
#include "codecs/decoder_state.h"

namespace codecs {

namespace {

constexpr uint32_t kWindowSize = ExplodeState::kWindowSize;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr uint32_t kLiteralSymbols = 256;
constexpr uint32_t kLengthSymbols = 64;
constexpr uint32_t kDistanceSymbols = 64;
constexpr uint64_t kWideDistanceThreshold = 200000;
// The general-purpose flag's bits for the variants.
constexpr uint16_t kFlagEightKDictionary = 0x0002;
constexpr uint16_t kFlagThreeTrees = 0x0004;

enum ExplodeResult : int32_t {
    kDone = 0,
    kBadCode = 1,
    kOversubscribed = 2,
    kNoMemory = 3,
    kBadDescription = 4,
};

// Value tables: base lengths for both shortest matches, distance bases for both dictionary
// sizes, and the extra bits (8 plain bits after symbol 63 of the length tree).
struct ValueTables {
    uint16_t lengthBase2[kLengthSymbols];
    uint16_t lengthBase3[kLengthSymbols];
    uint16_t distanceBase4K[kDistanceSymbols];
    uint16_t distanceBase8K[kDistanceSymbols];
    uint16_t extraBits[kLengthSymbols];
};

constexpr ValueTables makeValueTables() {
    ValueTables t{};
    for (uint32_t s = 0; s < kLengthSymbols; ++s) {
        t.lengthBase2[s] = uint16_t(2 + s);
        t.lengthBase3[s] = uint16_t(3 + s);
        t.distanceBase4K[s] = uint16_t(1 + 64 * s);
        t.distanceBase8K[s] = uint16_t(1 + 128 * s);
        t.extraBits[s] = s == kLengthSymbols - 1 ? 8 : 0;
    }
    return t;
}
constexpr ValueTables kValues = makeValueTables();

// The member's bits: bytes are fetched only as far as a read needs them, and past the
// member's end the last byte fetched stands in (zero before the first).
using BitReader = BulkNeedingBitReader;

// The reader's buffer in locals for the symbol loop (as far as the compiler knows, a byte
// written to the window could be any field of the reader otherwise); the reader itself takes
// them back for its slow paths and at the end.
struct LocalBits {
    BitReader &home;
    uint64_t buffer;
    uint32_t have;
    int32_t reach;
    uint32_t pastEnd;

    explicit LocalBits(BitReader &reader)
        : home(reader),
          buffer(reader.buffer),
          have(reader.have),
          reach(reader.reach),
          pastEnd(reader.pastEnd) {}
    void store() const {
        home.buffer = buffer;
        home.have = have;
        home.reach = reach;
    }
    [[gnu::always_inline]] inline void need(uint32_t n) {
        if (have < n) {
            SpanCursor &bytes = home.bytes;
            if (bytes.end - bytes.loaded >= 8) {
                buffer |= load64(bytes.loaded) << have;
                const uint32_t taken = (63 - have) >> 3;
                bytes.loaded += taken;
                reach -= 8 * static_cast<int32_t>(taken);
                have |= 56;
            } else {
                store();
                home.refill(n);
                buffer = home.buffer;
                have = home.have;
                reach = home.reach;
                pastEnd = home.pastEnd;
            }
        }
        const int32_t furthest = static_cast<int32_t>(n) - static_cast<int32_t>(have);
        reach = furthest > reach ? furthest : reach;
    }
    inline void drop(uint32_t n) {
        buffer >>= n;
        have -= n;
    }
    inline uint32_t low(uint32_t n) const { return static_cast<uint32_t>(buffer) & kLowBitMasks[n]; }
    inline uint32_t invertedLow(uint32_t n) const {
        return ~static_cast<uint32_t>(buffer) & kLowBitMasks[n];
    }
};

// Resolves one code with a set; null for a bit pattern that is no code.
inline const DecodeEntry *decodeCode(LocalBits &bits, const DecodeEntry *set, uint32_t width) {
    bits.need(width);
    const DecodeEntry *entry = set + bits.invertedLow(width);
    while (entry->tag > kTagLinkBase) {
        if (entry->tag == kTagInvalid) return nullptr;
        bits.drop(entry->width);
        const uint32_t m = uint32_t(entry->tag) - kTagLinkBase;
        bits.need(m);
        entry = entry->child + bits.invertedLow(m);
    }
    bits.drop(entry->width);
    return entry;
}

// The sets of one member, released on every path.
struct TreeSets {
    DecodeEntry *literal = nullptr;
    DecodeEntry *length = nullptr;
    DecodeEntry *distance = nullptr;
    TreeSets() = default;
    TreeSets(const TreeSets &) = delete;
    TreeSets &operator=(const TreeSets &) = delete;
    ~TreeSets() {
        freeDecodeTables(literal);
        freeDecodeTables(length);
        freeDecodeTables(distance);
    }
};

// Builds one set; an incomplete code is released here and reported as bad data.
int32_t buildTree(const uint32_t *lengths, uint32_t count, uint32_t simpleCount,
                  const uint16_t *bases, const uint16_t *extra, DecodeEntry *&set,
                  int32_t &width) {
    const TableBuild result =
        buildDecodeTables(lengths, count, simpleCount, bases, extra, set, width);
    if (result == kCodeComplete) return kDone;
    if (result == kCodeIncomplete) {
        freeDecodeTables(set);
        set = nullptr;
        return kBadCode;
    }
    set = nullptr;  // nothing is left allocated when over-subscribed or short of memory
    return result == kCodeOversubscribed ? kOversubscribed : kNoMemory;
}

struct Variant {
    bool literalTree;
    uint32_t distanceBits;  // plain low bits of a distance
};

// Reads the lengths of one tree from its description; 0, or 4 for a description whose runs
// pass the tree's end or do not reach it.
int32_t readTreeLengths(BitReader &source, uint32_t *lengths, uint32_t symbolCount) {
    const uint32_t descriptionBytes = source.fetchByte() + 1;
    uint32_t filled = 0;
    for (uint32_t i = 0; i < descriptionBytes; ++i) {
        const uint32_t byte = source.fetchByte();
        const uint32_t count = (byte >> 4) + 1;
        const uint32_t length = (byte & 0x0Fu) + 1;
        if (filled + count > symbolCount) return kBadDescription;
        for (uint32_t k = 0; k < count; ++k) lengths[filled++] = length;
    }
    return filled == symbolCount ? kDone : kBadDescription;
}

// Bytes the bit reader may take past the member's end before the data counts as run out. The
// reader looks ahead by at most a code's root width, so an intact member ends within a couple of
// bytes past its end; a member whose data ran out before its recorded size stops here instead
// of producing up to 4 GiB from its last byte (its result is still the input mismatch).
constexpr uint32_t kBytesPastEndLimit = 8;

// The decoding, a window at a time: each next() decodes until the window is full (and gives
// it) or the member ends (and gives what the window holds). Its place between calls: the bit
// reader, the trees, the output still owed to the recorded size, and the part of a match not
// yet copied when the window filled.
struct Exploder : MachineEnd {
    const MemberStream &stream;
    ExplodeState &state;
    BitReader source;
    TreeSets sets;
    Variant variant{};
    uint32_t literalWidth = 9;
    uint32_t lengthWidth = 7;
    uint32_t distanceWidth = 7;
    int64_t remaining = 0;          // of the recorded size; beyond 2^63 it cannot be produced
    uint32_t pos = 0;               // the window's next byte
    bool beforeFirstHandOn = true;  // the window has not yet been given once
    bool cancelSeen = false;        // the cancel test, made after each window, was true
    uint32_t copyLeft = 0;          // a match's bytes still to copy, from copyFrom
    uint32_t copyFrom = 0;
    bool begun = false;
    bool windowGiven = false;       // the full window was given: it starts again

    Exploder(const MemberStream &s, ExplodeState &st) : stream(s), state(st), source(s) {}

    DecodeResult halt() {
        source.commit();
        return stopped();
    }

    // A failure of the trees or the codes, with its text.
    bool fail(int32_t result) {
        source.commit();
        switch (result) {
        case kBadCode:
            setDetail(stream, "an incomplete tree, or a bit pattern that is no code");
            return end(DecodeResult::kBadData);
        case kOversubscribed:
            setDetail(stream, "a tree with more codes than its lengths allow");
            return end(DecodeResult::kBadDataOther);
        case kNoMemory:
            setDetail(stream, "no memory for the trees' tables");
            return end(DecodeResult::kNoMemory);
        default:
            setDetail(stream, "a tree description that does not describe its tree");
            return end(DecodeResult::kBadDescription);
        }
    }

    // Reads and builds the trees; false when they are bad.
    bool begin() {
        variant = Variant{(stream.flags & kFlagThreeTrees) != 0,
                          (stream.flags & kFlagEightKDictionary) != 0 ? 7u : 6u};
        int32_t literalBits = 9;
        int32_t lengthBits = 7;
        int32_t distanceBits = stream.compressedSize > kWideDistanceThreshold ? 8 : 7;
        uint32_t lengths[kLiteralSymbols];
        int32_t result;
        if (variant.literalTree) {
            if ((result = readTreeLengths(source, lengths, kLiteralSymbols)) != kDone) return fail(result);
            result = buildTree(lengths, kLiteralSymbols, kLiteralSymbols, nullptr, nullptr,
                               sets.literal, literalBits);
            if (result != kDone) return fail(result);
        }
        if ((result = readTreeLengths(source, lengths, kLengthSymbols)) != kDone) return fail(result);
        result = buildTree(lengths, kLengthSymbols, 0,
                           variant.literalTree ? kValues.lengthBase3 : kValues.lengthBase2,
                           kValues.extraBits, sets.length, lengthBits);
        if (result != kDone) return fail(result);
        if ((result = readTreeLengths(source, lengths, kDistanceSymbols)) != kDone) return fail(result);
        result = buildTree(lengths, kDistanceSymbols, 0,
                           variant.distanceBits == 7 ? kValues.distanceBase8K : kValues.distanceBase4K,
                           kValues.extraBits, sets.distance, distanceBits);
        if (result != kDone) return fail(result);
        literalWidth = uint32_t(literalBits);
        lengthWidth = uint32_t(lengthBits);
        distanceWidth = uint32_t(distanceBits);
        remaining = static_cast<int64_t>(std::min<uint64_t>(stream.uncompressedSize, INT64_MAX));
        cancelSeen = isCancelled(stream);
        return true;
    }

    // Copies on in the match; true when the window filled. Parts of it that reach before the
    // member's first byte come out as zeros.
    bool copyOn() {
        uint8_t *const window = state.window;
        while (copyLeft > 0) {
            copyFrom &= kWindowMask;
            const uint32_t run = std::min(copyLeft, kWindowSize - std::max(copyFrom, pos));
            uint8_t *dest = window + pos;
            if (beforeFirstHandOn && copyFrom >= pos) {
                std::memset(dest, 0, run);
            } else if (copyFrom < pos && pos - copyFrom < run) {
                // Overlaps its own output: bytes written earlier in the run are copied again.
                const uint8_t *from = window + copyFrom;
                for (uint32_t i = 0; i < run; ++i) dest[i] = from[i];
            } else if (copyFrom < pos && pos - copyFrom < 16) {
                std::memmove(dest, window + copyFrom, run);
            } else {
                // Sixteen bytes a move. The overrun lands either behind the window or on bytes
                // older than any distance reaches, which are written again before they are read.
                copyBySixteen(dest, window + copyFrom, run);
            }
            pos += run;
            copyFrom += run;
            copyLeft -= run;
            if (pos == kWindowSize) return true;
        }
        return false;
    }

    bool giveWindow(OutputPiece &piece) {
        windowGiven = true;
        piece = {state.window, kWindowSize};
        return true;
    }

    bool next(OutputPiece &piece) {
        if (over) return false;
        if (!begun) {
            begun = true;
            if (!begin()) return false;
        }
        if (windowGiven) {
            windowGiven = false;
            beforeFirstHandOn = false;
            pos = 0;
            if (isCancelled(stream)) cancelSeen = true;
            // A match goes on to its end, cancelled or not.
            if (copyOn()) return giveWindow(piece);
        }
        // The reader's buffer and the window's position in locals from here on.
        LocalBits bits(source);
        uint8_t *const window = state.window;
        uint32_t at = pos;
        int32_t result = kDone;
        while (remaining > 0 && !cancelSeen && bits.pastEnd <= kBytesPastEndLimit) {
            bits.need(1);
            const bool literal = bits.low(1) != 0;
            bits.drop(1);
            if (literal) {
                --remaining;
                uint8_t byte;
                if (variant.literalTree) {
                    const DecodeEntry *e = decodeCode(bits, sets.literal, literalWidth);
                    if (e == nullptr) {
                        result = kBadCode;
                        break;
                    }
                    byte = uint8_t(e->value);
                } else {
                    bits.need(8);
                    byte = uint8_t(bits.low(8));
                    bits.drop(8);
                }
                window[at++] = byte;
                if (at == kWindowSize) {
                    pos = at;
                    bits.store();
                    return giveWindow(piece);
                }
                continue;
            }

            bits.need(variant.distanceBits);
            const uint32_t low = bits.low(variant.distanceBits);
            bits.drop(variant.distanceBits);
            const DecodeEntry *d = decodeCode(bits, sets.distance, distanceWidth);
            if (d == nullptr) {
                result = kBadCode;
                break;
            }
            const uint32_t src = at - low - d->value;

            const DecodeEntry *l = decodeCode(bits, sets.length, lengthWidth);
            if (l == nullptr) {
                result = kBadCode;
                break;
            }
            uint32_t length = l->value;
            if (l->tag != 0) {
                bits.need(8);
                length += bits.low(8);
                bits.drop(8);
            }
            remaining -= int64_t(length);
            const uint32_t from = src & kWindowMask;
            if (from + 16 <= at && at + length < kWindowSize) {
                // The common match: behind it in this pass, 16 bytes back or more, and ending
                // before the window is full. Sixteen bytes a move, as in copyOn.
                copyBySixteen(window + at, window + from, length);
                at += length;
                continue;
            }
            copyLeft = length;
            copyFrom = src;
            pos = at;
            if (copyOn()) {
                bits.store();
                return giveWindow(piece);
            }
            at = pos;
        }
        pos = at;
        bits.store();
        if (result != kDone) return fail(result);
        source.commit();
        over = true;
        // Every byte fetched counts, those that found the member's end too: the data was used
        // exactly when the count comes to the compressed size.
        ended = cancelSeen ? DecodeResult::kStopped
                : source.bytes.consumed + source.bytes.missing != stream.compressedSize
                    ? DecodeResult::kDoneInputLeft
                    : DecodeResult::kDone;
        piece = {state.window, pos};
        return true;
    }
};

}  // namespace

DecodeResult explode(const MemberStream &stream, ExplodeState &state) {
    Exploder decoder(stream, state);
    return pushAll(stream, decoder);
}

std::unique_ptr<PullDecoder::Machine> pullExplode(const MemberStream &stream, ExplodeState &state) {
    return machineOf<Exploder>(stream, state);
}

}  // namespace codecs
