// Unreduce: compression methods 2 to 5 (reduced with factor 1 to 4). Bytes are coded against
// the follower set of the byte before them, then expanded: 0x90 escapes a run-length and
// back-reference code, 0x90 0x00 stands for 0x90 itself. The expansion runs in the
// workspace's 16 KiB window, handed on whenever it is full, until the recorded size is
// produced; the follower sets are loaded into the workspace for each member.
#include <algorithm>
#include <cstring>

#include "codecs/decoder_state.h"

namespace codecs {

namespace {

constexpr uint32_t kWindowSize = UnreduceState::kWindowSize;
constexpr uint32_t kWindowMask = kWindowSize - 1;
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

// Bits read past the end of the member's data, and how many of them end the decoding. An
// intact member never reads past its end (every read takes exactly the bits of its code), so
// the limit only cuts short a member whose data ran out before its recorded size: without it a
// few hundred bytes that claim up to 4 GiB would make the decoder produce, and extraction
// write, that much output from zero bits before the CRC rejects it.
constexpr int64_t kBitsPastEndLimit = 64;

struct Expansion {
    const MemberStream &stream;
    uint8_t *window;
    uint32_t pos = 0;
    bool firstPass = true;
    bool halted = false;      // the sink answered kStop
    bool cancelSeen = false;  // the cancel test, made after each hand-on, was true

    inline void handOnIfFull() {
        if (pos == kWindowSize) {
            if (!handOn(stream, window, kWindowSize)) halted = true;
            else if (isCancelled(stream)) cancelSeen = true;
            firstPass = false;
            pos = 0;
        }
    }
    // Copies `length` bytes from `distance` back. Before the member's first byte the window
    // holds nothing of this member, and those bytes come out as zeros.
    void copyBackReference(uint32_t length, uint32_t distance) {
        uint8_t *const w = window;
        uint32_t src = pos - distance;
        while (length > 0 && !halted) {
            src &= kWindowMask;
            const uint32_t piece = std::min(length, kWindowSize - std::max(pos, src));
            if (firstPass && pos <= src) {
                std::memset(w + pos, 0, piece);
            } else if (src < pos && pos - src < piece) {
                for (uint32_t i = 0; i < piece; ++i) w[pos + i] = w[src + i];
            } else {
                std::memmove(w + pos, w + src, piece);
            }
            pos += piece;
            src += piece;
            length -= piece;
            handOnIfFull();
        }
    }
};

}  // namespace

DecodeResult unreduce(const MemberStream &stream, UnreduceState &state) {
    const int32_t factor = int32_t(stream.method) - 1;
    if (factor < 1 || factor > 4) {
        setDetail(stream, "no reduction factor for this method");
        return DecodeResult::kUnsupported;
    }
    const FactorShape shape = kFactorShapes[factor];
    BulkFillingBitReader bits(stream);

    // Rows are cleared first: an index beyond a set's size then picks 0, never a byte left
    // there by an earlier member.
    std::memset(state.followers, 0, sizeof state.followers);
    for (int32_t x = 255; x >= 0; --x) {
        const uint32_t count = bits.read(6);
        state.followerCount[x] = uint8_t(count);
        uint8_t *row = state.followers[x];
        for (uint32_t i = 0; i < count; ++i) row[i] = uint8_t(bits.read(8));
    }

    // The width of each follower set's index, and the reader's state in locals from here on.
    uint8_t widthOf[256];
    for (uint32_t x = 0; x < 256; ++x) widthOf[x] = indexWidth(state.followerCount[x]);
    LocalFillingBits fast(bits);

    Expansion ex{stream, state.window};
    // The recorded size; beyond 2^63 it cannot be produced anyway.
    int64_t remaining = static_cast<int64_t>(std::min<uint64_t>(stream.uncompressedSize, INT64_MAX));
    uint8_t previous = 0;
    int phase = 0;
    uint32_t v = 0;
    uint32_t len = 0;
    ex.cancelSeen = isCancelled(stream);
    // The window's position and whether to go on, in locals like the reader's state.
    uint8_t *const window = ex.window;
    uint32_t pos = ex.pos;
    bool going = !ex.cancelSeen;
    const auto putByte = [&](uint8_t byte) {
        window[pos++] = byte;
        if (pos == kWindowSize) {
            ex.pos = pos;
            ex.handOnIfFull();
            pos = ex.pos;
            going = !ex.halted && !ex.cancelSeen;
        }
    };

    while (remaining > 0 && going && fast.bitsPastEnd <= kBitsPastEndLimit) {
        uint8_t y;
        const uint32_t n = state.followerCount[previous];
        if (n == 0) {
            y = uint8_t(fast.read(8));
        } else if (fast.read(1) != 0) {
            y = uint8_t(fast.read(8));
        } else {
            y = state.followers[previous][fast.read(widthOf[previous])];
        }

        switch (phase) {
        case 0:
            if (y == kEscapeByte) {
                phase = 1;
            } else {
                putByte(y);
                --remaining;
            }
            break;
        case 1:
            if (y == 0) {
                putByte(kEscapeByte);
                --remaining;
                phase = 0;
            } else {
                v = y;
                len = v & shape.lengthMask;
                phase = len == shape.lengthMask ? 2 : 3;
            }
            break;
        case 2:
            len += y;
            phase = 3;
            break;
        default: {
            const uint32_t distance =
                ((v >> shape.distanceShift) & shape.distanceMask) * 256 + y + 1;
            ex.pos = pos;
            ex.copyBackReference(len + 3, distance);
            pos = ex.pos;
            going = !ex.halted && !ex.cancelSeen;
            remaining -= int64_t(len + 3);
            phase = 0;
            break;
        }
        }
        previous = y;
    }
    ex.pos = pos;
    fast.store();
    bits.bytes.commit();
    if (ex.halted || !handOn(stream, ex.window, ex.pos)) return DecodeResult::kStopped;
    return ex.cancelSeen ? DecodeResult::kStopped : DecodeResult::kDone;
}

}  // namespace codecs
