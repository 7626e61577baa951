// bzip2 members on several threads: a bzip2 stream is a header, blocks that each decode on
// their own, and an end mark with the stream's combined CRC, so the blocks can go to threads.
//
// Blocks are found by their 48-bit magic (0x314159265359), which stands at any bit, and the
// stream's end by its own (0x177245385090); each 8 MiB of the member is searched on a thread.
// The layout must then be exactly a run of streams: "BZh" and the block size digit, blocks,
// the end mark and the combined CRC, zero bits to the byte, the next stream or the member's
// end. Anything else (bytes after the last stream, a member too small, more places than real
// blocks could make) is left to the sequential decoder. A magic can also turn up by chance
// inside a block's bits: the block is then split in two, and neither part decodes.
//
// Each block goes through libbz2 wrapped as a stream of its own: the stream header, the
// block's bits as they stand (shifted to start at a byte), an end mark and the block's CRC as
// the combined CRC (that of a one-block stream). libbz2 checks the block's CRC. The calling
// thread hands the blocks' output on in order and checks each stream's combined CRC from its
// blocks' CRCs. Whatever fails (a block that does not decode, a combined CRC that does not
// match) makes the sequential decoder run over the member from its start, the bytes already
// handed on held back, so that the result and its error text are its own.
//
// Why libbz2 and not a decoder of our own: libbz2 decodes a one-block stream with all its
// checks at its own speed, so each thread runs as fast as the sequential decoder; the cost of
// the wrapping is one copy of the block's compressed bits.
#include "extract/parallel_bzip2.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "codecs/library_decoders.h"

