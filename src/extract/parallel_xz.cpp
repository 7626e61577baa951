// xz members on several threads: an xz stream is a header, blocks that each decode on their
// own, an index of the blocks' sizes and a footer, so a stream written in several blocks (as
// xz -T writes it) can be spread over threads once its index is read.
//
// The footer stands in the member's last 12 bytes and gives the index's size; the index, just
// before it, gives every block's size, compressed and decoded, and so where each one starts.
// The layout must then be exactly one stream: header at the member's start and footer at its
// end with the same flags, the index read whole with its CRC, the blocks one after another
// from the header's end to the index, at least two of them. Anything else (streams one after
// another, stream padding, bytes that are no footer, an index that cannot be read or is too
// large) is left to the sequential decoder, which reads the member from the start.
//
// Each block goes through liblzma's block decoder: its header read for the filters, its sizes
// held to the index's (the decoder checks both, and the block's check), its output kept until
// the calling thread hands it on, in order, in pieces of the library decoder's output block.
// Whatever fails (a block that does not decode, sizes that disagree, a read that falls short)
// makes the sequential decoder run over the member from its start, the bytes already handed on
// held back, so that the result and its error text are its own. The bytes handed on must also
// be no more than the sequential decoder hands on before it fails: it passes on the output of
// each call to the library only when the call succeeds, so the last output block's worth of
// verified bytes waits until the block after it is verified too (handOnVerified).
//
// Why not liblzma's threaded decoder: it reads the stream forward only, one thread feeding its
// workers, and holds its output for its own order; with the index read first each worker
// reads its own block from the archive, on as many threads as the process's budget allows.
#include "extract/parallel_xz.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "codecs/library_decoders.h"

#if defined(PUNZIP_HAVE_LZMA)
#include <lzma.h>
#endif

namespace extract {

namespace {

constexpr uint64_t kSmallestMember = 2u << 20;

}  // namespace

bool parallelXzWorthwhile(uint64_t compressedSize, unsigned threads) {
    return threads > 1 && compressedSize >= kSmallestMember &&
           codecs::libraryMethodAvailable(codecs::kMethodXz);
}

#if defined(PUNZIP_HAVE_LZMA)

namespace {

constexpr size_t kStreamEdge = LZMA_STREAM_HEADER_SIZE;  // the header and the footer, 12 bytes
constexpr uint64_t kLargestIndex = 16u << 20;
constexpr uint64_t kIndexMemory = 64u << 20;             // liblzma's memory for the index read
constexpr size_t kMostBlocks = 1u << 20;
constexpr uint64_t kHeldBlockLimit = 256u << 20;          // larger blocks: the sequential decoder
constexpr uint64_t kHeldOutputLimit = uint64_t{1} << 30;  // all blocks decoded ahead
constexpr uint64_t kDecodersMemory = uint64_t{1} << 30;   // all workers' decoders
constexpr size_t kAheadExtra = 2;                          // blocks ahead: threads + 2
constexpr size_t kInputPiece = 1u << 20;                   // compressed bytes read at once
// What one block's decoder may need: the sequential decoder's limit for the whole stream, less
// a margin for what the stream decoder needs besides the block's (its index, its buffers), so
// that no block decoded here is one the sequential decoder would refuse.
constexpr uint64_t kBlockMemoryLimit = codecs::kLibraryMemoryLimit - (4u << 20);

struct XzBlock {
    uint64_t offset = 0;            // member byte of its header
    uint64_t totalSize = 0;         // header, data, padding and check
    uint64_t unpaddedSize = 0;      // as the index has it
    uint64_t uncompressedSize = 0;
};

struct Layout {
    lzma_check check = LZMA_CHECK_NONE;
    std::vector<XzBlock> blocks;
};

struct IndexOwner {
    lzma_index *index = nullptr;
    ~IndexOwner() { lzma_index_end(index, nullptr); }
};

// The member as one stream of blocks, from its footer and index; false when it is anything
// else or cannot be read.
bool readLayout(const CompressedRange &range, Layout &layout) {
    if (range.size < 2 * kStreamEdge) return false;
    uint8_t header[kStreamEdge], footer[kStreamEdge];
    if (!readCompressed(range, 0, header, kStreamEdge) ||
        !readCompressed(range, range.size - kStreamEdge, footer, kStreamEdge))
        return false;
    lzma_stream_flags headerFlags, footerFlags;
    if (lzma_stream_header_decode(&headerFlags, header) != LZMA_OK ||
        lzma_stream_footer_decode(&footerFlags, footer) != LZMA_OK ||
        lzma_stream_flags_compare(&headerFlags, &footerFlags) != LZMA_OK)
        return false;
    const uint64_t indexSize = footerFlags.backward_size;
    if (indexSize > kLargestIndex || indexSize > range.size - 2 * kStreamEdge) return false;
    const uint64_t indexAt = range.size - kStreamEdge - indexSize;
    std::vector<uint8_t> indexBytes(static_cast<size_t>(indexSize));
    if (!readCompressed(range, indexAt, indexBytes.data(), indexBytes.size())) return false;
    IndexOwner owner;
    uint64_t memory = kIndexMemory;
    size_t at = 0;
    if (lzma_index_buffer_decode(&owner.index, &memory, nullptr, indexBytes.data(), &at,
                                 indexBytes.size()) != LZMA_OK ||
        at != indexBytes.size() || lzma_index_size(owner.index) != indexSize ||
        lzma_index_stream_size(owner.index) != range.size)
        return false;
    const lzma_vli count = lzma_index_block_count(owner.index);
    if (count < 2 || count > kMostBlocks) return false;
    layout.check = headerFlags.check;
    layout.blocks.reserve(size_t(count));
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, owner.index);
    uint64_t expected = kStreamEdge;
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
        if (iter.block.compressed_file_offset != expected) return false;
        XzBlock b;
        b.offset = iter.block.compressed_file_offset;
        b.totalSize = iter.block.total_size;
        b.unpaddedSize = iter.block.unpadded_size;
        b.uncompressedSize = iter.block.uncompressed_size;
        if (b.uncompressedSize > kHeldBlockLimit) return false;
        layout.blocks.push_back(b);
        expected += b.totalSize;
    }
    return expected == indexAt && layout.blocks.size() == count;
}

