// Unreduce: compression methods 2 to 5 (reduced with factor 1 to 4). Bytes are coded against
// the follower set of the byte before them, then expanded: 0x90 escapes a run-length and
// back-reference code, 0x90 0x00 stands for 0x90 itself. The expansion runs in a 16 KiB
// window at the start of the shared work area, the follower sets fill the next 16 KiB.
#include <algorithm>
#include <cstring>

#include "api/status.h"
#include "codecs/decoders.h"
#include "codecs/work_area.h"
#include "extract/pipeline.h"

namespace codecs {

namespace {

constexpr uint32_t kWindowSize = 16384;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr size_t kFollowerRow = 64;
constexpr size_t kFollowerOffset = kWindowSize;
static_assert(kFollowerOffset + 256 * kFollowerRow <= kDecodeAreaSize,
              "the work area must hold the unreduce window and follower sets");
constexpr uint8_t kEscapeByte = 0x90;

struct FactorShape {
    uint32_t lengthMask;
    uint32_t distanceShift;
    uint32_t distanceMask;
};
constexpr FactorShape kFactorShapes[5] = {
    {0, 0, 0}, {0x7F, 7, 0x01}, {0x3F, 6, 0x03}, {0x1F, 5, 0x07}, {0x0F, 4, 0x0F}};

// Bits needed to index a follower set of n entries: those that hold n - 1, at least one.
constexpr uint8_t indexWidth(uint32_t n) {
    uint8_t width = 1;
    while ((1u << width) < n) ++width;
    return width;
}

struct ReduceState {
    int32_t reduceFactor = 1;
    uint8_t followerCount[256] = {};
};
ReduceState reduce;

inline uint8_t *window() { return decodeWindow; }
inline uint8_t *followerSet(uint32_t x) { return decodeWindow + kFollowerOffset + x * kFollowerRow; }

// Bits read past the end of the member's data, and how many of them end the decoding. An
// intact member never reads past its end (every read takes exactly the bits of its code), so
// the limit only cuts short a member whose data ran out before its recorded size: without it a
// few hundred bytes that claim up to 4 GiB would make the decoder produce, and extraction
// write, that much output from zero bits before the CRC rejects it.
int64_t bitsPastEnd = 0;
constexpr int64_t kBitsPastEndLimit = 64;

// Reads `count` bits (at most 8 here) from the pipeline's bit buffer. Past the end of the
// input the missing bits read as zeros, and are counted.
inline uint32_t readBits(int32_t count) {
    extract::PipelineState &p = extract::pipeline;
    if (p.bitCount < count) {
        extract::fillBitBuffer();
        if (p.bitCount < count) bitsPastEnd += count - p.bitCount;
    }
    const uint32_t value = p.bitBuffer & lowBitMasks[count];
    p.bitBuffer >>= count;
    p.bitCount -= count;
    if (p.bitCount < 0) p.bitCount = 0;
    return value;
}

struct Expansion {
    uint32_t pos = 0;
    bool firstPass = true;
};

inline void handOnIfFull(Expansion &ex) {
    if (ex.pos == kWindowSize) {
        extract::flushWindow(kWindowSize);
        ex.firstPass = false;
        ex.pos = 0;
    }
}

inline void putByte(Expansion &ex, uint8_t byte) {
    window()[ex.pos++] = byte;
    handOnIfFull(ex);
}

// Copies `length` bytes from `distance` back. Before the member's first byte the window
// holds nothing of this member, and those bytes come out as zeros.
void copyBackReference(Expansion &ex, uint32_t length, uint32_t distance) {
    uint8_t *const w = window();
    uint32_t src = ex.pos - distance;
    while (length > 0) {
        src &= kWindowMask;
        const uint32_t piece = std::min(length, kWindowSize - std::max(ex.pos, src));
        if (ex.firstPass && ex.pos <= src) {
            std::memset(w + ex.pos, 0, piece);
        } else if (src < ex.pos && ex.pos - src < piece) {
            for (uint32_t i = 0; i < piece; ++i) w[ex.pos + i] = w[src + i];
        } else {
            std::memmove(w + ex.pos, w + src, piece);
        }
        ex.pos += piece;
        src += piece;
        length -= piece;
        handOnIfFull(ex);
    }
}

}  // namespace

void unreduceData() {
    extract::PipelineState &p = extract::pipeline;
    const int32_t factor = int32_t(p.localHeader.method) - 1;
    if (factor < 1 || factor > 4) return;
    reduce.reduceFactor = factor;
    const FactorShape shape = kFactorShapes[factor];
    bitsPastEnd = 0;

    // Rows are cleared first: an index beyond a set's size then picks 0, never a byte left
    // in the work area by an earlier member.
    std::memset(decodeWindow + kFollowerOffset, 0, 256 * kFollowerRow);
    for (int32_t x = 255; x >= 0; --x) {
        const uint32_t count = readBits(6);
        reduce.followerCount[x] = uint8_t(count);
        uint8_t *row = followerSet(uint32_t(x));
        for (uint32_t i = 0; i < count; ++i) row[i] = uint8_t(readBits(8));
    }

    Expansion ex;
    // Up to 4 GiB - 1: the recorded size is an unsigned 32-bit value.
    int64_t remaining = p.uncompressedSize;
    uint8_t previous = 0;
    int state = 0;
    uint32_t v = 0;
    uint32_t len = 0;

    while (remaining > 0 && !api::status.cancelFlag && bitsPastEnd <= kBitsPastEndLimit) {
        uint8_t y;
        const uint32_t n = reduce.followerCount[previous];
        if (n == 0) {
            y = uint8_t(readBits(8));
        } else if (readBits(1) != 0) {
            y = uint8_t(readBits(8));
        } else {
            y = followerSet(previous)[readBits(indexWidth(n))];
        }

        switch (state) {
        case 0:
            if (y == kEscapeByte) {
                state = 1;
            } else {
                putByte(ex, y);
                --remaining;
            }
            break;
        case 1:
            if (y == 0) {
                putByte(ex, kEscapeByte);
                --remaining;
                state = 0;
            } else {
                v = y;
                len = v & shape.lengthMask;
                state = len == shape.lengthMask ? 2 : 3;
            }
            break;
        case 2:
            len += y;
            state = 3;
            break;
        default: {
            const uint32_t distance =
                ((v >> shape.distanceShift) & shape.distanceMask) * 256 + y + 1;
            copyBackReference(ex, len + 3, distance);
            remaining -= int64_t(len + 3);
            state = 0;
            break;
        }
        }
        previous = y;
    }
    extract::flushWindow(ex.pos);
}

}  // namespace codecs