namespace extract {

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr uint32_t kMagicBits = 48;
constexpr uint32_t kCrcBits = 32;
constexpr uint64_t kMagicMask = (uint64_t(1) << kMagicBits) - 1;
constexpr size_t kStreamHeaderBytes = 4;  // "BZh" and the block size digit
constexpr size_t kSearchSegment = 8u << 20;
constexpr uint64_t kSmallestMember = 2u << 20;
constexpr size_t kMostPlaces = 1u << 20;  // more places than this: left to the sequential decoder
// A block's output: at most 900000 bytes before the first run-length stage, each 5 of which
// give at most 259 bytes.
constexpr size_t kBlockOutputLimit = 48u << 20;
// Blocks decoded ahead of the one handed on: four for each thread, and their output held at
// most kHeldOutputLimit (and what the blocks being decoded give). A wide window lets the
// workers go on while the calling thread waits for a processor: on a busy machine its every
// wake came late, and with only threads + 2 blocks ahead the workers mostly sat waiting for
// it (512 MiB in 600 blocks on 15 threads took 0.92 of one thread's time at a load of 37).
constexpr size_t kAheadPerThread = 4;
constexpr size_t kAheadExtra = 2;
constexpr uint64_t kHeldOutputLimit = 256u << 20;

// 64 bits from byte `at` on, the first byte the highest (zeros past the end).
uint64_t bigEndian64(const uint8_t *data, size_t size, size_t at) {
    uint64_t v = 0;
    for (size_t k = 0; k < 8; ++k) v = (v << 8) | (at + k < size ? data[at + k] : 0);
    return v;
}

struct Place {
    uint64_t bit = 0;
    bool end = false;  // the stream's end mark, else a block's magic
};

// The values the two bytes after a magic's first byte take, for either magic starting at any
// of that byte's 8 bits: a bit each of 65,536, so that the search looks closer at about one
// byte in 4,000 (bytes 1 and 2 of a magic's span lie inside it whatever its first bit).
struct MagicFilter {
    uint64_t bits[65536 / 64] = {};
    MagicFilter() {
        for (const uint64_t magic : {kBlockMagic, kEndMagic})
            for (uint32_t shift = 0; shift < 8; ++shift) {
                const uint32_t v = uint32_t(magic >> (24 + shift)) & 0xFFFF;
                bits[v / 64] |= uint64_t(1) << (v % 64);
            }
    }
    bool mayStart(const uint8_t *at) const {
        const uint32_t v = (uint32_t(at[1]) << 8) | at[2];
        return (bits[v / 64] >> (v % 64)) & 1;
    }
};

// Every place in bits [fromBit, toBit) of `data` (which starts at member bit 8 * base) where a
// magic stands whole.
void findPlaces(const uint8_t *data, size_t size, uint64_t base, uint64_t fromBit, uint64_t toBit,
                std::vector<Place> &places) {
    static const MagicFilter filter;
    const uint64_t sizeBits = 8 * (base + size);
    // A whole magic spans 6 bytes at least from its first.
    for (size_t at = size_t(fromBit / 8 - base); 8 * (base + at) < toBit && at + 6 <= size; ++at) {
        if (!filter.mayStart(data + at)) continue;
        const uint64_t word = size - at >= 8 ? __builtin_bswap64([&] {
            uint64_t w;
            std::memcpy(&w, data + at, 8);
            return w;
        }()) : bigEndian64(data, size, at);
        for (uint32_t shift = 0; shift < 8; ++shift) {
            const uint64_t bit = 8 * (base + at) + shift;
            if (bit < fromBit || bit >= toBit || bit + kMagicBits > sizeBits) continue;
            const uint64_t value = (word >> (64 - kMagicBits - shift)) & kMagicMask;
            if (value == kBlockMagic || value == kEndMagic) {
                places.push_back({bit, value == kEndMagic});
                if (places.size() > kMostPlaces) return;  // no member of real blocks
            }
        }
    }
}

struct Block {
    uint64_t start = 0;  // member bits: its magic
    uint64_t end = 0;    // the next magic
    uint32_t crc = 0;
    uint8_t level = 0;   // the stream's block size digit
    bool lastOfStream = false;
    uint32_t streamCrc = 0;  // the stream's combined CRC, on its last block
};

// Bits of the member read at any bit: `count` (at most 32) from `bit` on.
bool bitsOf(const CompressedRange &range, uint64_t bit, uint32_t count, uint32_t &value) {
    uint8_t bytes[8] = {};
    const size_t want = size_t(std::min<uint64_t>(8, range.size - bit / 8));
    if (!readCompressed(range, bit / 8, bytes, want)) return false;
    const uint64_t word = bigEndian64(bytes, want, 0);
    value = uint32_t((word >> (64 - count - bit % 8)) & ((uint64_t(1) << count) - 1));
    return true;
}

// The member as streams of blocks, from the places found; false when it is anything else.
bool layOut(const CompressedRange &range, const std::vector<Place> &places,
            std::vector<Block> &blocks) {
    uint64_t streamStart = 0;  // byte
    size_t next = 0;
    while (streamStart < range.size) {
        uint8_t header[kStreamHeaderBytes];
        if (range.size - streamStart < kStreamHeaderBytes ||
            !readCompressed(range, streamStart, header, kStreamHeaderBytes))
            return false;
        if (header[0] != 'B' || header[1] != 'Z' || header[2] != 'h' || header[3] < '1' ||
            header[3] > '9')
            return false;
        uint64_t expected = 8 * (streamStart + kStreamHeaderBytes);
        for (;;) {
            if (next == places.size() || places[next].bit != expected) return false;
            const Place &place = places[next++];
            uint32_t crc = 0;
            if (!bitsOf(range, place.bit + kMagicBits, kCrcBits, crc)) return false;
            if (place.end) {
                if (blocks.empty() || blocks.back().lastOfStream) return false;  // no block
                blocks.back().lastOfStream = true;
                blocks.back().streamCrc = crc;
                streamStart = (place.bit + kMagicBits + kCrcBits + 7) / 8;
                break;
            }
            if (next == places.size()) return false;
            Block b;
            b.start = place.bit;
            b.end = places[next].bit;
            b.crc = crc;
            b.level = header[3];
            blocks.push_back(b);
            expected = b.end;
        }
    }
    return !blocks.empty() && next == places.size() && streamStart == range.size;
}

// Writes bits first bit highest, as bzip2 has them.
struct BitWriter {
    std::vector<uint8_t> &bytes;
    uint64_t buffer = 0;
    uint32_t count = 0;
    void put(uint64_t value, uint32_t bits) {  // bits at most 32
        buffer = (buffer << bits) | (value & ((uint64_t(1) << bits) - 1));
        count += bits;
        while (count >= 8) {
            bytes.push_back(uint8_t(buffer >> (count - 8)));
            count -= 8;
        }
    }
    void flush() {
        if (count != 0) bytes.push_back(uint8_t(buffer << (8 - count)));
        count = 0;
    }
};

// The block as a stream of its own: header, its bits, an end mark and its CRC as the
// stream's.
void wrapBlock(const Block &block, const uint8_t *bits, uint64_t firstBit,
               std::vector<uint8_t> &wrapped) {
    wrapped.clear();
    wrapped.insert(wrapped.end(), {'B', 'Z', 'h', block.level});
    BitWriter out{wrapped};
    const uint64_t length = block.end - block.start;
    const uint32_t shift = uint32_t(firstBit % 8);
    const uint8_t *from = bits + firstBit / 8;
    // Whole bytes of the block's bits, each from two bytes of the input.
    const uint64_t whole = length / 8;
    wrapped.reserve(wrapped.size() + whole + 16);
    for (uint64_t k = 0; k < whole; ++k) {
        const uint32_t two = (uint32_t(from[k]) << 8) | from[k + 1];
        wrapped.push_back(uint8_t(two >> (8 - shift)));
    }
    const uint32_t rest = uint32_t(length % 8);
    if (rest != 0) {
        const uint32_t two = (uint32_t(from[whole]) << 8) | from[whole + 1];
        out.put((two >> (16 - shift - rest)), rest);
    }
    out.put(kEndMagic >> 32, 16);
    out.put(kEndMagic & 0xFFFFFFFFu, 32);
    out.put(block.crc, kCrcBits);
    out.flush();
}

// A block as a worker leaves it: the lock's `done`, then the output.
struct Decoded {
    bool done = false;
    bool ok = false;
    std::vector<uint8_t> output;
};

// Decodes the wrapped block through the library decoder, from memory.
bool decodeWrapped(const std::vector<uint8_t> &wrapped, std::vector<uint8_t> &output) {
    struct Memory {
        const std::vector<uint8_t> *in;
        size_t position;
        std::vector<uint8_t> *out;
    } memory{&wrapped, 0, &output};
    codecs::MemberStream s;
    s.context = &memory;
    s.available = [](void *c) {
        const Memory &m = *static_cast<Memory *>(c);
        return codecs::InputSpan{m.in->data() + m.position, m.in->size() - m.position};
    };
    s.consume = [](void *c, size_t n) { static_cast<Memory *>(c)->position += n; };
    s.handOn = [](void *c, const uint8_t *data, size_t n) {
        Memory &m = *static_cast<Memory *>(c);
        if (n > kBlockOutputLimit - m.out->size()) return codecs::SinkAnswer::kStop;
        m.out->insert(m.out->end(), data, data + n);
        return codecs::SinkAnswer::kContinue;
    };
    s.method = codecs::kMethodBzip2;
    s.compressedSize = wrapped.size();
    return codecs::decodeBzip2(s) == codecs::DecodeResult::kDone;
}

class Bzip2Driver {
public:
    Bzip2Driver(const codecs::MemberStream &stream, codecs::Workspace &workspace,
                const CompressedRange &range, unsigned threads)
        : stream_(stream), workspace_(workspace), range_(range), threads_(threads),
          ahead_(size_t(threads) * kAheadPerThread + kAheadExtra) {}
    ~Bzip2Driver() { stop(); }

