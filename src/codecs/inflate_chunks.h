// The codec's half of the parallel inflate: what one thread does with a chunk of a deflate
// (or Deflate64) stream whose start it does not know. The driver that cuts a member into
// chunks, runs them on threads, checks each guess against the chunk before it and falls back
// to the sequential decoder lives above the codecs (extract/parallel_inflate.h).
//
// A chunk's decoding starts at a guessed block boundary (findBlockStart) with the window before
// it unknown. Each output symbol is a byte value (below 256) or a marker, 256 + k, for the
// byte k of the unknown window (k = 0 its oldest, window - 1 the byte just before the chunk).
// Once the symbols hold a whole window with no marker in it, the decoder stops at the next
// block boundary: the rest of the chunk needs nothing unknown and goes through the ordinary
// decoder (inflateFrom in decoder_state.h), with those symbols as its history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/stream.h"

namespace codecs {

// Storage whose growth leaves the new elements uninitialised: the chunk decoder writes every
// symbol it counts, and zeroing megabytes ahead of it costs as much as decoding them.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using SymbolVector = std::vector<T, UninitialisedAllocator<T>>;

// The first bit in [fromBit, toBit) of `data` where a dynamic block's header passes every
// check: a block type of 2, counts within the format, a complete code length code, code
// lengths that stay within their list, complete literal/length and distance codes, and an
// end-of-block code. `toBit` when there is none. Only the header is checked here; decoding
// from the place is the real test (decodeMarked).
uint64_t findBlockStart(const uint8_t *data, size_t size, uint64_t fromBit, uint64_t toBit,
                        bool deflate64);

// How decodeMarked ended.
enum class MarkedEnd : uint8_t {
    kClean,      // at a block boundary behind a whole window without markers, before stopBit
    kReached,    // at the first block boundary at or past stopBit
    kLast,       // after the stream's last block
    kBad,        // the bits are not a deflate stream from this place
    kOutOfData,  // a block runs past the bytes given
    kTooLong,    // more than maxSymbols symbols
};

// How many symbols a chunk's decoding may give: it stops at the first block boundary where it
// has `wanted` (as at stopBit), and fails with kTooLong rather than pass `most`.
struct MarkedLimits {
    size_t wanted = SIZE_MAX;
    size_t most = SIZE_MAX;
};

struct MarkedDecode {
    MarkedEnd end = MarkedEnd::kBad;
    uint64_t endBit = 0;  // the block boundary where it stopped (kClean, kReached, kLast)
};

// Decodes from the block boundary at `startBit` of `data` until it is clean, reaches the first
// block boundary at or past `stopBit` (or past limits.wanted symbols), or ends with the
// stream's last block. `symbols` receives
// the output (cleared first). Symbol is uint16_t for inflate, uint32_t for Deflate64 (whose
// markers go up to 256 + 65535).
template <typename Symbol>
MarkedDecode decodeMarked(const uint8_t *data, size_t size, uint64_t startBit, uint64_t stopBit,
                          bool deflate64, MarkedLimits limits, SymbolVector<Symbol> &symbols);

// A chunk's guess: the first place from `fromBit` on where decodeMarked gets to kClean,
// kReached or kLast (trying the next candidate after each place that fails), its symbols and
// how it ended. start is `toBit` when no place in [fromBit, toBit) decodes. kLast counts only
// where `lastAllowed`: a stream's last block ends its member, so in any chunk but the last a
// place that ends with a last block is taken for a false one (deflate data kept in stored
// blocks is full of such places: the last blocks of the streams it holds).
template <typename Symbol>
struct ChunkGuess {
    uint64_t start = 0;
    MarkedDecode decoded;
    SymbolVector<Symbol> symbols;
};
template <typename Symbol>
void guessChunk(const uint8_t *data, size_t size, uint64_t fromBit, uint64_t toBit,
                uint64_t stopBit, bool deflate64, MarkedLimits limits, bool lastAllowed,
                ChunkGuess<Symbol> &guess);

// The symbols as bytes, with each marker replaced by its byte of `window` (the window's worth
// of output just before the chunk; `known` of its last bytes are real output, the others lie
// before the member's first byte). False when a marker points at a byte that is not known:
// the stream then has a distance before the member's start. `out` may be the symbols' own
// storage (the bytes then replace them from its start).
template <typename Symbol>
bool resolveMarkers(const Symbol *symbols, size_t count, const uint8_t *window,
                    uint32_t windowSize, size_t known, uint8_t *out);

// Inflate from a block boundary inside a stream, for the parallel inflate: the stream's first
// span starts at the byte that holds the boundary, `skipBits` bits into it; `history` holds
// the output just before the boundary (the window's worth, or all of it when there is less),
// and a distance that reaches before it is bad data, as before a member's first byte. The
// decoder stops after the first block that ends at or past `stopBit` (counted from the
// stream's first bit), or whose end brings the output to `stopOutput` bytes or more, or after
// the stream's last block, and hands on everything it decoded.
struct InflateResume {
    const uint8_t *history = nullptr;
    size_t historySize = 0;
    uint32_t skipBits = 0;            // 0 to 7
    uint64_t stopBit = UINT64_MAX;
    uint64_t stopOutput = UINT64_MAX;
    // Set when the result is kDone:
    uint64_t endBit = 0;   // the block boundary where it stopped, from the stream's first bit
    bool sawLast = false;  // the block before it was the stream's last
};
DecodeResult inflateFrom(const MemberStream &stream, Workspace &workspace, bool deflate64,
                         InflateResume &resume);

}  // namespace codecs
