// Unshrink: the dynamic LZW of compression method 1. Codes of 9 to 13 bits come from the
// member's bytes, least significant bit first; code 256 escapes to a code-size increase
// (subcode 1) or a partial clear of the leaf strings (subcode 2). Each decoded string is
// assembled on a stack and handed on at once.
//
// The string table and the stack live in the workspace's UnshrinkState:
//   prefix  8193 16-bit codes  (0xFFFF marks a free code)
//   suffix  8193 bytes
//   stack   8192 bytes, filled from the top down
// Malformed streams (a code size beyond 13, a string longer than the stack, a chain that
// runs through freed codes without end) stop the member with bad data.
#include <cstring>

#include "codecs/decoder_state.h"

namespace codecs {

namespace {

constexpr int32_t kFirstCodeSize = 9;
constexpr int32_t kLargestCodeSize = 13;
constexpr int32_t kEscapeCode = 256;
constexpr int32_t kFirstFreeCode = 257;
constexpr int32_t kTableLimit = UnshrinkState::kTableLimit;
constexpr uint16_t kFreeCode = 0xFFFF;
constexpr uint16_t kMarkBit = 0x8000;
constexpr size_t kStackSize = UnshrinkState::kStackSize;
// How many strings go by between two cancel tests: a sink that wants a stop at once answers
// kStop; the test is for callers that only set a flag.
constexpr uint32_t kStringsPerCancelTest = 256;

struct Unshrinker {
    UnshrinkState &s;
    int32_t codeSize = kFirstCodeSize;
    int32_t nextFreeCode = kFirstFreeCode;

    // Frees every string that is no other string's prefix (the leaves), keeping codes 0 to
    // 256, and moves nextFreeCode to the lowest free code.
    void partialClear() {
        const int32_t end = nextFreeCode;
        for (int32_t x = kFirstFreeCode; x < end; ++x) {
            if (s.prefix[x] != kFreeCode) s.prefix[x] = uint16_t(s.prefix[x] | kMarkBit);
        }
        for (int32_t x = kFirstFreeCode; x < end; ++x) {
            const uint16_t prefix = s.prefix[x];
            if (prefix == kFreeCode) continue;  // a free code is nobody's parent
            const int32_t parent = prefix & ~kMarkBit;
            if (parent >= kFirstFreeCode && parent < kTableLimit && s.prefix[parent] != kFreeCode)
                s.prefix[parent] = uint16_t(s.prefix[parent] & ~kMarkBit);
        }
        for (int32_t x = kFirstFreeCode; x < end; ++x) {
            if (s.prefix[x] != kFreeCode && (s.prefix[x] & kMarkBit) != 0) s.prefix[x] = kFreeCode;
        }
        int32_t next = kFirstFreeCode;
        while (next < kTableLimit && s.prefix[next] != kFreeCode) ++next;
        nextFreeCode = next;
    }

    void resetTables() {
        for (int32_t x = kTableLimit; x >= kEscapeCode; --x) s.prefix[x] = kFreeCode;
        // Codes from 256 up get a defined suffix, so that no byte an earlier member left in
        // the table can reach this member's output, whatever the stream says.
        std::memset(s.suffix + kEscapeCode, 0, size_t(kTableLimit + 1 - kEscapeCode));
        for (int32_t x = 255; x >= 0; --x) {
            s.prefix[x] = 0;
            s.suffix[x] = uint8_t(x);
        }
    }
};

}  // namespace

DecodeResult unshrink(const MemberStream &stream, UnshrinkState &state) {
    Unshrinker u{state};
    u.resetTables();
    uint8_t *const suffix = state.suffix;
    uint8_t *const stack = state.stack;
    FillingBitReader bits(stream);
    struct Committed {  // the source learns what was used on every way out
        ByteFetcher &bytes;
        ~Committed() { bytes.commit(); }
    } committed{bits.bytes};

    int32_t oldCode = int32_t(bits.read(u.codeSize));
    if (bits.exhausted) return DecodeResult::kDone;
    uint8_t finalChar = uint8_t(oldCode);
    if (!handOn(stream, &finalChar, 1) || isCancelled(stream)) return DecodeResult::kStopped;

    for (uint32_t untilCancelTest = kStringsPerCancelTest;;) {
        if (--untilCancelTest == 0) {
            if (isCancelled(stream)) return DecodeResult::kStopped;
            untilCancelTest = kStringsPerCancelTest;
        }
        int32_t code = int32_t(bits.read(u.codeSize));
        if (bits.exhausted) return DecodeResult::kDone;
        while (code == kEscapeCode) {
            const int32_t subcode = int32_t(bits.read(u.codeSize));
            if (subcode == 1) {
                if (u.codeSize >= kLargestCodeSize) {
                    setDetail(stream, "a code size beyond 13 bits");
                    return DecodeResult::kBadData;
                }
                ++u.codeSize;
            } else if (subcode == 2) {
                u.partialClear();
            }
            code = int32_t(bits.read(u.codeSize));
            if (bits.exhausted) return DecodeResult::kDone;
        }
        const int32_t incoming = code;

        // Walk the chain back to a single byte, pushing the string in reverse.
        size_t top = kStackSize;
        bool broken = false;
        while (code >= kFirstFreeCode) {
            if (top == 0 || code >= kTableLimit) {
                broken = true;
                break;
            }
            const uint16_t prefix = state.prefix[code];
            if (prefix == kFreeCode) {
                // Not defined yet: the old code's string followed by its own first byte.
                stack[--top] = finalChar;
                code = oldCode;
                // An old code that is itself free would loop here; the stack bound ends it.
            } else {
                stack[--top] = suffix[code];
                code = prefix;
            }
        }
        if (broken || top == 0) {
            setDetail(stream, "a code whose string runs through freed codes without end");
            return DecodeResult::kBadData;
        }
        finalChar = suffix[code];
        stack[--top] = finalChar;

        if (!handOn(stream, stack + top, kStackSize - top)) return DecodeResult::kStopped;

        if (u.nextFreeCode < kTableLimit) {
            state.prefix[u.nextFreeCode] = uint16_t(oldCode);
            suffix[u.nextFreeCode] = finalChar;
            do {
                ++u.nextFreeCode;
            } while (u.nextFreeCode < kTableLimit && state.prefix[u.nextFreeCode] != kFreeCode);
        }
        oldCode = incoming;
    }
}

}  // namespace codecs
