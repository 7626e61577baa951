// One member of an archive held in memory, decoded by the member decoder with every byte of
// its output kept: for the tests of what decodeMember hands on (on threads, from an index
// point) and how it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/member_decoder.h"

namespace test_support {

struct DecodedMember {
    extract::MemberOutcome outcome;
    std::vector<uint8_t> output;
};

// Member `index` of `archive` (opened from memory as "big.zip") through `scratch`; with
// `seekIndex` and `from` as decodeMember takes them.
DecodedMember decodeArchiveMember(const std::vector<uint8_t> &archive, size_t index,
                                  extract::DecodeScratch &scratch,
                                  extract::SeekIndex *seekIndex = nullptr,
                                  const extract::SeekPoint *from = nullptr);

}  // namespace test_support
