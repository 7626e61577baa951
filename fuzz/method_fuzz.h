// The driver the library-method fuzz targets share (fuzz_bzip2, fuzz_lzma, fuzz_xz,
// fuzz_zstd): the input after a few control bytes is a member's data, decoded twice through a
// member stream over memory, once in a single span and once in spans of the size the control
// byte picks. Both runs must agree on the result and, when the member decodes, on every output
// byte; no hand-on may exceed the output block; a decoder never takes more than the span it
// was offered; every failure leaves a detail text; the sink's stop (past 1 MiB of output)
// ends the run with kStopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codecs/library_decoders.h"

namespace fuzz {

// [0] the span size (1, 2, 7, 64, 511, 4096 or all of it: the low 3 bits)
// [1] the general-purpose flag's low byte (LZMA reads bit 1)
// [2..4] the recorded uncompressed size, little-endian, its low 20 bits
inline constexpr size_t kMethodControlBytes = 5;
inline constexpr size_t kMethodOutputCap = size_t{1} << 20;

struct MethodRun {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    size_t span = 0;
    size_t lastSpan = 0;
    size_t output = 0;
    uint32_t hash = 2166136261u;  // FNV-1a of the output
    bool stopped = false;
};

inline void failRun(const char *what) {
    std::fprintf(stderr, "method fuzz check failed: %s\n", what);
    std::abort();
}

inline codecs::InputSpan methodAvailable(void *context) {
    auto *r = static_cast<MethodRun *>(context);
    const size_t left = r->size - r->position;
    r->lastSpan = left < r->span ? left : r->span;
    return {r->data + r->position, r->lastSpan};
}

inline void methodConsume(void *context, size_t count) {
    auto *r = static_cast<MethodRun *>(context);
    if (count > r->lastSpan) failRun("consumed more than the span");
    r->position += count;
    r->lastSpan -= count;
}

inline codecs::SinkAnswer methodHandOn(void *context, const uint8_t *data, size_t count) {
    auto *r = static_cast<MethodRun *>(context);
    if (r->stopped) failRun("a hand-on after kStop");
    if (count > codecs::kLibraryOutputBlock) failRun("a hand-on beyond the output block");
    for (size_t i = 0; i < count; ++i) r->hash = (r->hash ^ data[i]) * 16777619u;
    r->output += count;
    if (r->output > kMethodOutputCap) {
        r->stopped = true;
        return codecs::SinkAnswer::kStop;
    }
    return codecs::SinkAnswer::kContinue;
}

struct MethodOutcome {
    codecs::DecodeResult result;
    size_t output;
    uint32_t hash;
    size_t consumed;
};

inline MethodOutcome runMethodOnce(codecs::DecodeResult (*decoder)(const codecs::MemberStream &),
                                   uint16_t method, const uint8_t *control, const uint8_t *data,
                                   size_t size, size_t span) {
    MethodRun run;
    run.data = data;
    run.size = size;
    run.span = span;
    char detail[256] = {};
    codecs::MemberStream stream;
    stream.context = &run;
    stream.available = methodAvailable;
    stream.consume = methodConsume;
    stream.handOn = methodHandOn;
    stream.method = method;
    stream.flags = control[1];
    stream.compressedSize = size;
    stream.uncompressedSize = (control[2] | (control[3] << 8) | (control[4] << 16)) & 0xFFFFF;
    stream.detail = detail;
    stream.detailCapacity = sizeof detail;
    const codecs::DecodeResult result = decoder(stream);
    if (run.stopped != (result == codecs::DecodeResult::kStopped))
        failRun("kStopped without the sink's stop, or the stop not reported");
    if (result != codecs::DecodeResult::kDone && result != codecs::DecodeResult::kStopped &&
        detail[0] == '\0')
        failRun("a failure without a detail text");
    return {result, run.output, run.hash, run.position};
}

inline int runMethodTarget(codecs::DecodeResult (*decoder)(const codecs::MemberStream &),
                           uint16_t method, const uint8_t *data, size_t size) {
    if (size < kMethodControlBytes) return 0;
    static const size_t spans[8] = {1, 2, 7, 64, 511, 4096, SIZE_MAX, SIZE_MAX};
    const uint8_t *member = data + kMethodControlBytes;
    const size_t memberSize = size - kMethodControlBytes;
    const MethodOutcome whole = runMethodOnce(decoder, method, data, member, memberSize, SIZE_MAX);
    const MethodOutcome pieces =
        runMethodOnce(decoder, method, data, member, memberSize, spans[data[0] & 7]);
    // The sink's stop at 1 MiB cuts a run short: where the data fails soon after that point,
    // one run may see the failure first (the library looks further ahead when it has more
    // input) and the other the stop. Runs that both end on their own must agree.
    const bool capped = whole.result == codecs::DecodeResult::kStopped ||
                        pieces.result == codecs::DecodeResult::kStopped;
    if (!capped && whole.result != pieces.result) failRun("the span size changed the result");
    // A failure may come after more or fewer bytes were handed on, as the spans fall; a
    // member that decodes must give the same bytes.
    const bool decoded = whole.result == codecs::DecodeResult::kDone ||
                         whole.result == codecs::DecodeResult::kDoneInputLeft;
    if (decoded && (whole.output != pieces.output || whole.hash != pieces.hash))
        failRun("the span size changed the output");
    return 0;
}

}  // namespace fuzz
