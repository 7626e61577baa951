// bzip2 members decoded block by block on several threads (the essay is in
// parallel_bzip2.cpp); the output, the result and the error text are the sequential
// decoder's.
#pragma once

#include <cstdint>

#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "extract/parallel_decode.h"

namespace extract {

// Whether a bzip2 member of this compressed size is worth splitting on `threads` threads.
bool parallelBzip2Worthwhile(uint64_t compressedSize, unsigned threads);

// Bounds: 4 * threads + 2 blocks decoded ahead of the one handed on, their output held at most
// 256 MiB and what the blocks being decoded give (each at most 48 MiB, what a 900 kB block can
// give, typically under 1 MiB); the places of the blocks, at most 2^20 of them (a member with
// more goes to the sequential decoder).
codecs::DecodeResult decodeBzip2InParallel(const codecs::MemberStream &stream,
                                           codecs::Workspace &workspace,
                                           const CompressedRange &range, unsigned threads);

}  // namespace extract
