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
// Threads: the calling thread decodes in order itself while `threads` - 1 workers decode
// chunks ahead of it with guessed starts, so that two threads already gain.
//
// Bounds: chunks of 1 MiB of compressed bytes (1.25 MiB read with each); a chunk's decoded
// output is at most 8 Mi symbols and bytes together (2 bytes a symbol for inflate, 4 for
// Deflate64), and at most threads + 2 chunks (6 at least) are in memory ahead of the one being
// handed on. So the decoder holds at most about 18 MiB a chunk for inflate (34 MiB for
// Deflate64), (threads + 2) x 18 MiB in all, and 1.5 MiB a worker besides (its compressed
// bytes and decoder state), whatever the member; for ordinary data (3 to 4 MiB out of each
// chunk, the first part of it as symbols) about half of that. The C library's allocator may
// keep freed buffers resident on top. A chunk whose output would pass the bound, like a chunk
// whose start cannot be found, is decoded in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "extract/parallel_decode.h"

namespace extract {

// Whether decodeInParallel takes a member of this method and compressed size on with
// `threads` threads: deflate and Deflate64, at least two chunks' worth, and two threads or
// more.
bool parallelInflateWorthwhile(uint16_t method, uint64_t compressedSize, unsigned threads);

// The member of `stream` (method 8 or 9), its compressed bytes at `range`. `chunkBytes` 0
// takes the size of chunk that suits the member and the threads; tests give small ones, so
// that small streams cross many chunks' edges. With `callerDecodes` false the calling thread
// decodes in order only where a worker's guess fails, and `threads` workers decode every
// chunk: the tests' way of trying each chunk's guess whatever the timing.
codecs::DecodeResult decodeInParallel(const codecs::MemberStream &stream,
                                      codecs::Workspace &workspace, const CompressedRange &range,
                                      unsigned threads, uint64_t chunkBytes = 0,
                                      bool callerDecodes = true);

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
