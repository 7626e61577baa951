// Inside the decoders: the state each one keeps in a Workspace, each decoder's own entry
// point (decode() dispatches to them), and the small stream helpers they share. Tests that
// look at a decoder's memory include this too.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/decoders.h"
#include "codecs/inflate_chunks.h"
#include "codecs/pull_machine.h"
#include "codecs/stream.h"

namespace codecs {

// ---- State ---------------------------------------------------------------------------------

inline constexpr uint32_t kDeflateWindow = 32768;
inline constexpr uint32_t kDeflate64Window = 65536;
inline constexpr uint32_t kDeflate64LongestMatch = 3 + 65535;  // length code 285
inline constexpr uint32_t kInflateSlack = 1024;  // room for the wide copies' overrun

// Pieces that inflate hands on between two moves of its history (four of Deflate64's).
inline constexpr uint32_t kInflatePieceArea = 4 * kDeflate64Window;

// Inflate's output runs through `output`: the window's worth of history, then the pieces
// (each as long as the window) one after another, each handed on straight from where it was
// decoded; once the piece area is used up, the last window's worth moves down to the start
// and is the history of the pieces that follow. Behind the area there is room for a match
// that starts just before a piece's end (the longest Deflate64 match) and for the wide
// copies' overrun. The code tables of a dynamic block are built here too.
struct InflateState {
    static constexpr uint32_t kMaxLength = 15;
    static constexpr uint32_t kLiteralRootBits = 11;
    static constexpr uint32_t kDistanceRootBits = 8;
    // Room for every sub-table a code of up to 288 (or 32) symbols can ask for.
    static constexpr uint32_t kLiteralTableSize =
        (1u << kLiteralRootBits) + 288 * (1u << (kMaxLength - kLiteralRootBits));
    static constexpr uint32_t kDistanceTableSize =
        (1u << kDistanceRootBits) + 32 * (1u << (kMaxLength - kDistanceRootBits));
    static constexpr size_t kOutputSize =
        size_t(kDeflate64Window) + kInflatePieceArea + kDeflate64LongestMatch + kInflateSlack;

