// Inflate (compression method 8) and Deflate64 (method 9): decodes a stream of stored, fixed
// and dynamic blocks and hands the output on in pieces as long as the window (32768 bytes,
// or 65536 for Deflate64). Deflate64 differs only in its window, in length code 285 (base 3
// with 16 extra bits instead of the length 258) and in distance codes 30 and 31 (bases 32769
// and 49153, 14 extra bits).
//
// How it goes fast while behaving exactly like a byte-at-a-time decoder:
// - input comes in bulk from the stream's spans, never past the member's last byte; a 64-bit
//   bit buffer is refilled eight bytes at a time while enough member bytes are at hand, and
//   one byte at a time near their end; the member's last bytes go through the fast loop on a
//   zero-padded copy, whose result stands only if no padding bit was used;
// - codes are resolved by packed one- or two-level tables built per block by doubling (the
//   fixed codes' tables are built at compile time); a length or distance entry drops its code
//   and its extra bits in one shift, and so does a repeat of the code lengths;
// - the fast loop takes up to four literals per refill and looks the next code up before the
//   refill whenever the bits for it are already there, so that the refill is off the chain
//   from one code to the next; it is compiled once more for processors with BMI2;
// - output is written to a linear area of pieces behind the last window's worth of history,
//   so that matches copy with wide moves; each full piece is given out straight from where it
//   was decoded, exactly when a circular window would fill, and the history moves down only
//   when the area is used up;
// - the cancel test comes after every piece, at the start of each block's codes and between
//   blocks.
// The decoder is driven from outside (Inflater::next): it decodes until a piece is full and
// returns it, with its place kept in its fields: the bit buffer and the span, the phase (a
// block header next, or the rest of a stored block, or the codes of a fixed or dynamic block,
// whose tables stay in the workspace), the stored bytes still to copy. The fast loop leaves
// off at a piece's end anyway, so stopping there costs a return and a call per piece. The
// push form (inflate) hands each piece on.
// A distance that reaches before the member's first byte is bad data, so nothing of an
// earlier member can leak into this one. A stream cut short ends with bad data as soon as a
// code would need a bit past the member's last byte.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "codecs/decoder_state.h"
#include "codecs/inflate_tables.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define PUNZIP_INFLATE_BMI2 1
#else
#define PUNZIP_INFLATE_BMI2 0
#endif

// The fast loop's small helpers are lambdas inside it; in the BMI2 build of the loop they use
// BMI2's instructions, which the compiler takes only inside a function built for BMI2. Forced
// inline, they are part of the loop at every optimisation level (without it, -O0 and -Og keep
// them as functions of their own, built for the plain processor, and refuse the builtin).
#if defined(__GNUC__)
#define PUNZIP_INLINE_LAMBDA __attribute__((always_inline))
#else
#define PUNZIP_INLINE_LAMBDA
#endif

namespace codecs {

namespace {

// Results of the block decoders.
constexpr int32_t kDone = 0;
constexpr int32_t kBadData = 1;
constexpr int32_t kBadDataOther = 2;
constexpr int32_t kPaused = 3;  // a piece is full: the block goes on at the next call

// The packed tables and the codes' constants are in inflate_tables.h, shared with the
// chunk decoder of inflate_chunks.cpp.
using namespace deflate_codes;


// Through a register, so that overlapping moves (a distance below 8) are well defined.
inline void copy8(uint8_t *to, const uint8_t *from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}

// The low n bits, n from 0 to 63.
constexpr auto kLowMasks64 = [] {
    struct Masks {
        uint64_t value[64];
        constexpr uint64_t operator[](uint32_t n) const { return value[n]; }
    } m{};
    for (uint32_t n = 0; n < 64; ++n) m.value[n] = (uint64_t(1) << n) - 1;
    return m;
}();

struct Bytes16 {
    uint64_t low, high;
};
// Sixteen bytes through registers; the two ranges must not overlap.
inline void copy16(uint8_t *to, const uint8_t *from) {
    Bytes16 v;
    std::memcpy(&v, from, 16);
    std::memcpy(to, &v, 16);
}

enum class Step { Continue, EndOfBlock, Bad, Stop };

// What the decoder does at its next call.
enum class Phase : uint8_t {
    kBlockStart,  // read a block header
    kStored,      // copy the rest of a stored block
    kFixed,       // decode on in a block of the fixed codes
    kDynamic,     // decode on in a dynamic block, its tables in the workspace
    kFinal,       // the last piece was given: the decoding has ended
    kEnded,
};

// ---- The decoder of one member ------------------------------------------------------------

struct Inflater {
    const MemberStream &stream;
    InflateState &state;
    const bool deflate64;
    const SymbolTemplates &templates;
    const FixedTables &fixed;
    const uint32_t window;          // history kept, and the size of each piece handed on
    uint8_t *const areaEnd;         // where the last piece that fits before a move ends
    uint8_t *pieceStart;            // the output: history before it, the piece from it
    uint8_t *pieceEnd;