    codecs::DecodeResult run();

private:
    bool findBlocks();
    void start(void (Bzip2Driver::*work)());
    void stop();
    void searchWork();
    void decodeWork();

    const codecs::MemberStream &stream_;
    codecs::Workspace &workspace_;
    const CompressedRange range_;
    const unsigned threads_;
    const size_t ahead_;

    std::mutex lock_;
    std::condition_variable blockDone_;  // the calling thread waits for the next block
    std::condition_variable roomMade_;   // workers wait for room in the window
    DecoderThreads workers_;
    bool stopping_ = false;

    // The search: segments taken in turn, each one's places.
    size_t segmentCount_ = 0;
    size_t nextSegment_ = 0;
    std::vector<std::vector<Place>> segmentPlaces_;
    bool searchFailed_ = false;

    std::vector<Block> blocks_;
    std::vector<Decoded> decoded_;
    std::vector<std::vector<uint8_t>> spare_;  // outputs handed on, to decode into again
    size_t nextBlock_ = 0;  // the next block a worker takes
    size_t handed_ = 0;     // blocks handed on
    uint64_t heldBytes_ = 0;  // output of the blocks decoded and not yet handed on
};

void Bzip2Driver::start(void (Bzip2Driver::*work)()) {
    workers_.start(threads_, [this, work] { (this->*work)(); });
}

void Bzip2Driver::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    blockDone_.notify_all();
    roomMade_.notify_all();
    workers_.join();
    stopping_ = false;
}

void Bzip2Driver::searchWork() {
    std::vector<uint8_t> bytes;
    for (;;) {
        size_t segment = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (nextSegment_ == segmentCount_ || searchFailed_) return;
            segment = nextSegment_++;
        }
        const uint64_t from = uint64_t(segment) * kSearchSegment;
        const uint64_t to = std::min<uint64_t>(from + kSearchSegment, range_.size);
        // A magic that starts in the segment may end in the next one's first bytes.
        const size_t length = size_t(std::min<uint64_t>(to - from + 8, range_.size - from));
        bytes.resize(length);
        std::vector<Place> places;
        const bool read = readCompressed(range_, from, bytes.data(), length);
        if (read) findPlaces(bytes.data(), length, from, 8 * from, 8 * to, places);
        std::lock_guard<std::mutex> guard(lock_);
        if (!read || places.size() > kMostPlaces) searchFailed_ = true;
        segmentPlaces_[segment] = std::move(places);
    }
}