    alignas(64) uint8_t output[kOutputSize];
    alignas(64) uint32_t literalTable[kLiteralTableSize];
    alignas(64) uint32_t distanceTable[kDistanceTableSize];
};

// Explode's circular 32 KiB window, and room behind it for the wide copies' overrun.
struct ExplodeState {
    static constexpr uint32_t kWindowSize = 32768;
    uint8_t window[kWindowSize + 16];
};

// Unshrink's string table (a prefix code and a suffix byte per code, 0xFFFF marking a free
// code, and how many codes continue each one), the free codes in ascending order, and the
// history the strings are decoded into: each code remembers where its string last came out
// (its length 0 when not known), so that a string still in the history is copied from there
// instead of being walked back through its prefixes.
struct UnshrinkState {
    static constexpr int32_t kTableLimit = 8192;  // codes 257 to 8191 can be assigned
    static constexpr size_t kStackSize = 8192;    // the longest string
    static constexpr size_t kHistoryKept = 65536;      // kept when the history moves down
    static constexpr size_t kHistorySize = 4 * 65536;  // strings start below its end - kStackSize
    uint16_t prefix[kTableLimit + 1];
    uint8_t suffix[kTableLimit + 1];
    uint16_t children[kTableLimit + 1];
    uint16_t freeCodes[kTableLimit];
    uint16_t freeScratch[kTableLimit];
    uint64_t seenAt[kTableLimit];      // where the string came out, counted over the member
    uint16_t seenLength[kTableLimit];  // 0: not known
    uint8_t stack[kStackSize];
    uint8_t history[kHistorySize + 16];  // room for the wide copies' overrun
};

// Unreduce's 16 KiB window and the follower sets of the 256 byte values.
struct UnreduceState {
    static constexpr uint32_t kWindowSize = 16384;
    static constexpr size_t kFollowerRow = 64;
    uint8_t window[kWindowSize];
    uint8_t followers[256][kFollowerRow];
    uint8_t followerCount[256];
};

// ---- Each decoder on its own ---------------------------------------------------------------

// Method 0: the member's bytes as they are, span by span, until the input ends.
DecodeResult copyStored(const MemberStream &stream);
// Methods 8 (a 32 KiB window) and 9 (Deflate64: a 64 KiB window, length code 285 with 16
// extra bits, distance codes 30 and 31).
DecodeResult inflate(const MemberStream &stream, InflateState &state, bool deflate64);
// inflateFrom (inflate_chunks.h) on this state.
DecodeResult inflateFrom(const MemberStream &stream, InflateState &state, bool deflate64,
                         InflateResume &resume);
// Method 6; bits 1 and 2 of stream.flags choose the variant.
DecodeResult explode(const MemberStream &stream, ExplodeState &state);
// Method 1.
DecodeResult unshrink(const MemberStream &stream, UnshrinkState &state);
// Methods 2 to 5.
DecodeResult unreduce(const MemberStream &stream, UnreduceState &state);

// ---- The pull form (the interface each decoder shows is in pull_machine.h) -----------------

// The pull forms of the decoders below; null when no memory.
std::unique_ptr<PullDecoder::Machine> pullStored(const MemberStream &stream);
std::unique_ptr<PullDecoder::Machine> pullInflate(const MemberStream &stream, InflateState &state,
                                                  bool deflate64, InflateResume *resume);
std::unique_ptr<PullDecoder::Machine> pullExplode(const MemberStream &stream, ExplodeState &state);
std::unique_ptr<PullDecoder::Machine> pullUnshrink(const MemberStream &stream, UnshrinkState &state);
std::unique_ptr<PullDecoder::Machine> pullUnreduce(const MemberStream &stream, UnreduceState &state);

// ---- Stream helpers ------------------------------------------------------------------------

inline constexpr uint16_t kLowBitMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                              0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                              0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Eight bytes as a little-endian number: the bulk load of the bit readers here and inflate's.
inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// `count` bytes from `from` to `to`, sixteen a move, each move read whole before it is
// written: the last one writes up to 15 bytes past the end, and a source 16 bytes or more
// behind the destination gives what a copy byte by byte would.
inline void copyBySixteen(uint8_t *to, const uint8_t *from, size_t count) {
    for (size_t k = 0; k < count; k += 16) {
        uint8_t piece[16];
        std::memcpy(piece, from + k, 16);
        std::memcpy(to + k, piece, 16);
    }
}

inline bool isCancelled(const MemberStream &stream) {
    return stream.cancelled != nullptr && stream.cancelled(stream.context);
}

inline void noteMissing(const MemberStream &stream, size_t count) {
    if (stream.consumeMissing != nullptr) stream.consumeMissing(stream.context, count);
}

inline bool handOn(const MemberStream &stream, const uint8_t *data, size_t count) {
    return stream.handOn(stream.context, data, count) == SinkAnswer::kContinue;
}

// Says why a decoder failed, when the caller asked for a text.
inline void setDetail(const MemberStream &stream, const char *text) {
    if (stream.detail == nullptr || stream.detailCapacity == 0) return;
    size_t n = std::strlen(text);
    if (n >= stream.detailCapacity) n = stream.detailCapacity - 1;
    std::memcpy(stream.detail, text, n);
    stream.detail[n] = '\0';
}

// The member's bytes one at a time, taken from the stream's spans; the same bytes and the
// same accounting as a reader that fetches byte by byte (a fetch past the member's end is
// told to consumeMissing). Call commit() before leaving, so that the source learns what was
// used.
struct ByteFetcher {
    const MemberStream &stream;
    const uint8_t *next = nullptr;
    const uint8_t *end = nullptr;
    const uint8_t *begin = nullptr;  // the current span's start, for commit
    uint64_t consumed = 0;           // bytes taken so far, over all spans
    uint64_t missing = 0;            // fetches that found no byte

    explicit ByteFetcher(const MemberStream &s) : stream(s) {}
    ByteFetcher(const ByteFetcher &) = delete;
    ByteFetcher &operator=(const ByteFetcher &) = delete;

    // False when no byte is left; the miss is counted.
    inline bool fetch(uint8_t &byte) {
        if (next == end && !refill()) {
            noteMissing(stream, 1);
            ++missing;
            return false;
        }
        byte = *next++;
        return true;
    }
    bool refill() {
        commit();
        const InputSpan span = stream.available(stream.context);
        if (span.size == 0) return false;
        begin = next = span.data;
        end = span.data + span.size;
        return true;
    }
    // Hands the used part of the span back to the source's counts.
    void commit() {
        if (next != begin) {
            const size_t used = static_cast<size_t>(next - begin);
            stream.consume(stream.context, used);
            consumed += used;
        }
        begin = next = end = nullptr;
    }
};

// The member's bits, least significant first, for unshrink and unreduce: a buffer that is
// filled a byte at a time to 25 bits or more whenever a read needs more bits than it holds.
// Missing bits past the end of the input read as zeros: `exhausted` tells that the last fill
// found no byte at all, `bitsPastEnd` counts the zero bits read.
struct FillingBitReader {
    ByteFetcher bytes;
    uint32_t buffer = 0;
    int32_t count = 0;
    bool exhausted = false;
    int64_t bitsPastEnd = 0;

    explicit FillingBitReader(const MemberStream &stream) : bytes(stream) {}

