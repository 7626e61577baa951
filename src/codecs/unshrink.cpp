// Unshrink: the dynamic LZW of compression method 1. Codes of 9 to 13 bits come from the
// pipeline's bit reader; code 256 escapes to a code-size increase (subcode 1) or a partial
// clear of the leaf strings (subcode 2). Decoded strings are assembled on a stack and moved
// straight into the pipeline's output buffer.
//
// The string table and the stack live in the shared work area:
//   prefix  8193 16-bit codes  (0xFFFF marks a free code)
//   suffix  8193 bytes
//   stack   8192 bytes, filled from the top down
// Malformed streams (a code size beyond 13, a string longer than the stack, a chain that
// runs through freed codes without end) stop the member; the CRC comparison then reports it.
#include <cstring>

#include "api/status.h"
#include "codecs/decoders.h"
#include "codecs/work_area.h"
#include "extract/pipeline.h"

namespace codecs {

namespace {

constexpr int32_t kFirstCodeSize = 9;
constexpr int32_t kLargestCodeSize = 13;
constexpr int32_t kEscapeCode = 256;
constexpr int32_t kFirstFreeCode = 257;
constexpr int32_t kTableLimit = 8192;  // codes 257 to 8191 can be assigned
constexpr uint16_t kFreeCode = 0xFFFF;
constexpr uint16_t kMarkBit = 0x8000;
constexpr size_t kStackSize = 8192;

constexpr size_t kPrefixOffset = 0;
constexpr size_t kSuffixOffset = kPrefixOffset + (kTableLimit + 1) * sizeof(uint16_t);
constexpr size_t kStackOffset = kSuffixOffset + (kTableLimit + 1);
static_assert(kStackOffset + kStackSize <= kDecodeAreaSize,
              "the work area must hold the unshrink tables");

// The work area is a byte array; the 16-bit prefixes are accessed without assuming alignment.
inline uint16_t prefixOf(int32_t code) {
    uint16_t value;
    std::memcpy(&value, decodeWindow + kPrefixOffset + size_t(code) * 2, sizeof value);
    return value;
}
inline void setPrefix(int32_t code, uint16_t value) {
    std::memcpy(decodeWindow + kPrefixOffset + size_t(code) * 2, &value, sizeof value);
}
inline uint8_t *suffixes() { return decodeWindow + kSuffixOffset; }
inline uint8_t *stackBase() { return decodeWindow + kStackOffset; }

struct UnshrinkState {
    int32_t codeSize = kFirstCodeSize;
    int32_t nextFreeCode = kFirstFreeCode;
};
UnshrinkState unshrink;

// Reads `count` bits (at most 16) from the pipeline's bit buffer, least significant first.
// Missing bits past the end of the input read as zeros; `inputExhausted` tells the caller
// when a fill found no byte at all.
int32_t readBits(int32_t count) {
    extract::PipelineState &p = extract::pipeline;
    if (p.bitCount < count) extract::fillBitBuffer();
    const int32_t value = int32_t(p.bitBuffer & lowBitMasks[count]);
    p.bitBuffer >>= count;
    p.bitCount -= count;
    if (p.bitCount < 0) p.bitCount = 0;
    return value;
}

// The byte path: one byte into the output buffer, with flush and progress.
void writeOutputByte(uint8_t byte) {
    extract::PipelineState &p = extract::pipeline;
    p.outputBuffer[p.outputPos++] = byte;
    ++p.outputCount;
    if (p.outputCount >= int32_t(extract::kOutputBlockSize)) extract::flushOutputBuffer();
    // The count wraps as the 32-bit sizes do: a shrunk member can expand past 2 GiB, and a
    // signed overflow there would be undefined.
    p.bytesHandedOn = int32_t(uint32_t(p.bytesHandedOn) + 1u);
    api::reportProgress(p.bytesHandedOn);
}

// Moves the stack's contents (top first) to the output: in one block when it fits below a
// full buffer, else byte by byte around the flush, stopping early on a cancel.
void moveStackToOutput(size_t top) {
    extract::PipelineState &p = extract::pipeline;
    const size_t count = kStackSize - top;
    if (count == 0) return;
    const uint8_t *bytes = stackBase() + top;
    if (count + size_t(p.outputCount) < extract::kOutputBlockSize) {
        std::memcpy(p.outputBuffer.data() + p.outputPos, bytes, count);
        p.outputPos += count;
        p.outputCount += int32_t(count);
        p.bytesHandedOn = int32_t(uint32_t(p.bytesHandedOn) + uint32_t(count));
        api::reportProgress(p.bytesHandedOn);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (api::status.cancelFlag) return;
        writeOutputByte(bytes[i]);
    }
}

// Frees every string that is no other string's prefix (the leaves), keeping codes 0 to 256,
// and moves nextFreeCode to the lowest free code.
void partialClear() {
    const int32_t end = unshrink.nextFreeCode;
    for (int32_t x = kFirstFreeCode; x < end; ++x) {
        const uint16_t prefix = prefixOf(x);
        if (prefix != kFreeCode) setPrefix(x, uint16_t(prefix | kMarkBit));
    }
    for (int32_t x = kFirstFreeCode; x < end; ++x) {
        const uint16_t prefix = prefixOf(x);
        if (prefix == kFreeCode) continue;  // a free code is nobody's parent
        const int32_t parent = prefix & ~kMarkBit;
        if (parent >= kFirstFreeCode && parent < kTableLimit && prefixOf(parent) != kFreeCode) {
            setPrefix(parent, uint16_t(prefixOf(parent) & ~kMarkBit));
        }
    }
    for (int32_t x = kFirstFreeCode; x < end; ++x) {
        const uint16_t prefix = prefixOf(x);
        if (prefix != kFreeCode && (prefix & kMarkBit) != 0) setPrefix(x, kFreeCode);
    }
    int32_t next = kFirstFreeCode;
    while (next < kTableLimit && prefixOf(next) != kFreeCode) ++next;
    unshrink.nextFreeCode = next;
}

void resetTables() {
    for (int32_t x = kTableLimit; x >= kEscapeCode; --x) setPrefix(x, kFreeCode);
    // Codes from 256 up get a defined suffix, so that no byte an earlier member left in the
    // work area can reach this member's output, whatever the stream says.
    std::memset(suffixes() + kEscapeCode, 0, size_t(kTableLimit + 1 - kEscapeCode));
    for (int32_t x = 255; x >= 0; --x) {
        setPrefix(x, 0);
        suffixes()[x] = uint8_t(x);
    }
}

}  // namespace

void unshrinkData() {
    extract::PipelineState &p = extract::pipeline;
    if (p.outputBuffer.size() < extract::kOutputBlockSize) return;
    unshrink.codeSize = kFirstCodeSize;
    unshrink.nextFreeCode = kFirstFreeCode;
    resetTables();
    uint8_t *const suffix = suffixes();
    uint8_t *const stack = stackBase();

    int32_t oldCode = readBits(unshrink.codeSize);
    if (p.inputExhausted) return;
    uint8_t finalChar = uint8_t(oldCode);
    writeOutputByte(finalChar);
    if (api::status.cancelFlag) return;

    while (!api::status.cancelFlag && !p.inputExhausted) {
        int32_t code = readBits(unshrink.codeSize);
        if (p.inputExhausted) return;
        while (code == kEscapeCode) {
            const int32_t subcode = readBits(unshrink.codeSize);
            if (subcode == 1) {
                if (unshrink.codeSize >= kLargestCodeSize) return;  // no such code size
                ++unshrink.codeSize;
            } else if (subcode == 2) {
                partialClear();
            }
            code = readBits(unshrink.codeSize);
            if (p.inputExhausted) return;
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
            const uint16_t prefix = prefixOf(code);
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
        if (broken || top == 0) return;
        finalChar = suffix[code];
        stack[--top] = finalChar;

        moveStackToOutput(top);

        if (unshrink.nextFreeCode < kTableLimit) {
            setPrefix(unshrink.nextFreeCode, uint16_t(oldCode));
            suffix[unshrink.nextFreeCode] = finalChar;
            do {
                ++unshrink.nextFreeCode;
            } while (unshrink.nextFreeCode < kTableLimit &&
                     prefixOf(unshrink.nextFreeCode) != kFreeCode);
        }
        oldCode = incoming;
    }
}

}  // namespace codecs