    const uint8_t *in = nullptr;         // next member byte of the current span
    const uint8_t *inEnd = nullptr;
    const uint8_t *spanBegin = nullptr;  // where consumption is counted from
    bool inputDone = false;              // the stream has no more bytes
    uint64_t bitBuf = 0;                 // next bit is the lowest; nothing above bitCount
    uint32_t bitCount = 0;
    uint32_t padBits = 0;                // zero bits standing in for bytes past the member
    uint8_t *out = nullptr;              // next output position
    uint8_t *lowest = nullptr;           // the member's first byte, or the history's start
    bool pieceReady = false;             // the piece at pieceStart is full and was given out
    bool cancelSeen = false;             // the cancel test was true
    bool tailCareful = false;            // the span's last bytes go the careful way
    uint64_t takenBefore = 0;            // member bytes used from the spans before this one
    uint64_t handedOnBytes = 0;          // output handed on so far
    const char *why = nullptr;           // what was wrong, when a block decoder knows

    Phase phase = Phase::kBlockStart;
    bool lastBlock = false;              // the current (or last) block is the stream's last
    uint32_t storedLeft = 0;             // bytes of the stored block still to copy
    InflateResume *resume = nullptr;     // decoding to a block boundary (inflateFrom)
    DecodeResult ended = DecodeResult::kDone;

    Inflater(const MemberStream &s, InflateState &st, bool wide)
        : stream(s),
          state(st),
          deflate64(wide),
          templates(wide ? kDeflate64Templates : kDeflateTemplates),
          fixed(wide ? kDeflate64Fixed : kDeflateFixed),
          window(wide ? kDeflate64Window : kDeflateWindow),
          areaEnd(st.output + window + kInflatePieceArea),
          pieceStart(st.output + window),
          pieceEnd(st.output + 2 * size_t(window)) {
        out = lowest = pieceStart;
    }

    bool nextSpan() {
        if (inputDone) return false;
        if (in != spanBegin) stream.consume(stream.context, static_cast<size_t>(in - spanBegin));
        takenBefore += static_cast<size_t>(in - spanBegin);
        const InputSpan span = stream.available(stream.context);
        if (span.size == 0) {
            inputDone = true;
            spanBegin = in = inEnd = nullptr;
            return false;
        }
        spanBegin = in = span.data;
        inEnd = span.data + span.size;
        tailCareful = false;
        return true;
    }

    // Makes at least n bits available (n at most 32): eight bytes at a time while the span
    // holds that many, else one byte at a time; past the member's end zero bits stand in,
    // counted in padBits.
    inline void need(uint32_t n) {
        if (bitCount >= n) return;
        if (inEnd - in >= 8) {
            bitBuf |= load64(in) << bitCount;
            in += (63 - bitCount) >> 3;
            bitCount |= 56;
            bitBuf &= (uint64_t(1) << bitCount) - 1;  // nothing above bitCount
            return;
        }
        needSlowly(n);
    }
    void needSlowly(uint32_t n) {
        while (bitCount < n) {
            if (in == inEnd && !nextSpan()) {
                noteMissing(stream, 1);
                padBits += 8;
                bitCount += 8;
                continue;
            }
            bitBuf |= uint64_t(*in++) << bitCount;
            bitCount += 8;
        }
    }

    // Whether the span reaches the member's end as its compressed size has it (rather than
    // ending where more spans follow).
    bool spanEndsMember() const {
        return takenBefore + static_cast<size_t>(inEnd - spanBegin) >= stream.compressedSize;
    }

    // Drops n bits; false when that would use a bit past the member's end.
    inline bool drop(uint32_t n) {
        if (n + padBits > bitCount) return false;
        bitBuf >>= n;
        bitCount -= n;
        return true;
    }

    inline uint32_t peek(uint32_t n) const {
        return static_cast<uint32_t>(bitBuf & ((uint64_t(1) << n) - 1));
    }

    // The piece given out last is history now: the next one follows it, and once the area
    // is used up the last window's worth and what follows it move down.
    void takePiece() {
        handedOnBytes += window;
        pieceStart = pieceEnd;
        pieceEnd += window;
        if (pieceEnd <= areaEnd) return;
        const uint8_t *const keepFrom = pieceStart - window;
        const ptrdiff_t shift = keepFrom - state.output;
        std::memmove(state.output, keepFrom, static_cast<size_t>(out - keepFrom));
        pieceStart -= shift;
        pieceEnd -= shift;
        out -= shift;
        lowest = (lowest - state.output >= shift) ? lowest - shift : state.output;
    }

    // After output was added: true when a piece is full, which the decoding stops to give
    // out (a Deflate64 match that starts at a piece's end may fill more than one).
    inline bool afterOutput() {
        if (out < pieceEnd) return false;
        pieceReady = true;
        return true;
    }