    void fill() {
        exhausted = true;
        while (count < 25) {
            uint8_t byte = 0;
            if (!bytes.fetch(byte)) break;
            buffer |= uint32_t(byte) << count;
            count += 8;
            exhausted = false;
        }
    }
    // The rare part of a read, kept out of the decoders' loops (so that read itself stays
    // small enough to be inlined there).
    [[gnu::noinline]] void refill(int32_t n) {
        fill();
        if (count < n) bitsPastEnd += n - count;
    }
    // `n` bits, at most 16.
    [[gnu::always_inline]] inline uint32_t read(int32_t n) {
        if (count < n) refill(n);
        const uint32_t value = buffer & kLowBitMasks[n];
        buffer >>= n;
        count -= n;
        if (count < 0) count = 0;
        return value;
    }
};

// The member's bytes for the bulk bit readers below: the span at hand and the place in it of
// the byte-at-a-time reader those readers stand in for. Bytes are loaded ahead into a 64-bit
// buffer, eight at a time, but never past the span, and the source only ever learns (and is
// only asked for a new span) what the byte-at-a-time reader would have fetched.
struct SpanCursor {
    const MemberStream &stream;
    const uint8_t *begin = nullptr;    // the span's start, for commit
    const uint8_t *fetched = nullptr;  // the byte-at-a-time reader's next byte
    const uint8_t *loaded = nullptr;   // the next byte not yet in the buffer
    const uint8_t *end = nullptr;
    uint64_t consumed = 0;             // bytes the byte-at-a-time reader took, over all spans
    uint64_t missing = 0;              // its fetches that found no byte
    uint8_t last = 0;                  // the last byte it took (zero before the first)

    explicit SpanCursor(const MemberStream &s) : stream(s) {}
    SpanCursor(const SpanCursor &) = delete;
    SpanCursor &operator=(const SpanCursor &) = delete;

    // The next span, once the byte-at-a-time reader has taken all of this one (and so the
    // buffer holds all of it); false when no byte is left, the miss counted.
    bool nextSpan() {
        if (fetched != begin) last = fetched[-1];
        commit();
        const InputSpan span = stream.available(stream.context);
        if (span.size == 0) {
            noteMissing(stream, 1);
            ++missing;
            return false;
        }
        begin = fetched = loaded = span.data;
        end = span.data + span.size;
        return true;
    }
    // Hands what the byte-at-a-time reader took of the span back to the source's counts.
    void commit() {
        if (fetched != begin) {
            const size_t used = static_cast<size_t>(fetched - begin);
            stream.consume(stream.context, used);
            consumed += used;
            last = fetched[-1];
        }
        begin = fetched = loaded = end = nullptr;
    }
    // The byte-at-a-time reader's last byte, wherever it was taken.
    uint8_t lastByte() const { return fetched != begin ? fetched[-1] : last; }
    // Loads into `buffer` (holding `have` bits, nothing above them but bytes of the span yet
    // to load) up to 56 bits or the span's end.
    inline void load(uint64_t &buffer, uint32_t &have) {
        if (end - loaded >= 8) {
            buffer |= load64(loaded) << have;
            loaded += (63 - have) >> 3;
            have |= 56;
            return;
        }
        while (loaded != end && have < 56) {
            buffer |= uint64_t(*loaded++) << have;
            have += 8;
        }
    }
};

// FillingBitReader's bits, zeros past the end and source calls exactly, from a 64-bit buffer:
// `count` follows what FillingBitReader would hold, `have` what the buffer holds (never less
// than `count`), so that a read costs a mask and two shifts and the bytes come in bulk.
struct BulkFillingBitReader {
    SpanCursor bytes;
    uint64_t buffer = 0;
    uint32_t have = 0;
    int32_t count = 0;
    bool exhausted = false;
    int64_t bitsPastEnd = 0;

    explicit BulkFillingBitReader(const MemberStream &stream) : bytes(stream) {}

