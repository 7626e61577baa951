// The parallel inflate against the sequential decoder, on arbitrary streams: the input's bytes
// (after two control bytes) as a member's compressed data, decoded once by codecs::decode and
// once by extract::decodeInParallel cut into small chunks, so that even a short input crosses
// several chunk edges. Both must give the same result, the same detail text, the same bytes
// and the same pieces (the size of every hand-on), whatever the bytes are: false block starts,
// damage, streams cut short, stores of deflate data. The sink may also stop part way.
//
// Control bytes: byte 0 bit 0 Deflate64, bits 1-2 the threads (2 to 5), bits 3-7 where the
// sink stops (0: never; else after that many KiB times 4); byte 1 bits 0-2 the chunk size,
// 64 << (b % 8) bytes, bit 3 the workers alone decoding chunks (else the calling thread
// decodes in order too, wherever it gets to first).
#include <cstdint>
#include <cstring>

#include "codecs/decoders.h"
#include "extract/parallel_inflate.h"
#include "parallel_member.h"

namespace {

constexpr size_t kControlBytes = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) return 0;
    const uint16_t method = (data[0] & 1) != 0 ? 9 : 8;
    const unsigned threads = 2 + ((data[0] >> 1) & 3);
    const uint64_t stopAfter = (data[0] >> 3) == 0 ? UINT64_MAX : uint64_t(data[0] >> 3) << 12;
    const uint64_t chunkBytes = uint64_t(64) << (data[1] % 8);
    const bool callerDecodes = (data[1] & 8) == 0;

    fuzz::Decoded sequential, parallel;
    fuzz::Member one{data + kControlBytes, size - kControlBytes, 0, stopAfter, &sequential};
    fuzz::Member two{data + kControlBytes, size - kControlBytes, 0, stopAfter, &parallel};
    char detailOne[160] = {}, detailTwo[160] = {};
    const codecs::MemberStream first = fuzz::streamOver(one, method, detailOne, sizeof detailOne);
    const codecs::MemberStream second = fuzz::streamOver(two, method, detailTwo, sizeof detailTwo);
    auto workspaceOne = codecs::makeWorkspace();
    auto workspaceTwo = codecs::makeWorkspace();
    if (workspaceOne == nullptr || workspaceTwo == nullptr) return 0;
    sequential.result = codecs::decode(first, *workspaceOne);
    sequential.detail = detailOne;

    const extract::CompressedRange range = fuzz::rangeOver(two);
    parallel.result = extract::decodeInParallel(second, *workspaceTwo, range, threads, chunkBytes,
                                                callerDecodes);
    parallel.detail = detailTwo;

    if (parallel.result != sequential.result) fuzz::disagree("parallel inflate", "the result");
    if (parallel.detail != sequential.detail) fuzz::disagree("parallel inflate", "the detail text");
    if (parallel.output != sequential.output) fuzz::disagree("parallel inflate", "the output");
    if (parallel.pieces != sequential.pieces) fuzz::disagree("parallel inflate", "the pieces handed on");
    return 0;
}