    // Codes, the careful way (near the member's end and for block headers).

    // Decodes one code and drops its bits (not its extra bits); false on an invalid code or a
    // code that runs past the member's end.
    bool decodeCareful(const uint32_t *table, uint32_t rootBits, uint32_t &entry) {
        need(rootBits);
        uint32_t e = table[peek(rootBits)];
        if (e & kSubTableFlag) {
            if (!drop(rootBits)) return false;
            need(entryCodeBits(e));
            e = table[entryValue(e) + peek(entryCodeBits(e))];
        }
        if (e == kInvalidEntry || !drop(entryCodeBits(e))) return false;
        entry = e;
        return true;
    }

    bool readBits(uint32_t n, uint32_t &value) {
        need(n);
        value = peek(n);
        return drop(n);
    }

    // One literal/length code and its match, one byte at a time.
    Step symbolCareful(const uint32_t *lit, uint32_t litBits, const uint32_t *dist,
                       uint32_t distBits) {
        uint32_t e = 0;
        if (!decodeCareful(lit, litBits, e)) return Step::Bad;
        if (e & kLiteralFlag) {
            *out++ = static_cast<uint8_t>(entryValue(e));
            return afterOutput() ? Step::Stop : Step::Continue;
        }
        if (e & kEndFlag) return Step::EndOfBlock;
        uint32_t extra = 0;
        if (!readBits(entryExtraBits(e), extra)) return Step::Bad;
        const uint32_t length = entryValue(e) + extra;
        if (!decodeCareful(dist, distBits, e)) return Step::Bad;
        if (!readBits(entryExtraBits(e), extra)) return Step::Bad;
        const uint32_t distance = entryValue(e) + extra;
        if (distance > static_cast<uint32_t>(out - lowest)) return Step::Bad;
        const uint8_t *from = out - distance;
        for (uint32_t k = 0; k < length; ++k) out[k] = from[k];
        out += length;
        return afterOutput() ? Step::Stop : Step::Continue;
    }

    template <bool kWide, uint32_t kLitBits, uint32_t kDistBits, bool kBmi2>
    [[gnu::always_inline]] inline Step symbolsFast(const uint32_t *lit, const uint32_t *dist);
    template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
    Step symbolsFastPlain(const uint32_t *lit, const uint32_t *dist);
#if PUNZIP_INFLATE_BMI2
    template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
    __attribute__((target("bmi2"))) Step symbolsFastBmi2(const uint32_t *lit, const uint32_t *dist);
#endif

    template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
    Step symbolsFastAny(const uint32_t *lit, const uint32_t *dist);
    template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
    Step symbolsFastTail(const uint32_t *lit, const uint32_t *dist);

    // Decodes a block's codes from its start (after the cancel test) or on from where they
    // were left, up to its end of block: kDone (or cancelled), kPaused, kBadData.
    template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
    int32_t symbols(const uint32_t *lit, const uint32_t *dist);
    template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
    int32_t symbolsOn(const uint32_t *lit, const uint32_t *dist);

    int32_t storedBlock();
    int32_t storedCopy();
    int32_t fixedBlock();
    int32_t fixedCodes();
    int32_t dynamicBlock();
    int32_t dynamicCodes();
    int32_t nextBlock(bool &last);
    void returnUnusedInput();