    // What FillingBitReader::refill does, byte by byte, near a span's end and past the last.
    [[gnu::noinline]] void refillSlowly(int32_t n) {
        exhausted = true;
        while (count < 25) {
            if (bytes.fetched == bytes.end && !bytes.nextSpan()) break;
            ++bytes.fetched;
            count += 8;
            exhausted = false;
            if (bytes.loaded < bytes.fetched) bytes.load(buffer, have);
        }
        if (count < n) {
            // Zero bits stand in; the buffer holds nothing above `have` here.
            bitsPastEnd += n - count;
            count = n;
            have = static_cast<uint32_t>(n);
        }
    }
    // `n` bits, at most 16.
    [[gnu::always_inline]] inline uint32_t read(int32_t n) {
        if (count < n) {
            // FillingBitReader fetches bytes until it holds 25 bits or more.
            const int32_t fetch = (32 - count) >> 3;
            if (bytes.end - bytes.fetched >= fetch) {
                bytes.fetched += fetch;
                count += 8 * fetch;
                exhausted = false;
                if (bytes.loaded < bytes.fetched) bytes.load(buffer, have);
            } else {
                refillSlowly(n);
            }
        }
        const uint32_t value = static_cast<uint32_t>(buffer) & kLowBitMasks[n];
        buffer >>= n;
        have -= static_cast<uint32_t>(n);
        count -= n;
        return value;
    }
};

// BulkFillingBitReader's buffer and counts in locals, for a decoder's loop: as far as the
// compiler knows, a byte the loop writes could be any field of the reader, which would then be
// read again after every write. The reader's slow path takes them back and hands them out
// again; store() takes them back at the end.
struct LocalFillingBits {
    BulkFillingBitReader &home;
    uint64_t buffer;
    uint32_t have;
    int32_t count;
    bool exhausted;
    int64_t bitsPastEnd;

    explicit LocalFillingBits(BulkFillingBitReader &reader)
        : home(reader),
          buffer(reader.buffer),
          have(reader.have),
          count(reader.count),
          exhausted(reader.exhausted),
          bitsPastEnd(reader.bitsPastEnd) {}
    void store() const {
        home.buffer = buffer;
        home.have = have;
        home.count = count;
        home.exhausted = exhausted;
        home.bitsPastEnd = bitsPastEnd;
    }
    [[gnu::noinline]] void refillSlowly(int32_t n) {
        store();
        home.refillSlowly(n);
        buffer = home.buffer;
        have = home.have;
        count = home.count;
        exhausted = home.exhausted;
        bitsPastEnd = home.bitsPastEnd;
    }
    // `n` bits, at most 16, as BulkFillingBitReader::read gives them.
    [[gnu::always_inline]] inline uint32_t read(int32_t n) {
        if (count < n) {
            SpanCursor &bytes = home.bytes;
            const int32_t fetch = (32 - count) >> 3;
            if (bytes.end - bytes.fetched >= fetch) {
                bytes.fetched += fetch;
                count += 8 * fetch;
                exhausted = false;
                if (bytes.loaded < bytes.fetched) bytes.load(buffer, have);
            } else {
                refillSlowly(n);
            }
        }
        const uint32_t value = static_cast<uint32_t>(buffer) & kLowBitMasks[n];
        buffer >>= n;
        have -= static_cast<uint32_t>(n);
        count -= n;
        return value;
    }
};

// The byte source and bit reader that explode has always used, from a 64-bit buffer: that
// reader fetched a byte only when a read needed more bits than it held, and past the member's
// end the last byte fetched stood in (zero before the first), each such fetch counted in
// pastEnd. Here the buffer is filled ahead from the span, and `reach`, the furthest bit any
// read has needed (counted from the next byte to load), tells how much of the span that
// reader would have taken; it moves on to the next span, or past the end, exactly when that
// reader would.
struct BulkNeedingBitReader {
    SpanCursor bytes;
    uint64_t buffer = 0;
    uint32_t have = 0;  // bits in the buffer
    int32_t reach = 0;
    uint32_t pastEnd = 0;

    explicit BulkNeedingBitReader(const MemberStream &stream) : bytes(stream) {}

    [[gnu::noinline]] void refill(uint32_t n) {
        while (have < n) {
            if (bytes.loaded != bytes.end) {
                const uint8_t *const from = bytes.loaded;
                bytes.load(buffer, have);
                reach -= 8 * static_cast<int32_t>(bytes.loaded - from);
                continue;
            }
            // The span is all in the buffer and this read needs more: the byte-at-a-time
            // reader has taken the whole span and asks for the next.
            bytes.fetched = bytes.end;
            if (bytes.nextSpan()) continue;
            buffer |= uint64_t(bytes.lastByte()) << have;
            have += 8;
            if (pastEnd < UINT32_MAX) ++pastEnd;
        }
    }
    // Makes at least n bits (at most 32) available.
    [[gnu::always_inline]] inline void need(uint32_t n) {
        if (have < n) {
            if (bytes.end - bytes.loaded >= 8) {
                const uint8_t *const from = bytes.loaded;
                bytes.load(buffer, have);
                reach -= 8 * static_cast<int32_t>(bytes.loaded - from);
            } else {
                refill(n);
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
    // One whole byte, as the byte source gives it.
    inline uint32_t fetchByte() {
        need(8);
        const uint32_t byte = low(8);
        drop(8);
        return byte;
    }
    // Hands what the byte-at-a-time reader took of the span back to the source's counts.
    void commit() {
        if (bytes.begin != nullptr) bytes.fetched = bytes.loaded - ((-reach) >> 3);
        bytes.commit();
    }
};

}  // namespace codecs