bool Bzip2Driver::findBlocks() {
    segmentCount_ = size_t((range_.size + kSearchSegment - 1) / kSearchSegment);
    segmentPlaces_.assign(segmentCount_, {});
    start(&Bzip2Driver::searchWork);
    stop();
    if (searchFailed_) return false;
    std::vector<Place> places;
    for (std::vector<Place> &p : segmentPlaces_) {
        if (places.size() + p.size() > kMostPlaces) return false;
        places.insert(places.end(), p.begin(), p.end());
    }
    std::vector<std::vector<Place>>().swap(segmentPlaces_);
    return layOut(range_, places, blocks_);
}

void Bzip2Driver::decodeWork() {
    std::vector<uint8_t> bits, wrapped;
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> guard(lock_);
            roomMade_.wait(guard, [&] {
                return stopping_ || nextBlock_ == blocks_.size() ||
                       (nextBlock_ < handed_ + ahead_ && heldBytes_ < kHeldOutputLimit);
            });
            if (stopping_ || nextBlock_ == blocks_.size()) return;
            index = nextBlock_++;
        }
        const Block &block = blocks_[index];
        const uint64_t firstByte = block.start / 8;
        // One byte more than the bits reach: each output byte is made of two input bytes.
        const size_t length =
            size_t(std::min<uint64_t>((block.end + 7) / 8 + 1, range_.size) - firstByte);
        bits.assign(length + 1, 0);
        Decoded result;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!spare_.empty()) {
                result.output = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (readCompressed(range_, firstByte, bits.data(), length)) {
            wrapBlock(block, bits.data(), block.start - 8 * firstByte, wrapped);
            result.ok = decodeWrapped(wrapped, result.output);
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            decoded_[index].ok = result.ok;
            decoded_[index].output = std::move(result.output);
            decoded_[index].done = true;
            heldBytes_ += decoded_[index].output.size();
        }
        blockDone_.notify_one();
    }
}

codecs::DecodeResult Bzip2Driver::run() {
    if (!findBlocks() || blocks_.size() < 2) return codecs::decode(stream_, workspace_);
    decoded_.resize(blocks_.size());
    start(&Bzip2Driver::decodeWork);
    if (workers_.empty()) return codecs::decode(stream_, workspace_);
    uint64_t delivered = 0;
    uint32_t combined = 0;
    bool failed = false;
    for (size_t k = 0; k < blocks_.size() && !failed; ++k) {
        if (stream_.cancelled != nullptr && stream_.cancelled(stream_.context)) {
            stop();
            return codecs::DecodeResult::kStopped;
        }
        Decoded &d = decoded_[k];
        {
            std::unique_lock<std::mutex> guard(lock_);
            blockDone_.wait(guard, [&] { return d.done; });
        }
        combined = ((combined << 1) | (combined >> 31)) ^ blocks_[k].crc;
        if (!d.ok || (blocks_[k].lastOfStream && combined != blocks_[k].streamCrc)) {
            failed = true;
            break;
        }
        if (blocks_[k].lastOfStream) combined = 0;
        // In pieces of the library decoder's output block, as the sequential decoder hands
        // them on.
        for (size_t at = 0; at < d.output.size(); at += codecs::kLibraryOutputBlock) {
            const size_t n = std::min(codecs::kLibraryOutputBlock, d.output.size() - at);
            if (stream_.handOn(stream_.context, d.output.data() + at, n) !=
                codecs::SinkAnswer::kContinue) {
                stop();
                return codecs::DecodeResult::kStopped;
            }
            delivered += n;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Its memory serves a later block (at most one output for each block in flight).
            heldBytes_ -= d.output.size();
            d.output.clear();
            spare_.push_back(std::move(d.output));
            handed_ = k + 1;
        }
        roomMade_.notify_one();
    }
    stop();
    if (!failed) return codecs::DecodeResult::kDone;
    return decodeHoldingBack(stream_, workspace_, delivered);
}

}  // namespace

bool parallelBzip2Worthwhile(uint64_t compressedSize, unsigned threads) {
    return threads > 1 && compressedSize >= kSmallestMember;
}

codecs::DecodeResult decodeBzip2InParallel(const codecs::MemberStream &stream,
                                           codecs::Workspace &workspace,
                                           const CompressedRange &range, unsigned threads) {
    Bzip2Driver driver(stream, workspace, range, threads);
    return driver.run();
}

}  // namespace extract