    void startInput();
    bool startFrom(InflateResume &from);
    bool next(OutputPiece &piece);
    DecodeResult halt();
    DecodeResult result() const { return ended; }
};

// Codes, the fast way.
//
// Decodes codes while enough member bytes are at hand and the piece has room; the bit buffer
// then always holds real bits only. Each turn of the loop starts with the next literal/length
// entry already looked up, so that its load overlaps a match copy. A turn refills at most
// twice (14 bytes) for inflate, and once more between a Deflate64 length with its 16 extra
// bits and its distance: the margins below cover that.
template <bool kWide>
constexpr ptrdiff_t kFastInputMargin = kWide ? 24 : 16;

template <bool kWide, uint32_t kLitBits, uint32_t kDistBits, bool kBmi2>
inline Step Inflater::symbolsFast(const uint32_t *lit, const uint32_t *dist) {
    const uint8_t *inPos = in;
    const uint8_t *const inLimit = inEnd - kFastInputMargin<kWide>;
    uint64_t buf = bitBuf;
    uint32_t count = bitCount;
    uint8_t *o = out;
    uint8_t *const lowOut = lowest;
    constexpr uint64_t litMask = (uint64_t(1) << kLitBits) - 1;
    static_assert(5 * kLitBits <= 56, "four root literals and a lookup within one refill");
    constexpr uint64_t distMask = (uint64_t(1) << kDistBits) - 1;
    Step step = Step::Continue;
    // Up to four literals go out per turn; the piece must end exactly after one of them.
    uint8_t *const outLimit = pieceEnd - 3;

    // Only the low byte of `count` is the bit count: an entry is taken off it whole, as its
    // low byte holds the bits it consumes, and a borrow never reaches down into that byte.
    // Refills to 56 bits or more, at most 7 bytes. Bits above the count may hold the next
    // bytes already; the load puts the same bytes there again.
#define PUNZIP_REFILL()                                                                      \
    do {                                                                                     \
        buf |= load64(inPos) << (count & 63);                                                \
        inPos += 7 - ((count >> 3) & 7);                                                     \
        count |= 56;                                                                         \
    } while (0)
#define PUNZIP_CONSUME(entry)                                                                \
    do {                                                                                     \
        buf >>= (entry) & 63;                                                                \
        count -= (entry);                                                                    \
    } while (0)

    // The low n bits of x (n from 0 to 63): one instruction with BMI2, which takes n from
    // the low byte of its operand, so that an entry's low byte serves as it is. (Clang
    // refuses the builtin outside a function built for BMI2, but makes the same instruction
    // of the plain mask there.)
    const auto lowBits = [](uint64_t x, uint32_t n) PUNZIP_INLINE_LAMBDA {
#if PUNZIP_INFLATE_BMI2 && !defined(__clang__)
        if constexpr (kBmi2) return static_cast<uint64_t>(__builtin_ia32_bzhi_di(x, n));
#endif
        if constexpr (kBmi2) return x & ((uint64_t(1) << (n & 63)) - 1);
        return x & kLowMasks64[n & 63];
    };
    // A sub-table's index: as many bits as its link says.
    const auto subIndex = [&](uint64_t x, uint32_t link) PUNZIP_INLINE_LAMBDA {
        return static_cast<uint32_t>(lowBits(x, entryCodeBits(link)));
    };
    // The extra bits of a length or distance entry (no flags: its code's width is all there
    // is from bit 8 to 13) from the bits as they were before its code.
    const auto extraOf = [&](uint64_t before, uint32_t entry) PUNZIP_INLINE_LAMBDA {
        return static_cast<uint32_t>(lowBits(before, entry & 0xFF) >> ((entry >> 8) & 63));
    };

    if (inPos > inLimit || o >= outLimit) return step;
    PUNZIP_REFILL();
    uint32_t e = lit[buf & litMask];
    while (inPos <= inLimit && o < outLimit) {
        // A literal of the root table takes at most kLitBits (11) of the 56 bits or more at
        // hand: four of them leave enough for the next lookup, which goes ahead of the
        // refill rather than waiting for it.
        if (e & kLiteralFlag) {
            PUNZIP_CONSUME(e);
            *o++ = static_cast<uint8_t>(e >> 16);
            e = lit[buf & litMask];
            if (e & kLiteralFlag) {
                PUNZIP_CONSUME(e);
                *o++ = static_cast<uint8_t>(e >> 16);
                e = lit[buf & litMask];
                if (e & kLiteralFlag) {
                    PUNZIP_CONSUME(e);
                    *o++ = static_cast<uint8_t>(e >> 16);
                    e = lit[buf & litMask];
                    if (e & kLiteralFlag) {
                        PUNZIP_CONSUME(e);
                        *o++ = static_cast<uint8_t>(e >> 16);
                        e = lit[buf & litMask];
                        PUNZIP_REFILL();
                        continue;
                    }
                }
            }
            // A length and its distance need up to 48 bits (Deflate64: up to 60).
            PUNZIP_REFILL();
        }
        uint64_t before = buf;  // the bits as they were before the code
        if (e & kExceptional) {
            if (e & kSubTableFlag) {
                PUNZIP_CONSUME(e);
                e = lit[entryValue(e) + subIndex(buf, e)];
                before = buf;
                if (e & kLiteralFlag) {
                    PUNZIP_CONSUME(e);
                    *o++ = static_cast<uint8_t>(e >> 16);
                    PUNZIP_REFILL();
                    e = lit[buf & litMask];
                    continue;
                }
            }
            if (e & kExceptional) {
                if (e & kEndFlag) {
                    PUNZIP_CONSUME(e);
                    step = Step::EndOfBlock;
                } else {
                    step = Step::Bad;
                }
                break;
            }
        }
        // A length: its code and extra bits go at once.
        PUNZIP_CONSUME(e);
        const uint32_t length = entryValue(e) + extraOf(before, e);
        if constexpr (kWide) {
            // Up to 31 bits went to the length; its distance may need 29 more.
            if ((count & 0xFF) < 29) PUNZIP_REFILL();
        }

        e = dist[buf & distMask];
        before = buf;
        if (e & kExceptional) {
            if (!(e & kSubTableFlag)) {
                step = Step::Bad;
                break;
            }
            PUNZIP_CONSUME(e);
            e = dist[entryValue(e) + subIndex(buf, e)];
            before = buf;
            if (e & kExceptional) {
                step = Step::Bad;
                break;
            }
        }
        PUNZIP_CONSUME(e);
        const uint32_t distance = entryValue(e) + extraOf(before, e);
        if (distance > static_cast<uint32_t>(o - lowOut)) {
            step = Step::Bad;
            break;
        }
        // The next lookup goes ahead of the refill when the bits for it are at hand, as they
        // nearly always are.
        if ((count & 0xFF) >= kLitBits) [[likely]] {
            e = lit[buf & litMask];
            PUNZIP_REFILL();
        } else {
            PUNZIP_REFILL();
            e = lit[buf & litMask];
        }

        // The copy may write up to 31 bytes past its end, into room not yet produced.
        const uint8_t *from = o - distance;
        uint8_t *const end = o + length;
        // A move never overlaps its own source; a later move of a turn may read what an
        // earlier one wrote, which is then already in place.
        if (distance >= 16) {
            do {
                copy16(o, from);
                copy16(o + 16, from + 16);
                o += 32;
                from += 32;
            } while (o < end);
        } else if (distance >= 8) {
            do {
                copy8(o, from);
                copy8(o + 8, from + 8);
                o += 16;
                from += 16;
            } while (o < end);
        } else if (distance == 1) {
            uint64_t pattern = uint64_t(*from) * 0x0101010101010101ull;
            do {
                std::memcpy(o, &pattern, 8);
                o += 8;
            } while (o < end);
        } else {
            // Each move of eight carries `distance` correct bytes; the rest is rewritten.
            do {
                copy8(o, from);
                o += distance;
                from += distance;
            } while (o < end);
        }
        o = end;
    }
#undef PUNZIP_REFILL
#undef PUNZIP_CONSUME

    in = inPos;
    bitCount = count & 0xFF;
    bitBuf = buf & ((uint64_t(1) << bitCount) - 1);
    out = o;
    return step;
}

// The fast loop compiled twice: for any x86-64 processor, and with the BMI2 shifts and masks
// (a shift by a count in any register, the low bits of a word in one step) for those that
// have them.
template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
Step Inflater::symbolsFastPlain(const uint32_t *lit, const uint32_t *dist) {
    return symbolsFast<kWide, kLitBits, kDistBits, false>(lit, dist);
}
#if PUNZIP_INFLATE_BMI2
template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
__attribute__((target("bmi2"))) Step Inflater::symbolsFastBmi2(const uint32_t *lit,
                                                               const uint32_t *dist) {
    return symbolsFast<kWide, kLitBits, kDistBits, true>(lit, dist);
}

bool haveBmi2() {
    static const bool have = __builtin_cpu_supports("bmi2");
    return have;
}
#endif

template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
inline Step Inflater::symbolsFastAny(const uint32_t *lit, const uint32_t *dist) {
#if PUNZIP_INFLATE_BMI2
    return haveBmi2() ? symbolsFastBmi2<kWide, kLitBits, kDistBits>(lit, dist)
                      : symbolsFastPlain<kWide, kLitBits, kDistBits>(lit, dist);
#else
    return symbolsFastPlain<kWide, kLitBits, kDistBits>(lit, dist);
#endif
}

// The fast loop over the member's last bytes (fewer than its margin): a copy of them with
// zeros behind stands in for the span. Whatever the loop did is kept only when it used no bit
// of the zeros and found nothing wrong; else everything goes back as it was (the bytes it wrote
// lie past the output and were not handed on) and the careful way takes the rest of the span,
// so that the end of the member and bad data come out exactly as it finds them. The loop may
// load eight bytes of zeros: by then a stream that ends within the real bytes has ended,
// since the buffer cannot hold more than 63 bits; so a stream that does not end there stops
// after a few codes of zeros.
template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
Step Inflater::symbolsFastTail(const uint32_t *lit, const uint32_t *dist) {
    uint8_t padded[64] = {};
    static_assert(2 * kFastInputMargin<kWide> + 8 <= sizeof padded,
                  "the span's rest, eight bytes of zeros and the margin");
    const size_t rest = static_cast<size_t>(inEnd - in);
    if (rest != 0) std::memcpy(padded, in, rest);
    const uint8_t *const spanIn = in;
    const uint8_t *const spanEnd = inEnd;
    const uint64_t bufBefore = bitBuf;
    const uint32_t countBefore = bitCount;
    uint8_t *const outBefore = out;
    in = padded;
    inEnd = padded + rest + 8 + kFastInputMargin<kWide>;
    const Step step = symbolsFastAny<kWide, kLitBits, kDistBits>(lit, dist);
    const size_t loaded = static_cast<size_t>(in - padded);
    // Bytes of zeros loaded beyond the copy's real ones: all still in the buffer, or used.
    const size_t zeros = loaded > rest ? loaded - rest : 0;
    inEnd = spanEnd;
    if (step == Step::Bad || 8 * zeros > bitCount) {
        in = spanIn;
        bitBuf = bufBefore;
        bitCount = countBefore;
        out = outBefore;
        tailCareful = true;
        return Step::Continue;
    }
    in = spanIn + (loaded - zeros);
    bitCount -= static_cast<uint32_t>(8 * zeros);
    bitBuf &= kLowMasks64[bitCount];
    return step;
}

template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
int32_t Inflater::symbols(const uint32_t *lit, const uint32_t *dist) {
    if (isCancelled(stream)) {
        cancelSeen = true;
        return kDone;
    }
    return symbolsOn<kWide, kLitBits, kDistBits>(lit, dist);
}

template <bool kWide, uint32_t kLitBits, uint32_t kDistBits>
int32_t Inflater::symbolsOn(const uint32_t *lit, const uint32_t *dist) {
    for (;;) {
        Step step;
        if (out < pieceEnd - 3 && inEnd - in >= kFastInputMargin<kWide>) {
            step = symbolsFastAny<kWide, kLitBits, kDistBits>(lit, dist);
            if (step == Step::Continue && afterOutput()) step = Step::Stop;
        } else if (out < pieceEnd - 3 && !tailCareful && padBits == 0 && spanEndsMember()) {
            step = symbolsFastTail<kWide, kLitBits, kDistBits>(lit, dist);
            if (step == Step::Continue && afterOutput()) step = Step::Stop;
        } else {
            step = symbolCareful(lit, kLitBits, dist, kDistBits);
        }
        switch (step) {
        case Step::Continue: break;
        case Step::EndOfBlock: return kDone;
        case Step::Stop: return kPaused;
        case Step::Bad: return kBadData;
        }
    }
}

// ---- Blocks -------------------------------------------------------------------------------

int32_t Inflater::storedBlock() {
    if (!drop(bitCount % 8)) return kBadData;
    uint32_t length = 0, complement = 0;
    if (!readBits(16, length) || !readBits(16, complement)) return kBadData;
    if ((length ^ 0xFFFF) != complement) {
        why = "a stored block's length and its complement differ";
        return kBadData;
    }
    if (length != 0 && isCancelled(stream)) {
        cancelSeen = true;
        return kDone;
    }
    storedLeft = length;
    phase = Phase::kStored;
    return storedCopy();
}

int32_t Inflater::storedCopy() {
    // Whole bytes still in the bit buffer come first, then the member's bytes directly.
    while (storedLeft != 0 && bitCount >= 8) {
        uint32_t byte = 0;
        if (!readBits(8, byte)) return kBadData;
        *out++ = static_cast<uint8_t>(byte);
        --storedLeft;
        if (afterOutput()) return kPaused;
    }
    while (storedLeft != 0) {
        if (in == inEnd && !nextSpan()) return kBadData;  // the member ends inside
        const size_t piece = std::min<size_t>(
            {storedLeft, static_cast<size_t>(inEnd - in), static_cast<size_t>(pieceEnd - out)});
        std::memcpy(out, in, piece);
        out += piece;
        in += piece;
        storedLeft -= static_cast<uint32_t>(piece);
        if (afterOutput()) return kPaused;
    }
    return kDone;
}

int32_t Inflater::fixedBlock() {
    phase = Phase::kFixed;
    return deflate64 ? symbols<true, 9, 5>(fixed.literal, fixed.distance)
                     : symbols<false, 9, 5>(fixed.literal, fixed.distance);
}

int32_t Inflater::fixedCodes() {
    return deflate64 ? symbolsOn<true, 9, 5>(fixed.literal, fixed.distance)
                     : symbolsOn<false, 9, 5>(fixed.literal, fixed.distance);
}

int32_t Inflater::dynamicBlock() {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!readBits(5, hlit) || !readBits(5, hdist) || !readBits(4, hclen)) return kBadData;
    const uint32_t literalCount = 257 + hlit, distanceCount = 1 + hdist;
    if (literalCount > 286 || distanceCount > templates.distanceCodes) {
        why = "a block header counts more codes than the format has";
        return kBadData;
    }

