// One large member decoded on several threads, whatever its method allows: deflate and
// Deflate64 in chunks (parallel_inflate.h), bzip2 and xz block by block (parallel_bzip2.h,
// parallel_xz.h). The member decoder (member_decoder.h) calls decodeOnThreads for
// plain members when its scratch allows more than one thread; the output, the result and the
// error text are those of the sequential decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "codecs/decoders.h"
#include "codecs/stream.h"

namespace extract {

// A plain member's compressed bytes, read from any thread: `readAt` gives up to `count` bytes
// from member byte `offset` on (the number given, 0 or less at the end or on a failure).
struct CompressedRange {
    const void *context = nullptr;
    int64_t (*readAt)(const void *context, uint64_t offset, void *to, size_t count) = nullptr;
    uint64_t size = 0;
};

// Reads `count` bytes at member byte `offset`; false when the archive gives fewer.
bool readCompressed(const CompressedRange &range, uint64_t offset, uint8_t *to, size_t count);

// Whether decodeOnThreads would take a member of this method and compressed size on with
// `threads` threads (otherwise it is the sequential decoder's).
bool decodesOnThreads(uint16_t method, uint64_t compressedSize, unsigned threads);

// The member of `stream`, its compressed bytes at `range`, on up to `threads` threads: as
// many as the process's parallel decoders together leave free (one per processor the process
// may use, in all),
// and on the sequential decoder when that is too few for the method.
codecs::DecodeResult decodeOnThreads(const codecs::MemberStream &stream,
                                     codecs::Workspace &workspace, const CompressedRange &range,
                                     unsigned threads);

// The worker threads of one parallel decoder: start() begins up to `count` threads running
// `work`, with the program's signals held back from them (platform/worker_threads.h), as many
// as the system gives (the number started); join() waits for every one. How the workers are
// told to end is the decoder's own.
class DecoderThreads {
public:
    DecoderThreads() = default;
    DecoderThreads(const DecoderThreads &) = delete;
    DecoderThreads &operator=(const DecoderThreads &) = delete;
    ~DecoderThreads() { join(); }
    unsigned start(unsigned count, const std::function<void()> &work);
    void join();
    bool empty() const { return threads_.empty(); }

private:
    std::vector<std::thread> threads_;
};

// The sequential decoder over `stream` from its start, its first `heldBack` bytes of output
// kept from the sink: what a parallel decoder does when the member turns out to be damaged
// after it handed those bytes on, so that the result and the error text are the sequential
// decoder's own.
codecs::DecodeResult decodeHoldingBack(const codecs::MemberStream &stream,
                                       codecs::Workspace &workspace, uint64_t heldBack);

}  // namespace extract