// A block decoder, kept from block to block on one thread so that its memory is reused.
struct BlockDecoder {
    lzma_stream z = LZMA_STREAM_INIT;
    std::vector<uint8_t> input;
    BlockDecoder() = default;
    BlockDecoder(const BlockDecoder &) = delete;
    BlockDecoder &operator=(const BlockDecoder &) = delete;
    ~BlockDecoder() { lzma_end(&z); }
};

// The filters a block header gave, their options released with them.
struct Filters {
    lzma_filter list[LZMA_FILTERS_MAX + 1];
    Filters() {
        for (lzma_filter &f : list) f = {LZMA_VLI_UNKNOWN, nullptr};
    }
    Filters(const Filters &) = delete;
    Filters &operator=(const Filters &) = delete;
    ~Filters() {
        for (lzma_filter &f : list) std::free(f.options);
    }
};

// Reads block `b`'s header into `block` and `filters`; false when it cannot be read or
// decoded.
bool readBlockHeader(const CompressedRange &range, lzma_check check, const XzBlock &b,
                     lzma_block &block, Filters &filters) {
    uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
    if (!readCompressed(range, b.offset, header, 1) || header[0] == 0) return false;
    block = lzma_block{};
    block.version = 1;
    block.check = check;
    block.header_size = lzma_block_header_size_decode(header[0]);
    block.filters = filters.list;
    return block.header_size <= b.totalSize &&
           readCompressed(range, b.offset, header, block.header_size) &&
           lzma_block_header_decode(&block, nullptr, header) == LZMA_OK;
}

// The memory a block's decoder needs, from its header; UINT64_MAX when the header cannot be
// read.
uint64_t blockMemory(const CompressedRange &range, lzma_check check, const XzBlock &b) {
    lzma_block block;
    Filters filters;
    if (!readBlockHeader(range, check, b, block, filters)) return UINT64_MAX;
    return lzma_raw_decoder_memusage(filters.list);
}

