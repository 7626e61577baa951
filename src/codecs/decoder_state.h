// Inside the decoders: the state each one keeps in a Workspace, each decoder's own entry
// point (decode() dispatches to them), and the small stream helpers they share. Tests that
// look at a decoder's memory include this too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/decoders.h"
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

// Explode's circular 32 KiB window.
struct ExplodeState {
    static constexpr uint32_t kWindowSize = 32768;
    uint8_t window[kWindowSize];
};

// Unshrink's string table (a prefix code and a suffix byte per code, 0xFFFF marking a free
// code) and the stack a string is assembled on, from the top down.
struct UnshrinkState {
    static constexpr int32_t kTableLimit = 8192;  // codes 257 to 8191 can be assigned
    static constexpr size_t kStackSize = 8192;
    uint16_t prefix[kTableLimit + 1];
    uint8_t suffix[kTableLimit + 1];
    uint8_t stack[kStackSize];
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
// Method 6; bits 1 and 2 of stream.flags choose the variant.
DecodeResult explode(const MemberStream &stream, ExplodeState &state);
// Method 1.
DecodeResult unshrink(const MemberStream &stream, UnshrinkState &state);
// Methods 2 to 5.
DecodeResult unreduce(const MemberStream &stream, UnreduceState &state);

// ---- Stream helpers ------------------------------------------------------------------------

inline constexpr uint16_t kLowBitMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                              0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                              0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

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

}  // namespace codecs
