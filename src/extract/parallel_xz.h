// xz members decoded block by block on several threads (the essay is in parallel_xz.cpp); the
// output, the result and the error text are the sequential decoder's.
#pragma once

#include <cstdint>

#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "extract/parallel_decode.h"

namespace extract {

// Whether an xz member of this compressed size is worth reading for its blocks on `threads`
// threads.
bool parallelXzWorthwhile(uint64_t compressedSize, unsigned threads);

// The member as one xz stream of several blocks, found through the stream's index, each block
// decoded on a thread and handed on in order; any other member (streams one after another,
// stream padding, a single block, an index that cannot be read) goes to the sequential
// decoder, and so does one whose blocks turn out damaged, with the bytes already handed on
// held back.
//
// Bounds: at most `threads` decoders, fewer where their dictionaries together would pass
// 1 GiB; the output of at most threads + 2 blocks decoded ahead of the one handed on, with the
// buffers kept for reuse together at most 1 GiB and a block (a member with a block of more
// than 256 MiB of output goes to the sequential decoder); an index of at most 16 MiB and 2^20
// blocks. For xz -T's usual blocks (three times the dictionary, 24 MiB at -6) on 15 threads:
// about 17 blocks' output and 15 dictionaries, some 550 MiB; 410 MiB for 16 MiB blocks.
codecs::DecodeResult decodeXzInParallel(const codecs::MemberStream &stream,
                                        codecs::Workspace &workspace, const CompressedRange &range,
                                        unsigned threads);

}  // namespace extract
