// What the parallel decoders' targets share: the member's bytes in memory, as the sequential
// decoder's stream (spans of 4 KiB) and as the range a parallel decoder reads at any offset,
// and everything a run hands on kept (the bytes and the size of every hand-on), the sink
// answering stop once it holds `stopAfter` bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/stream.h"
#include "extract/parallel_decode.h"

namespace fuzz {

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

inline codecs::MemberStream streamOver(Member &m, uint16_t method, char *detail,
                                       size_t capacity) {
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

inline extract::CompressedRange rangeOver(const Member &m) {
    extract::CompressedRange range;
    range.context = &m;
    range.readAt = [](const void *context, uint64_t offset, void *to, size_t count) -> int64_t {
        const Member &x = *static_cast<const Member *>(context);
        if (offset >= x.size) return 0;
        const size_t n = count < x.size - offset ? count : size_t(x.size - offset);
        std::memcpy(to, x.data + offset, n);
        return int64_t(n);
    };
    range.size = m.size;
    return range;
}

[[noreturn]] inline void disagree(const char *decoder, const char *what) {
    std::fprintf(stderr, "%s disagrees with the sequential decoder: %s\n", decoder, what);
    std::abort();
}

}  // namespace fuzz
