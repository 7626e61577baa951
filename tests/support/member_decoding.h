// One member of an archive held in memory, decoded by the member decoder with every byte of
// its output kept: for the tests of what decodeMember hands on (on threads, from an index
// point) and how it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/stream.h"
#include "extract/member_decoder.h"
#include "extract/parallel_decode.h"

namespace test_support {

struct DecodedMember {
    extract::MemberOutcome outcome;
    std::vector<uint8_t> output;
};

// Member `index` of `archive` (opened from memory as "big.zip") through `scratch`: by
// decodeMember, or with `seekIndex` and `from` by a MemberReader, which takes them.
DecodedMember decodeArchiveMember(const std::vector<uint8_t> &archive, size_t index,
                                  extract::DecodeScratch &scratch,
                                  extract::SeekIndex *seekIndex = nullptr,
                                  const extract::SeekPoint *from = nullptr);

// What a decoder gave for compressed bytes held in memory: its result, its detail text, every
// byte and the size of every hand-on.
struct MemoryDecoded {
    codecs::DecodeResult result = codecs::DecodeResult::kDone;
    std::string detail;
    std::vector<uint8_t> output;
    std::vector<size_t> pieces;
};

// A member's compressed bytes in memory: as a decoder's stream, served in spans of 64 KiB (as
// the member decoder reads them) with every byte handed on kept in `into` (the sink says stop
// once it holds `stopAfter`), and as a range the parallel decoders read at any offset. The
// decoder's detail text goes to into.detail when done() is called.
class CompressedInMemory {
public:
    CompressedInMemory(const std::vector<uint8_t> &data, uint16_t method, MemoryDecoded &into,
                       uint64_t stopAfter = UINT64_MAX);
    const codecs::MemberStream &stream() const { return stream_; }
    extract::CompressedRange range() const;
    void done() { into_.detail = detail_; }
    // The bytes taken from the stream so far (a parallel decoder reads the range instead).
    size_t consumed() const { return position_; }

private:
    const std::vector<uint8_t> &data_;
    MemoryDecoded &into_;
    uint64_t stopAfter_;
    size_t position_ = 0;
    char detail_[160] = {};
    codecs::MemberStream stream_;
};

}  // namespace test_support
