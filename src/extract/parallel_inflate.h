// One large deflated (or Deflate64) member decoded on several threads, with exactly the output,
// the result and the error text of the sequential decoder. The member decoder
// (member_decoder.h) calls it for plain members above a size threshold when its scratch allows
// more than one thread; the codec's half of the work is codecs/inflate_chunks.h.
//
// Contract: decodeInParallel hands the member's output to `stream`'s sink in the pieces the
// sequential decoder would (each as long as the window, the last one shorter), and returns what
// codecs::decode would have returned for the same stream. It reads the compressed bytes with
// the reader's pread from several threads; `stream`'s own source is read only when the
// member turns out to be damaged: the sequential decoder then runs over it from the start,
// its first bytes (those already handed on) held back from the sink, so that the error is
// exactly the one it finds.
//
// Bounds: chunks of 1 MiB of compressed bytes; a chunk's decoded output is at most 24 Mi
// symbols and bytes (2 bytes a symbol for inflate, 4 for Deflate64; the symbols go once they
// are bytes), and at most threads + 2 chunks are decoded ahead of the one being handed on, so
// that the memory is at most about (threads + 2) times 75 MiB (125 MiB for Deflate64) whatever
// the member, and for ordinary data (a few MiB out of each chunk) a tenth of that. A chunk whose output would pass the bound, like a chunk whose
// start cannot be found, is decoded in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "extract/parallel_decode.h"

namespace extract {

// Whether decodeInParallel takes a member of this method and compressed size on with
// `threads` threads: deflate and Deflate64, at least two chunks' worth, and enough threads to
// win (a chunk decoded with markers costs several times the sequential decoder's time).
bool parallelInflateWorthwhile(uint16_t method, uint64_t compressedSize, unsigned threads);

// The member of `stream` (method 8 or 9), its compressed bytes at `range`. `chunkBytes` 0
// takes the size of chunk that suits the member and the threads; tests give small ones, so
// that small streams cross many chunks' edges.
codecs::DecodeResult decodeInParallel(const codecs::MemberStream &stream,
                                      codecs::Workspace &workspace, const CompressedRange &range,
                                      unsigned threads, uint64_t chunkBytes = 0);

// Counts of what a run did, for the tests: chunks whose guess was taken, stretches decoded in
// order, and whether the sequential decoder ran from the start. Kept per thread: the last
// decodeInParallel of the calling thread.
struct ParallelInflateCounts {
    size_t chunks = 0;
    size_t guessesTaken = 0;
    size_t inOrder = 0;
    bool rerun = false;
};
ParallelInflateCounts lastParallelInflateCounts();

}  // namespace extract
