// The inflate targets' second way through the same bytes: straight through codecs::decode
// from memory, held to the recorded size the control bytes give, once in one span on a fresh
// workspace and once in spans of the size a control byte picks on a workspace filled with
// junk. Both runs must agree on the result, the output and (for a stream that ends, where
// asked) where it ends: a decoder that read a byte of stale state, or behaved differently as
// its input arrived, would not. Every failure must leave a detail text.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/decoder_state.h"
#include "member_driver.h"

namespace fuzz {

[[noreturn]] inline void checkFailed(const char *target, const char *what) {
    std::fprintf(stderr, "%s check failed: %s\n", target, what);
    std::abort();
}

struct MemoryOutcome {
    codecs::DecodeResult result;
    uint64_t output;  // bytes handed on, up to the recorded size
    uint32_t crc;
    size_t consumed;  // input bytes the decoder took
};

// The member's bytes as the reader hands them out (the compressed size may cut them) and the
// recorded size, from the control bytes (member_driver.h).
inline void memberOf(const uint8_t *data, size_t size, const uint8_t *&member, size_t &memberSize,
                     uint64_t &recorded) {
    member = data + kControlBytes;
    memberSize = size - kControlBytes;
    if ((data[6] & 3) == 1 && memberSize > 0) memberSize -= 1;
    else if ((data[6] & 3) == 2) memberSize /= 2;
    recorded = (data[1] | (data[2] << 8) | (data[3] << 16)) & 0xFFFFF;
}

namespace memory_detail {

struct Run {
    const char *target = nullptr;
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    size_t span = 0;
    uint64_t cap = 0;  // the recorded size
    uint64_t output = 0;
    uLong crc = 0;
};

inline codecs::InputSpan available(void *context) {
    auto *r = static_cast<Run *>(context);
    const size_t left = r->size - r->position;
    return {r->data + r->position, left < r->span ? left : r->span};
}

inline void consume(void *context, size_t count) {
    auto *r = static_cast<Run *>(context);
    if (count > r->size - r->position) checkFailed(r->target, "consumed more than the span held");
    r->position += count;
}

inline codecs::SinkAnswer handOn(void *context, const uint8_t *data, size_t count) {
    auto *r = static_cast<Run *>(context);
    const uint64_t room = r->cap - r->output;
    const size_t take = count < room ? count : static_cast<size_t>(room);
    r->crc = crc32(r->crc, data, static_cast<uInt>(take));
    r->output += take;
    return take < count ? codecs::SinkAnswer::kStop : codecs::SinkAnswer::kContinue;
}

inline MemoryOutcome decode(const char *target, codecs::Workspace &workspace, uint16_t method,
                            const uint8_t *data, size_t size, size_t span, uint64_t recorded) {
    Run run;
    run.target = target;
    run.data = data;
    run.size = size;
    run.span = span;
    run.cap = recorded;
    run.crc = crc32(0L, Z_NULL, 0);
    char detail[256] = {};
    codecs::MemberStream stream;
    stream.context = &run;
    stream.available = available;
    stream.consume = consume;
    stream.handOn = handOn;
    stream.method = method;
    stream.compressedSize = size;
    stream.uncompressedSize = recorded;
    stream.detail = detail;
    stream.detailCapacity = sizeof detail;
    const codecs::DecodeResult result = codecs::decode(stream, workspace);
    if ((result == codecs::DecodeResult::kBadData ||
         result == codecs::DecodeResult::kBadDataOther) &&
        detail[0] == '\0')
        checkFailed(target, "bad data without a detail text");
    return {result, run.output, static_cast<uint32_t>(run.crc), run.position};
}

}  // namespace memory_detail

// Both runs (`control` picks the small spans from `spans` and the junk); fails unless they
// agree, on where the stream ends too when `sameEnd`. The one-span run's outcome. (Deflate64
// in one-byte spans may take a byte past its stream's end: a byte fetched ahead for its
// longer extra bits is the earlier span's, which the decoder cannot give back.)
inline MemoryOutcome decodeBothWays(const char *target, uint16_t method, const uint8_t *member,
                                    size_t memberSize, uint64_t recorded, uint8_t control,
                                    const size_t (&spans)[8], bool sameEnd) {
    const std::unique_ptr<codecs::Workspace> fresh = codecs::makeWorkspace();
    const std::unique_ptr<codecs::Workspace> used = codecs::makeWorkspace();
    if (!fresh || !used || used->inflate() == nullptr) checkFailed(target, "no workspace");
    std::memset(used->inflate(), control ^ 0x5A, sizeof(codecs::InflateState));
    const MemoryOutcome whole =
        memory_detail::decode(target, *fresh, method, member, memberSize, SIZE_MAX, recorded);
    const MemoryOutcome pieces = memory_detail::decode(target, *used, method, member, memberSize,
                                                       spans[(control >> 5) & 7], recorded);
    if (whole.result != pieces.result)
        checkFailed(target, "the spans or the workspace changed the result");
    if (whole.output != pieces.output || whole.crc != pieces.crc)
        checkFailed(target, "the spans or the workspace changed the output");
    if (sameEnd && whole.result == codecs::DecodeResult::kDone &&
        whole.consumed != pieces.consumed)
        checkFailed(target, "the spans changed where the stream ends");
    return whole;
}

}  // namespace fuzz
