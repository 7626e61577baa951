// The parallel xz decoder against the sequential one, on arbitrary streams: the input's bytes
// (after one control byte) as an xz member's compressed data, decoded once by codecs::decode
// and once by extract::decodeXzInParallel. Both must give the same result and the same detail
// text, and the same bytes (up to where the sink stopped, when it stops part way: the two hand
// on in pieces of different sizes), whatever the bytes are: blocks damaged, an index that lies,
// checks that fail, streams cut short, padded or one after another.
//
// Control byte: bits 0-1 the threads (2 to 5), bits 2-7 where the sink stops (0: never; else
// after that many KiB).
#include <cstdint>
#include <cstring>

#include "codecs/decoders.h"
#include "codecs/library_decoders.h"
#include "extract/parallel_xz.h"
#include "parallel_member.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned threads = 2 + (data[0] & 3);
    const uint64_t stopAfter = (data[0] >> 2) == 0 ? UINT64_MAX : uint64_t(data[0] >> 2) << 10;

    fuzz::Decoded sequential, parallel;
    fuzz::Member one{data + 1, size - 1, 0, stopAfter, &sequential};
    fuzz::Member two{data + 1, size - 1, 0, stopAfter, &parallel};
    char detailOne[160] = {}, detailTwo[160] = {};
    const codecs::MemberStream first =
        fuzz::streamOver(one, codecs::kMethodXz, detailOne, sizeof detailOne);
    const codecs::MemberStream second =
        fuzz::streamOver(two, codecs::kMethodXz, detailTwo, sizeof detailTwo);
    auto workspaceOne = codecs::makeWorkspace();
    auto workspaceTwo = codecs::makeWorkspace();
    if (workspaceOne == nullptr || workspaceTwo == nullptr) return 0;
    sequential.result = codecs::decode(first, *workspaceOne);
    sequential.detail = detailOne;

    const extract::CompressedRange range = fuzz::rangeOver(two);
    parallel.result = extract::decodeXzInParallel(second, *workspaceTwo, range, threads);
    parallel.detail = detailTwo;

    if (parallel.result != sequential.result) fuzz::disagree("parallel xz", "the result");
    if (parallel.detail != sequential.detail) fuzz::disagree("parallel xz", "the detail text");
    if (sequential.result == codecs::DecodeResult::kStopped) {
        if (parallel.output.size() < stopAfter || sequential.output.size() < stopAfter ||
            std::memcmp(parallel.output.data(), sequential.output.data(), size_t(stopAfter)) != 0)
            fuzz::disagree("parallel xz", "the output before the sink stopped");
    } else if (parallel.output != sequential.output) {
        fuzz::disagree("parallel xz", "the output");
    }
    return 0;
}