// Decodes block `b` through `d`, its sizes held to the index's, into the `outSize` bytes at
// `out` (one more than the block's output, so that a block giving more fails): whether it
// decoded whole, with its check.
bool decodeBlock(const CompressedRange &range, lzma_check check, const XzBlock &b,
                 BlockDecoder &d, uint8_t *out, size_t outSize) {
    lzma_block block;
    Filters filters;
    if (!readBlockHeader(range, check, b, block, filters) ||
        lzma_raw_decoder_memusage(filters.list) > kBlockMemoryLimit ||
        lzma_block_compressed_size(&block, b.unpaddedSize) != LZMA_OK ||
        (block.uncompressed_size != LZMA_VLI_UNKNOWN &&
         block.uncompressed_size != b.uncompressedSize))
        return false;
    block.uncompressed_size = b.uncompressedSize;
    if (lzma_block_decoder(&d.z, &block) != LZMA_OK) return false;

    uint64_t at = b.offset + block.header_size;
    uint64_t left = b.totalSize - block.header_size;
    d.z.avail_in = 0;
    d.z.next_out = out;
    d.z.avail_out = outSize;
    for (;;) {
        if (d.z.avail_in == 0 && left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, kInputPiece));
            if (d.input.size() < n) d.input.resize(n);
            if (!readCompressed(range, at, d.input.data(), n)) return false;
            at += n;
            left -= n;
            d.z.next_in = d.input.data();
            d.z.avail_in = n;
        }
        const size_t inBefore = d.z.avail_in, outBefore = d.z.avail_out;
        const lzma_ret rc = lzma_code(&d.z, left == 0 ? LZMA_FINISH : LZMA_RUN);
        if (rc == LZMA_STREAM_END) break;
        if (rc != LZMA_OK || d.z.avail_out == 0) return false;
        if (left == 0 && d.z.avail_in == inBefore && d.z.avail_out == outBefore)
            return false;  // no byte in, none out, and no end
    }
    return d.z.avail_in == 0 && left == 0 && outSize - d.z.avail_out == b.uncompressedSize;
}

// A block as a worker leaves it: the lock's `done`, then the output.
struct Decoded {
    bool done = false;
    bool ok = false;
    std::vector<uint8_t> output;
};

class XzDriver {
public:
    XzDriver(const codecs::MemberStream &stream, codecs::Workspace &workspace,
             const CompressedRange &range, unsigned threads)
        : stream_(stream), workspace_(workspace), range_(range), threads_(threads) {}
    ~XzDriver() { stop(); }

    codecs::DecodeResult run();

private:
    void stop();
    void work();
    bool claimable(size_t index) const;
    bool handOnPieces(const uint8_t *data, size_t count);
    bool handOnVerified(const std::vector<uint8_t> &output);

    const codecs::MemberStream &stream_;
    codecs::Workspace &workspace_;
    const CompressedRange range_;
    const unsigned threads_;
    size_t ahead_ = 0;
    Layout layout_;  // read before the workers start, never written after

    std::mutex lock_;
    std::condition_variable changed_;
    DecoderThreads workers_;
    bool stopping_ = false;
    std::vector<Decoded> decoded_;
    size_t nextBlock_ = 0;    // the next block a worker takes
    size_t handed_ = 0;       // blocks handed on
    uint64_t heldBytes_ = 0;  // output of the blocks taken by workers and not yet handed on
    // Output buffers of blocks handed on, for the workers to decode into again (their memory
    // already mapped), and their capacity.
    std::vector<std::vector<uint8_t>> spare_;
    uint64_t spareBytes_ = 0;

    // The calling thread's: bytes handed on, and the verified bytes not yet handed on.
    uint64_t delivered_ = 0;
    std::vector<uint8_t> tail_;
};

void XzDriver::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    workers_.join();
}

// Under the lock: whether a worker may take block `index` now (the blocks before it are taken).
bool XzDriver::claimable(size_t index) const {
    if (index >= handed_ + ahead_) return false;
    const uint64_t size = layout_.blocks[index].uncompressedSize;
    return heldBytes_ == 0 || heldBytes_ + spareBytes_ + size <= kHeldOutputLimit;
}

void XzDriver::work() {
    BlockDecoder decoder;
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> guard(lock_);
            for (;;) {
                if (stopping_ || nextBlock_ == layout_.blocks.size()) return;
                if (claimable(nextBlock_)) break;
                changed_.wait(guard);
            }
            index = nextBlock_++;
            heldBytes_ += layout_.blocks[index].uncompressedSize;
        }
        const XzBlock &block = layout_.blocks[index];
        Decoded result;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!spare_.empty()) {
                result.output = std::move(spare_.back());
                spare_.pop_back();
                spareBytes_ -= result.output.capacity();
            }
        }
        bool ok = false;
        try {
            result.output.resize(size_t(block.uncompressedSize) + 1);
            ok = decodeBlock(range_, layout_.check, block, decoder, result.output.data(),
                             result.output.size());
            result.output.pop_back();
        } catch (const std::bad_alloc &) {
            ok = false;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            decoded_[index].ok = ok;
            decoded_[index].output = std::move(result.output);
            decoded_[index].done = true;
        }
        changed_.notify_all();
    }
}

