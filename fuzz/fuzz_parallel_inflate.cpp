// The parallel inflate against the sequential decoder, on arbitrary streams: the input's bytes
// (after two control bytes) as a member's compressed data, decoded once by codecs::decode and
// once by extract::decodeInParallel cut into small chunks, so that even a short input crosses
// several chunk edges. Both must give the same result, the same detail text, the same bytes
// and the same pieces (the size of every hand-on), whatever the bytes are: false block starts,
// damage, streams cut short, stores of deflate data. The sink may also stop part way.
//
// Control bytes: byte 0 bit 0 Deflate64, bits 1-2 the threads (2 to 5), bits 3-7 where the
// sink stops (0: never; else after that many KiB times 4); byte 1 the chunk size, 64 << (b % 8)
// bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/decoders.h"
#include "extract/parallel_inflate.h"

namespace {

constexpr size_t kControlBytes = 2;

struct Decoded {
    codecs::DecodeResult result = codecs::DecodeResult::kDone;
    std::string detail;
    std::vector<uint8_t> output;
    std::vector<size_t> pieces;
};

struct Member {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    uint64_t stopAfter = UINT64_MAX;
    Decoded *decoded = nullptr;
};

codecs::MemberStream streamOver(Member &m, uint16_t method, char *detail, size_t capacity) {
    codecs::MemberStream s;
    s.context = &m;
    s.available = [](void *c) {
        Member &x = *static_cast<Member *>(c);
        const size_t n = x.size - x.position < 4096 ? x.size - x.position : 4096;
        return codecs::InputSpan{x.data + x.position, n};
    };
    s.consume = [](void *c, size_t n) { static_cast<Member *>(c)->position += n; };
    s.handOn = [](void *c, const uint8_t *data, size_t n) {
        Member &x = *static_cast<Member *>(c);
        x.decoded->output.insert(x.decoded->output.end(), data, data + n);
        x.decoded->pieces.push_back(n);
        return x.decoded->output.size() >= x.stopAfter ? codecs::SinkAnswer::kStop
                                                       : codecs::SinkAnswer::kContinue;
    };
    s.method = method;
    s.compressedSize = m.size;
    s.detail = detail;
    s.detailCapacity = capacity;
    return s;
}

int64_t readAt(const void *context, uint64_t offset, void *to, size_t count) {
    const Member &m = *static_cast<const Member *>(context);
    if (offset >= m.size) return 0;
    const size_t n = count < m.size - offset ? count : size_t(m.size - offset);
    std::memcpy(to, m.data + offset, n);
    return int64_t(n);
}

[[noreturn]] void disagree(const char *what) {
    std::fprintf(stderr, "parallel inflate disagrees with the sequential one: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) return 0;
    const uint16_t method = (data[0] & 1) != 0 ? 9 : 8;
    const unsigned threads = 2 + ((data[0] >> 1) & 3);
    const uint64_t stopAfter = (data[0] >> 3) == 0 ? UINT64_MAX : uint64_t(data[0] >> 3) << 12;
    const uint64_t chunkBytes = uint64_t(64) << (data[1] % 8);

    Decoded sequential, parallel;
    Member one{data + kControlBytes, size - kControlBytes, 0, stopAfter, &sequential};
    Member two{data + kControlBytes, size - kControlBytes, 0, stopAfter, &parallel};
    char detailOne[160] = {}, detailTwo[160] = {};
    const codecs::MemberStream first = streamOver(one, method, detailOne, sizeof detailOne);
    const codecs::MemberStream second = streamOver(two, method, detailTwo, sizeof detailTwo);
    auto workspaceOne = codecs::makeWorkspace();
    auto workspaceTwo = codecs::makeWorkspace();
    if (workspaceOne == nullptr || workspaceTwo == nullptr) return 0;
    sequential.result = codecs::decode(first, *workspaceOne);
    sequential.detail = detailOne;

    extract::CompressedRange range;
    range.context = &two;
    range.readAt = readAt;
    range.size = two.size;
    parallel.result = extract::decodeInParallel(second, *workspaceTwo, range, threads, chunkBytes);
    parallel.detail = detailTwo;

    if (parallel.result != sequential.result) disagree("the result");
    if (parallel.detail != sequential.detail) disagree("the detail text");
    if (parallel.output != sequential.output) disagree("the output");
    if (parallel.pieces != sequential.pieces) disagree("the pieces handed on");
    return 0;
}
