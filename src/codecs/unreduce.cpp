// Unreduce: compression methods 2 to 5 (reduced with factor 1 to 4). Bytes are coded against
// the follower set of the byte before them, then expanded: 0x90 escapes a run-length and
// back-reference code, 0x90 0x00 stands for 0x90 itself. The expansion runs in the
// workspace's 16 KiB window, given out whenever it is full, until the recorded size is
// produced; the follower sets are loaded into the workspace for each member.
#include <algorithm>
#include <cstring>

#include "codecs/decoder_state.h"
#include "codecs/pull_machine.h"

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

// The decoding, a window at a time: each next() expands until the window is full (and gives
// it) or the member ends (and gives what the window holds). Its place between calls: the bit
// reader, the escape phase and the code read so far, the byte before, and the part of a back
// reference not yet copied when the window filled.
struct Unreducer : MachineEnd {
    const MemberStream &stream;
    UnreduceState &state;
    BulkFillingBitReader bits;
    FactorShape shape{};
    uint8_t widthOf[256];       // the width of each follower set's index
    int64_t remaining = 0;      // of the recorded size; beyond 2^63 it cannot be produced anyway
    uint8_t previous = 0;
    int phase = 0;
    uint32_t v = 0;
    uint32_t len = 0;
    uint32_t pos = 0;           // the window's next byte
    bool firstPass = true;      // the window has not yet been given once
    bool cancelSeen = false;    // the cancel test, made after each window, was true
    uint32_t copyLeft = 0;      // a back reference's bytes still to copy, from copyFrom
    uint32_t copyFrom = 0;
    bool begun = false;
    bool windowGiven = false;   // the full window was given: it starts again

    Unreducer(const MemberStream &s, UnreduceState &st) : stream(s), state(st), bits(s) {}

    DecodeResult halt() {
        bits.bytes.commit();
        return stopped();
    }

    // The follower sets; false when the method has no reduction factor.
    bool begin() {
        const int32_t factor = int32_t(stream.method) - 1;
        if (factor < 1 || factor > 4) {
            setDetail(stream, "no reduction factor for this method");
            return end(DecodeResult::kUnsupported);
        }
        shape = kFactorShapes[factor];
        // Rows are cleared first: an index beyond a set's size then picks 0, never a byte left
        // there by an earlier member.
        std::memset(state.followers, 0, sizeof state.followers);
        for (int32_t x = 255; x >= 0; --x) {
            const uint32_t count = bits.read(6);
            state.followerCount[x] = uint8_t(count);
            uint8_t *row = state.followers[x];
            for (uint32_t i = 0; i < count; ++i) row[i] = uint8_t(bits.read(8));
        }
        for (uint32_t x = 0; x < 256; ++x) widthOf[x] = indexWidth(state.followerCount[x]);
        remaining = static_cast<int64_t>(std::min<uint64_t>(stream.uncompressedSize, INT64_MAX));
        cancelSeen = isCancelled(stream);
        return true;
    }

    // Copies on in the back reference; true when the window filled. Before the member's first
    // byte the window holds nothing of this member, and those bytes come out as zeros.
    bool copyOn() {
        uint8_t *const w = state.window;
        while (copyLeft > 0) {
            copyFrom &= kWindowMask;
            const uint32_t piece = std::min(copyLeft, kWindowSize - std::max(pos, copyFrom));
            if (firstPass && pos <= copyFrom) {
                std::memset(w + pos, 0, piece);
            } else if (copyFrom < pos && pos - copyFrom < piece) {
                for (uint32_t i = 0; i < piece; ++i) w[pos + i] = w[copyFrom + i];
            } else {
                std::memmove(w + pos, w + copyFrom, piece);
            }
            pos += piece;
            copyFrom += piece;
            copyLeft -= piece;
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
            firstPass = false;
            pos = 0;
            if (isCancelled(stream)) cancelSeen = true;
            // A back reference goes on to its end, cancelled or not.
            if (copyOn()) return giveWindow(piece);
        }
        // The reader's state, the window's position and the expansion's place in locals from
        // here on (as far as the compiler knows, a byte written to the window could be any
        // field of this object, which would then be read again after every write).
        LocalFillingBits fast(bits);
        uint8_t *const window = state.window;
        uint32_t at = pos;
        int64_t left = remaining;
        uint8_t before = previous;
        int escape = phase;
        uint32_t code = v;
        uint32_t length = len;
        const FactorShape factor = shape;
        const bool stopped = cancelSeen;
        uint8_t width[256];
        std::memcpy(width, widthOf, sizeof width);
        const auto keep = [&] {
            pos = at;
            remaining = left;
            previous = before;
            phase = escape;
            v = code;
            len = length;
            fast.store();
        };
        while (left > 0 && !stopped && fast.bitsPastEnd <= kBitsPastEndLimit) {
            uint8_t y;
            const uint32_t n = state.followerCount[before];
            if (n == 0) {
                y = uint8_t(fast.read(8));
            } else if (fast.read(1) != 0) {
                y = uint8_t(fast.read(8));
            } else {
                y = state.followers[before][fast.read(width[before])];
            }

            bool full = false;
            switch (escape) {
            case 0:
                if (y == kEscapeByte) {
                    escape = 1;
                } else {
                    window[at++] = y;
                    full = at == kWindowSize;
                    --left;
                }
                break;
            case 1:
                if (y == 0) {
                    window[at++] = kEscapeByte;
                    full = at == kWindowSize;
                    --left;
                    escape = 0;
                } else {
                    code = y;
                    length = code & factor.lengthMask;
                    escape = length == factor.lengthMask ? 2 : 3;
                }
                break;
            case 2:
                length += y;
                escape = 3;
                break;
            default: {
                const uint32_t distance =
                    ((code >> factor.distanceShift) & factor.distanceMask) * 256 + y + 1;
                copyLeft = length + 3;
                copyFrom = at - distance;
                pos = at;
                full = copyOn();
                at = pos;
                left -= int64_t(length + 3);
                escape = 0;
                break;
            }
            }
            before = y;
            if (full) {
                keep();
                return giveWindow(piece);
            }
        }
        keep();
        bits.bytes.commit();
        over = true;
        ended = cancelSeen ? DecodeResult::kStopped : DecodeResult::kDone;
        piece = {state.window, pos};
        return true;
    }
};

}  // namespace

DecodeResult unreduce(const MemberStream &stream, UnreduceState &state) {
    Unreducer decoder(stream, state);
    return pushAll(stream, decoder);
}

std::unique_ptr<PullDecoder::Machine> pullUnreduce(const MemberStream &stream, UnreduceState &state) {
    return machineOf<Unreducer>(stream, state);
}

}  // namespace codecs