// In pieces of the library decoder's output block, as the sequential decoder hands them on.
bool XzDriver::handOnPieces(const uint8_t *data, size_t count) {
    for (size_t at = 0; at < count; at += codecs::kLibraryOutputBlock) {
        if (stream_.cancelled != nullptr && stream_.cancelled(stream_.context)) return false;
        const size_t n = std::min(codecs::kLibraryOutputBlock, count - at);
        if (stream_.handOn(stream_.context, data + at, n) != codecs::SinkAnswer::kContinue)
            return false;
        delivered_ += n;
    }
    return true;
}

// The sequential decoder hands on the output of each call to the library only when the call
// succeeds, and one call gives at most one output block: where a block turns out damaged, it
// has handed on all but at most that much of the blocks before. So the last output block's
// worth of verified bytes waits in `tail_` until the next block is verified too, and what was
// handed on is never more than the sequential decoder would hand on.
bool XzDriver::handOnVerified(const std::vector<uint8_t> &output) {
    const size_t keep = codecs::kLibraryOutputBlock;
    if (output.size() >= keep) {
        if (!handOnPieces(tail_.data(), tail_.size()) ||
            !handOnPieces(output.data(), output.size() - keep))
            return false;
        tail_.assign(output.end() - keep, output.end());
        return true;
    }
    tail_.insert(tail_.end(), output.begin(), output.end());
    if (tail_.size() <= keep) return true;
    const size_t over = tail_.size() - keep;
    if (!handOnPieces(tail_.data(), over)) return false;
    tail_.erase(tail_.begin(), tail_.begin() + over);
    return true;
}

codecs::DecodeResult XzDriver::run() {
    if (!readLayout(range_, layout_)) return codecs::decode(stream_, workspace_);
    // As many decoders as the first block's dictionary allows within their memory.
    const uint64_t memory = blockMemory(range_, layout_.check, layout_.blocks[0]);
    if (memory > kBlockMemoryLimit) return codecs::decode(stream_, workspace_);
    const unsigned workers = unsigned(std::min<uint64_t>(
        {threads_, layout_.blocks.size(), std::max<uint64_t>(1, kDecodersMemory / (memory + 1))}));
    ahead_ = workers + kAheadExtra;
    decoded_.resize(layout_.blocks.size());
    workers_.start(workers, [this] { work(); });
    if (workers_.empty()) return codecs::decode(stream_, workspace_);

    bool failed = false;
    for (size_t k = 0; k < layout_.blocks.size(); ++k) {
        if (stream_.cancelled != nullptr && stream_.cancelled(stream_.context)) {
            stop();
            return codecs::DecodeResult::kStopped;
        }
        Decoded &d = decoded_[k];
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [&] { return d.done; });
        }
        if (!d.ok) {
            failed = true;
            break;
        }
        if (!handOnVerified(d.output)) {
            stop();
            return codecs::DecodeResult::kStopped;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            heldBytes_ -= layout_.blocks[k].uncompressedSize;
            // Kept for a later block while the held output and the spares stay in bounds.
            if (heldBytes_ + spareBytes_ + d.output.capacity() <= kHeldOutputLimit) {
                spareBytes_ += d.output.capacity();
                spare_.push_back(std::move(d.output));
            }
            std::vector<uint8_t>().swap(d.output);
            handed_ = k + 1;
        }
        changed_.notify_all();
    }
    stop();
    if (failed) return decodeHoldingBack(stream_, workspace_, delivered_);
    return handOnPieces(tail_.data(), tail_.size()) ? codecs::DecodeResult::kDone
                                                    : codecs::DecodeResult::kStopped;
}

}  // namespace

codecs::DecodeResult decodeXzInParallel(const codecs::MemberStream &stream,
                                        codecs::Workspace &workspace, const CompressedRange &range,
                                        unsigned threads) {
    XzDriver driver(stream, workspace, range, threads);
    return driver.run();
}

#else

codecs::DecodeResult decodeXzInParallel(const codecs::MemberStream &stream,
                                        codecs::Workspace &workspace, const CompressedRange &,
                                        unsigned) {
    return codecs::decode(stream, workspace);
}

#endif

}  // namespace extract
