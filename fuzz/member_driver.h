// Runs one decoder on fuzz input as a member's data, through the pipeline's member stream: the
// bytes lie in a scratch archive file at a chosen offset within the first 30000-byte block,
// the output side is reset as decodeMember resets it, and the decoder's bytes reach the CRC
// and, unless test mode is chosen, a scratch output file. Unless asked, the recorded size is
// not enforced, so that each decoder runs as far as it goes on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/stream.h"

namespace fuzz {

enum class Decoder { Inflate, Inflate64, Explode, Unshrink, Unreduce };

// The control bytes in front of the member data:
//   [0]    bit 0: test mode; bits 1-2: the explode variant (general purpose flag bits 1 and 2);
//          bits 3-4: the unreduce factor less one
//   [1..3] the uncompressed size, little-endian, its low 20 bits
//   [4..5] the member data's offset within the first input block, modulo 30000
//   [6]    how the compressed size relates to the data: 0 exact, 1 one byte short,
//          2 half, 3 far beyond it (the reader then runs off the file's end)
inline constexpr size_t kControlBytes = 7;

struct MemberResult {
    int32_t result = 0;      // 0 when the decoder ended where its data ends (or was stopped)
    codecs::DecodeResult decoded = codecs::DecodeResult::kDone;  // as the decoder said
    int32_t handedOn = 0;    // bytes handed on to the output
    uint32_t crc = 0;        // CRC-32 of those bytes
    bool cancelled = false;
};

// Returns false when the input is too short to carry the control bytes. With
// `holdToRecordedSize` the output stops where it passes the recorded size.
bool runMember(Decoder decoder, const uint8_t *data, size_t size, MemberResult &out,
               bool holdToRecordedSize = false);

}  // namespace fuzz