    uint8_t codeLengthLengths[19] = {};
    for (uint32_t k = 0; k < 4 + hclen; ++k) {
        uint32_t v = 0;
        if (!readBits(3, v)) return kBadData;
        codeLengthLengths[kCodeLengthOrder[k]] = static_cast<uint8_t>(v);
    }
    uint32_t codeLengthTable[1u << kCodeLengthRootBits];
    TableBuild built = buildTable(codeLengthLengths, 19, templates.codeLength, kCodeLengthRootBits,
                                  codeLengthTable, 1u << kCodeLengthRootBits);
    if (built != kCodeComplete) {
        why = "the code length code is not a complete prefix code";
        return built == kCodeOversubscribed ? kBadDataOther : kBadData;
    }

    // The literal/length and distance lengths form one list; a repeat may cross from one
    // into the other but not past the end.
    uint8_t lengths[286 + 32];
    const uint32_t total = literalCount + distanceCount;
    uint32_t filled = 0;
    uint8_t previous = 0;
    // A repeat of the previous length or of zeros; false when it runs past the last length.
    const auto repeatLength = [&](uint32_t symbol, uint32_t extra) {
        const uint32_t repeat = extra + (symbol == 18 ? 11 : 3);
        if (repeat > total - filled) return false;
        const uint8_t value = symbol == 16 ? previous : 0;
        std::memset(lengths + filled, value, repeat);
        filled += repeat;
        previous = value;
        return true;
    };
    // In bulk while the span holds eight bytes more and no zero bits stand in for missing
    // ones: the buffer in locals, refilled to 56 bits or more whenever a code and its extra
    // bits (at most 14) might not be there, and each code taken with its extra bits at once.
    if (padBits == 0) {
        uint64_t buf = bitBuf;
        uint32_t count = bitCount;
        const uint8_t *p = in;
        while (filled < total) {
            if (count < 14) {
                if (inEnd - p < 8) break;
                buf |= load64(p) << count;
                p += (63 - count) >> 3;
                count |= 56;
            }
            const uint32_t e = codeLengthTable[buf & ((1u << kCodeLengthRootBits) - 1)];
            if (e & kExceptional) break;  // no such code: the careful reader says so
            const uint32_t extra = static_cast<uint32_t>((buf & kLowMasks64[entryBits(e)]) >>
                                                         entryCodeBits(e));
            buf >>= entryBits(e);
            count -= entryBits(e);
            const uint32_t symbol = entryValue(e);
            if (symbol < 16) {
                previous = static_cast<uint8_t>(symbol);
                lengths[filled++] = previous;
            } else if (!repeatLength(symbol, extra)) {
                return kBadData;
            }
        }
        in = p;
        bitCount = count;
        bitBuf = buf & kLowMasks64[count];
    }
    while (filled < total) {
        uint32_t e = 0;
        if (!decodeCareful(codeLengthTable, kCodeLengthRootBits, e)) return kBadData;
        const uint32_t symbol = entryValue(e);
        if (symbol < 16) {
            previous = static_cast<uint8_t>(symbol);
            lengths[filled++] = previous;
            continue;
        }
        uint32_t extra = 0;
        if (!readBits(entryExtraBits(e), extra) || !repeatLength(symbol, extra)) return kBadData;
    }

    built = buildTable(lengths, literalCount, templates.literalLength, kLiteralRootBits,
                       state.literalTable, kLiteralTableSize);
    if (built == kCodeComplete)
        built = buildTable(lengths + literalCount, distanceCount, templates.distance,
                           kDistanceRootBits, state.distanceTable, kDistanceTableSize);
    if (built != kCodeComplete) {
        why = built == kCodeOversubscribed ? "a block's code is over-subscribed"
                                           : "a block's code is incomplete";
        return built == kCodeOversubscribed ? kBadDataOther : kBadData;
    }
    phase = Phase::kDynamic;
    return deflate64 ? symbols<true, kLiteralRootBits, kDistanceRootBits>(state.literalTable,
                                                                          state.distanceTable)
                     : symbols<false, kLiteralRootBits, kDistanceRootBits>(state.literalTable,
                                                                           state.distanceTable);
}

int32_t Inflater::dynamicCodes() {
    return deflate64 ? symbolsOn<true, kLiteralRootBits, kDistanceRootBits>(state.literalTable,
                                                                            state.distanceTable)
                     : symbolsOn<false, kLiteralRootBits, kDistanceRootBits>(
                           state.literalTable, state.distanceTable);
}

int32_t Inflater::nextBlock(bool &last) {
    uint32_t flag = 0, type = 0;
    if (!readBits(1, flag) || !readBits(2, type)) return kBadData;
    last = flag != 0;
    switch (type) {
    case 0: return storedBlock();
    case 1: return fixedBlock();
    case 2: return dynamicBlock();
    default:
        why = "a block of the reserved type 3";
        return kBadDataOther;
    }
}

// Puts back the whole member bytes that the bit buffer fetched but no code used, so that
// the reader stands just after the last byte the stream needed.
void Inflater::returnUnusedInput() {
    const uint32_t unusedBytes = (bitCount - std::min(bitCount, padBits)) / 8;
    const size_t taken = static_cast<size_t>(in - spanBegin);
    const size_t back = std::min<size_t>(unusedBytes, taken);
    if (spanBegin != nullptr && taken != back) stream.consume(stream.context, taken - back);
    spanBegin = in = inEnd = nullptr;
    bitBuf = 0;
    bitCount = padBits = 0;
}

// Where the decoder stands in the stream, in bits from the stream's first byte: the bytes
// taken from the spans less the real bits still in the buffer.
uint64_t bitPosition(const Inflater &st) {
    const uint64_t bytes = st.takenBefore + static_cast<uint64_t>(st.in - st.spanBegin);
    return 8 * bytes - (st.bitCount - st.padBits);
}

void Inflater::startInput() {
    const InputSpan span = stream.available(stream.context);
    if (span.size == 0) {
        inputDone = true;
    } else {
        spanBegin = in = span.data;
        inEnd = span.data + span.size;
    }
}

// Sets up a decoding from a block boundary (inflateFrom); false when the stream has not the
// bits to skip, the result then set.
bool Inflater::startFrom(InflateResume &from) {
    resume = &from;
    const size_t kept = std::min<size_t>(from.historySize, window);
    if (kept != 0) std::memcpy(pieceStart - kept, from.history + from.historySize - kept, kept);
    lowest = pieceStart - kept;
    startInput();
    uint32_t skipped = 0;
    if (from.skipBits != 0 && !readBits(from.skipBits % 8, skipped)) {
        setDetail(stream, "the compressed data ends before the stream does");
        returnUnusedInput();
        phase = Phase::kEnded;
        ended = DecodeResult::kBadData;
        return false;
    }
    return true;
}

// The blocks from where the decoder stands to the stream's last one, or with `resume` to the
// first block boundary at or past resume->stopBit (or stopOutput), a piece at a time: each
// full piece, then what is left at the end.
bool Inflater::next(OutputPiece &piece) {
    if (phase == Phase::kFinal) phase = Phase::kEnded;
    if (phase == Phase::kEnded) return false;
    if (pieceReady) {
        pieceReady = false;
        takePiece();
        if (out >= pieceEnd) {
            pieceReady = true;
            piece = {pieceStart, window};
            return true;
        }
        if (isCancelled(stream)) cancelSeen = true;
    }
    while (!cancelSeen) {
        const int32_t step = phase == Phase::kBlockStart ? nextBlock(lastBlock)
                             : phase == Phase::kStored   ? storedCopy()
                             : phase == Phase::kFixed    ? fixedCodes()
                                                         : dynamicCodes();
        if (step == kPaused) {
            piece = {pieceStart, window};
            return true;
        }
        if (step != kDone) {
            if (why == nullptr)
                why = padBits != 0 || inputDone ? "the compressed data ends before the stream does"
                                                : "an invalid code, or a distance before the member's start";
            setDetail(stream, why);
            returnUnusedInput();
            phase = Phase::kEnded;
            ended = step == kBadDataOther ? DecodeResult::kBadDataOther : DecodeResult::kBadData;
            return false;
        }
        if (cancelSeen) break;
        phase = Phase::kBlockStart;
        if (lastBlock) break;
        if (resume != nullptr &&
            (bitPosition(*this) >= resume->stopBit ||
             handedOnBytes + size_t(out - pieceStart) >= resume->stopOutput))
            break;
    }
    if (resume != nullptr) {
        resume->endBit = bitPosition(*this);
        resume->sawLast = lastBlock;
    }
    piece = {pieceStart, static_cast<size_t>(out - pieceStart)};
    returnUnusedInput();
    phase = Phase::kFinal;
    ended = cancelSeen ? DecodeResult::kStopped : DecodeResult::kDone;
    return true;
}

DecodeResult Inflater::halt() {
    if (phase != Phase::kFinal && phase != Phase::kEnded) returnUnusedInput();
    phase = Phase::kEnded;
    ended = DecodeResult::kStopped;
    return ended;
}

}  // namespace

DecodeResult inflate(const MemberStream &stream, InflateState &state, bool deflate64) {
    Inflater st(stream, state, deflate64);
    st.startInput();
    return pushAll(stream, st);
}

DecodeResult inflateFrom(const MemberStream &stream, InflateState &state, bool deflate64,
                         InflateResume &resume) {
    Inflater st(stream, state, deflate64);
    if (!st.startFrom(resume)) return st.result();
    return pushAll(stream, st);
}

DecodeResult inflateFrom(const MemberStream &stream, Workspace &workspace, bool deflate64,
                         InflateResume &resume) {
    InflateState *state = workspace.inflate();
    if (state == nullptr) return DecodeResult::kNoMemory;
    return inflateFrom(stream, *state, deflate64, resume);
}

std::unique_ptr<PullDecoder::Machine> pullInflate(const MemberStream &stream, InflateState &state,
                                                  bool deflate64, InflateResume *resume) {
    auto machine = std::unique_ptr<MachineOf<Inflater>>(
        new (std::nothrow) MachineOf<Inflater>(stream, state, deflate64));
    if (machine == nullptr) return nullptr;
    if (resume != nullptr) machine->decoder.startFrom(*resume);
    else machine->decoder.startInput();
    return machine;
}

}  // namespace codecs
