// The parallel inflate's driver: cutting a member into chunks, decoding them on threads,
// checking each chunk's guessed start against the chunk before it, and handing the output on
// in order.
//
// The member's compressed bytes are cut into chunks of equal size. Chunk 0 starts at the
// stream's first bit and is decoded for real; every later chunk guesses its first block
// boundary within its bytes and decodes from there with the window before it unknown
// (codecs/inflate_chunks.h), then, once its output holds a clean window, with the ordinary
// decoder. Each chunk decodes past its own bytes up to the first block boundary at or past
// the next chunk's first bit: where a correct guess of the next chunk starts.
//
// The calling thread takes the chunks in order, standing at a block boundary it knows to be
// real (`position`), with the last window of output before it. A chunk whose guess starts
// exactly there was decoded from a real boundary, so its output is the stream's: its markers
// are replaced from the window and its bytes handed on, and the position moves to where it
// ended. Anything else (no guess, a guess elsewhere, a chunk that ran past its bounds) is
// decoded in order from the position with the known window, up to the next chunk's guess
// (where it is taken after all if the stretch ends exactly there) or else to the first
// boundary past the next chunk's first bit. So every byte handed on comes from a decoding
// that started at a real boundary with the real window: the output is the sequential one.
//
// Bad data anywhere (a stretch in order that fails, a marker before the member's start, a
// stream that ends without its last block) makes the sequential decoder run over the member
// from its start, its output held back from the sink until it passes what was handed on, so
// that the result and the error text are its own.
//
// The output goes to the sink in the sequential decoder's pieces, one window long each; the
// sink computes the CRC-32 as it does for the sequential decoder.
#include "extract/parallel_inflate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codecs/inflate_chunks.h"
#include "platform/worker_threads.h"

namespace extract {

namespace {

constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint64_t kNoStop = UINT64_MAX;
constexpr uint64_t kLargestChunk = 1u << 20;
constexpr uint64_t kSmallestChunk = 1u << 20;
constexpr size_t kChunksPerThread = 4;  // chunks per thread when the member is small enough
constexpr size_t kAheadExtra = 2;  // chunks decoded ahead of the one handed on: threads + 2
// Bytes of the next chunk read with each chunk: room for its guess's first blocks to end.
constexpr size_t kOverhang = 1u << 20;
// What one chunk may decode, in symbols before its window is clean (2 bytes each for inflate,
// 4 for Deflate64) and bytes after: up to the first block boundary past kChunkOutputWanted,
// and never past kChunkOutputLimit (a chunk that stops short of the next chunk's edge is
// decoded in order from its last boundary on).
constexpr size_t kChunkOutputWanted = 16u << 20;
constexpr size_t kChunkOutputLimit = 24u << 20;
constexpr size_t kFileBlock = 256u << 10;  // read from the archive at a time past a chunk
constexpr size_t kSparesKept = 4;          // buffers of each kind kept for the next chunks
// Below this many threads the parallel inflate loses: a chunk decoded with markers costs
// about four times what the sequential decoder takes for it (measured on this machine's
// text and binaries; see the note of the parallel inflate's change).
constexpr unsigned kFewestThreads = 8;

thread_local ParallelInflateCounts lastCounts;

// A stream over the member's compressed bytes from byte `from` on: first the bytes already in
// memory (`held`, starting at `from`), then the archive's, read a block at a time.
struct RangeSource {
    const CompressedRange *range = nullptr;
    const uint8_t *held = nullptr;
    size_t heldSize = 0;
    uint64_t next = 0;  // the member byte after the current span
    std::vector<uint8_t> block;
    const uint8_t *span = nullptr;
    size_t spanSize = 0;
    bool readFailed = false;

    RangeSource(const CompressedRange &r, uint64_t from, const uint8_t *bytes, size_t count)
        : range(&r), held(bytes), heldSize(count), next(from) {
        if (heldSize != 0) {
            span = held;
            spanSize = heldSize;
            next = from + heldSize;
        }
    }

    codecs::InputSpan available() {
        if (spanSize != 0) return {span, spanSize};
        if (next >= range->size || readFailed) return {};
        const size_t want = size_t(std::min<uint64_t>(kFileBlock, range->size - next));
        block.resize(want);
        if (!readCompressed(*range, next, block.data(), want)) {
            readFailed = true;
            return {};
        }
        next += want;
        span = block.data();
        spanSize = want;
        return {span, spanSize};
    }
    void consume(size_t n) {
        n = std::min(n, spanSize);
        span += n;
        spanSize -= n;
    }
};

// A chunk as a worker leaves it for the calling thread. `done`, `verified` and `resolved` are
// the driver's lock's; a worker writes the rest before `done` (or `resolved`), and the calling
// thread reads them after.
struct Chunk {
    bool done = false;    // the worker is through with its decoding
    bool usable = false;  // it decoded from `start` to `end`
    uint64_t start = 0;   // member bits
    uint64_t end = 0;
    bool last = false;    // it ended with the stream's last block
    codecs::SymbolVector<uint16_t> marked;      // inflate's symbols before the clean window
    codecs::SymbolVector<uint32_t> markedWide;  // Deflate64's
    std::vector<uint8_t> bytes;        // the rest, decoded by the ordinary decoder

    // Once the calling thread has found its start real: the window before it, for a worker
    // to replace the markers with, and their bytes.
    bool verified = false;
    bool resolved = false;
    bool resolvedOk = false;  // every marker named a byte of the member
    std::vector<uint8_t> window;
    size_t windowKnown = 0;
    std::vector<uint8_t> resolvedBytes;

    size_t markedCount() const { return marked.size() + markedWide.size(); }
    void release() {
        usable = false;
        codecs::SymbolVector<uint16_t>().swap(marked);
        codecs::SymbolVector<uint32_t>().swap(markedWide);
        std::vector<uint8_t>().swap(bytes);
        std::vector<uint8_t>().swap(window);
        std::vector<uint8_t>().swap(resolvedBytes);
    }
};

// Hands output on in the sequential decoder's pieces: each one window long, counted from the
// member's first byte.
struct PieceWriter {
    const codecs::MemberStream &stream;
    const size_t piece;
    std::vector<uint8_t> pending;
    uint64_t delivered = 0;  // bytes handed on
    bool stopped = false;    // the sink said stop

    PieceWriter(const codecs::MemberStream &s, size_t p) : stream(s), piece(p) {
        pending.reserve(piece);
    }

    bool handOn(const uint8_t *data, size_t n) {
        if (stream.handOn(stream.context, data, n) != codecs::SinkAnswer::kContinue) {
            stopped = true;
            return false;
        }
        delivered += n;
        return true;
    }
    bool put(const uint8_t *data, size_t n) {
        if (!pending.empty()) {
            const size_t take = std::min(n, piece - pending.size());
            pending.insert(pending.end(), data, data + take);
            data += take;
            n -= take;
            if (pending.size() < piece) return true;
            if (!handOn(pending.data(), piece)) return false;
            pending.clear();
        }
        for (; n >= piece; data += piece, n -= piece)
            if (!handOn(data, piece)) return false;
        pending.insert(pending.end(), data, data + n);
        return true;
    }
    bool finish() { return handOn(pending.data(), pending.size()); }
};

// The last window's worth of output, right-aligned: its last `known` bytes are real.
struct Window {
    std::vector<uint8_t> bytes;
    size_t known = 0;
    explicit Window(size_t size) : bytes(size, 0) {}
    void append(const uint8_t *data, size_t n) {
        const size_t size = bytes.size();
        if (n >= size) {
            std::memcpy(bytes.data(), data + n - size, size);
        } else if (n != 0) {
            std::memmove(bytes.data(), bytes.data() + n, size - n);
            std::memcpy(bytes.data() + size - n, data, n);
        }
        known = std::min(size, known + n);
    }
};

class Driver {
public:
    Driver(const codecs::MemberStream &stream, codecs::Workspace &workspace,
           const CompressedRange &range, unsigned threads, uint64_t chunkBytes)
        : stream_(stream),
          workspace_(workspace),
          range_(range),
          deflate64_(stream.method == kMethodDeflate64),
          window_(deflate64_ ? 65536 : 32768),
          chunkBytes_(chunkBytes),
          chunkCount_(size_t((range.size + chunkBytes - 1) / chunkBytes)),
          chunks_(chunkCount_),
          threads_(threads),
          ahead_(threads + kAheadExtra) {}

    ~Driver() { stopWorkers(); }

    codecs::DecodeResult run();

private:
    uint64_t nominalBit(size_t index) const {
        return index >= chunkCount_ ? kNoStop : 8 * chunkBytes_ * index;
    }
    size_t chunkAt(uint64_t bit) const {
        return size_t(std::min<uint64_t>(bit / (8 * chunkBytes_), chunkCount_ - 1));
    }

    void startWorkers();
    void stopWorkers();
    void work();
    void decodeChunk(size_t index, Chunk &chunk, codecs::Workspace &workspace,
                     std::vector<uint8_t> &bytes);
    template <typename Symbol>
    void guessInto(size_t index, const std::vector<uint8_t> &bytes, codecs::SymbolVector<Symbol> &symbols,
                   Chunk &chunk, codecs::Workspace &workspace);
    bool abandoned(size_t index) const {
        return stopping_.load(std::memory_order_relaxed) ||
               index < consumed_.load(std::memory_order_relaxed);
    }

    // The calling thread's steps.
    enum class Step : uint8_t { kOk, kEnded, kBadData, kStopped };
    Step takeChunk(size_t index);
    Step handOnOldest();
    Step handOnTaken(bool all);
    Step decodeInOrder(uint64_t target);
    template <typename Symbol>
    bool windowAfter(const codecs::SymbolVector<Symbol> &symbols, const Chunk &chunk);
    codecs::DecodeResult rerunSequentially();

    // Buffers go back to the spares when a chunk is done with, and workers take them again:
    // memory once touched is used again rather than given back to the system and faulted in
    // anew by every thread at once. Called with lock_ held.
    template <typename V>
    static void keepSpare(std::vector<V> &spares, V &v, size_t most) {
        if (v.capacity() != 0 && spares.size() < most) {
            v.clear();
            spares.push_back(std::move(v));
        }
        V().swap(v);
    }
    template <typename V>
    V takeSpare(std::vector<V> &spares) {
        std::lock_guard<std::mutex> guard(lock_);
        if (spares.empty()) return {};
        V v = std::move(spares.back());
        spares.pop_back();
        return v;
    }
    void recycleLocked(Chunk &chunk) {
        const size_t most = kSparesKept;
        keepSpare(spareBytes_, chunk.bytes, most);
        keepSpare(spareBytes_, chunk.resolvedBytes, most);
        keepSpare(spareSymbols_, chunk.marked, most);
        keepSpare(spareWide_, chunk.markedWide, most);
        chunk.release();
    }
    std::vector<std::vector<uint8_t>> spareBytes_;
    std::vector<codecs::SymbolVector<uint16_t>> &sparesOf(const codecs::SymbolVector<uint16_t> &) { return spareSymbols_; }
    std::vector<codecs::SymbolVector<uint32_t>> &sparesOf(const codecs::SymbolVector<uint32_t> &) { return spareWide_; }
    std::vector<codecs::SymbolVector<uint16_t>> spareSymbols_;
    std::vector<codecs::SymbolVector<uint32_t>> spareWide_;

    const codecs::MemberStream &stream_;
    codecs::Workspace &workspace_;
    const CompressedRange range_;
    const bool deflate64_;
    const uint32_t window_;
    const uint64_t chunkBytes_;
    const size_t chunkCount_;
    std::vector<Chunk> chunks_;
    const unsigned threads_;
    const size_t ahead_;

    std::mutex lock_;
    std::condition_variable chunkDone_;   // a worker finished a chunk
    std::condition_variable roomAhead_;   // the calling thread moved on, or the run stops
    size_t nextClaim_ = 0;                // the next chunk a worker takes (under lock_)
    size_t handFront_ = 0;                // the first chunk not handed on (under lock_)
    std::deque<size_t> toResolve_;        // taken chunks whose markers wait for a worker
    std::atomic<size_t> consumed_{0};     // chunks before it are no longer wanted
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;

    size_t firstKept_ = 0;                // chunks before it have given their memory back
    // A real block boundary: everything before it is handed on or in `taken_`, chunks whose
    // start was found real, in order, waiting for their markers' bytes to be handed on.
    uint64_t position_ = 0;
    std::deque<size_t> taken_;
    ParallelInflateCounts counts_;
    std::unique_ptr<PieceWriter> writer_;
    std::unique_ptr<Window> tail_;
    std::vector<uint8_t> resolved_;
};

void Driver::startWorkers() {
    const platform::SignalsHeldForNewThreads held;  // the program's signals stay its own
    for (unsigned i = 0; i < threads_; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break;  // no more threads to be had: those started do the work
        }
    }
}

void Driver::stopWorkers() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    roomAhead_.notify_all();
    for (std::thread &t : workers_) t.join();
    workers_.clear();
}

void Driver::work() {
    std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    std::vector<uint8_t> input;  // the chunk's compressed bytes
    for (;;) {
        size_t index = 0;
        bool resolving = false;
        {
            std::unique_lock<std::mutex> guard(lock_);
            roomAhead_.wait(guard, [&] {
                nextClaim_ = std::max(nextClaim_, consumed_.load());
                return stopping_ || !toResolve_.empty() ||
                       (nextClaim_ < chunkCount_ && nextClaim_ < handFront_ + ahead_);
            });
            if (stopping_) return;
            // Markers to replace come first: the calling thread waits for them.
            if (!toResolve_.empty()) {
                index = toResolve_.front();
                toResolve_.pop_front();
                resolving = true;
            } else {
                index = nextClaim_++;
            }
        }
        Chunk &chunk = chunks_[index];
        if (resolving) {
            chunk.resolvedBytes = takeSpare(spareBytes_);
            chunk.resolvedBytes.resize(chunk.markedCount());
            const bool ok =
                deflate64_ ? codecs::resolveMarkers(chunk.markedWide.data(), chunk.markedWide.size(),
                                                    chunk.window.data(), window_, chunk.windowKnown,
                                                    chunk.resolvedBytes.data())
                           : codecs::resolveMarkers(chunk.marked.data(), chunk.marked.size(),
                                                    chunk.window.data(), window_, chunk.windowKnown,
                                                    chunk.resolvedBytes.data());
            {
                // The symbols are done with once they are bytes: their memory goes back now.
                std::lock_guard<std::mutex> guard(lock_);
                keepSpare(spareSymbols_, chunk.marked, kSparesKept);
                keepSpare(spareWide_, chunk.markedWide, kSparesKept);
                chunk.resolved = true;
                chunk.resolvedOk = ok;
            }
        } else {
            if (workspace != nullptr && !abandoned(index))
                decodeChunk(index, chunk, *workspace, input);
            std::lock_guard<std::mutex> guard(lock_);
            chunk.done = true;
        }
        chunkDone_.notify_all();
    }
}

// The ordinary decoder from member bit `from` (a block boundary) with `history` before it, up
// to the first boundary at or past `stopBit`, its output to `handOn`.
struct Resumed {
    codecs::DecodeResult result = codecs::DecodeResult::kBadData;
    uint64_t end = 0;
    bool last = false;
    bool readFailed = false;
};

template <typename Put>
Resumed resumeFrom(const codecs::MemberStream &member, codecs::Workspace &workspace,
                   const CompressedRange &range, uint64_t from, const uint8_t *held,
                   size_t heldSize, const uint8_t *history, size_t historySize, uint64_t stopBit,
                   uint64_t stopOutput, Put &put, bool (*cancelled)(void *),
                   void *cancelContext) {
    const uint64_t firstByte = from / 8;
    RangeSource source(range, firstByte, held, heldSize);
    struct Context {
        RangeSource *source;
        Put *put;
        bool (*cancelled)(void *);
        void *cancelContext;
    } context{&source, &put, cancelled, cancelContext};
    codecs::MemberStream stream;
    stream.context = &context;
    stream.available = [](void *c) { return static_cast<Context *>(c)->source->available(); };
    stream.consume = [](void *c, size_t n) { static_cast<Context *>(c)->source->consume(n); };
    stream.handOn = [](void *c, const uint8_t *data, size_t n) {
        return (*static_cast<Context *>(c)->put)(data, n) ? codecs::SinkAnswer::kContinue
                                                          : codecs::SinkAnswer::kStop;
    };
    stream.cancelled = [](void *c) {
        const Context &x = *static_cast<Context *>(c);
        return x.cancelled != nullptr && x.cancelled(x.cancelContext);
    };
    stream.method = member.method;
    stream.flags = member.flags;
    stream.compressedSize = range.size - firstByte;
    stream.uncompressedSize = member.uncompressedSize;

    codecs::InflateResume resume;
    resume.history = history;
    resume.historySize = historySize;
    resume.skipBits = uint32_t(from % 8);
    resume.stopBit = stopBit == kNoStop ? kNoStop : stopBit - 8 * firstByte;
    resume.stopOutput = stopOutput;
    Resumed out;
    out.result = codecs::inflateFrom(stream, workspace, member.method == kMethodDeflate64, resume);
    out.end = 8 * firstByte + resume.endBit;
    out.last = resume.sawLast;
    out.readFailed = source.readFailed;
    return out;
}

template <typename Symbol>
void Driver::guessInto(size_t index, const std::vector<uint8_t> &bytes,
                       codecs::SymbolVector<Symbol> &symbols, Chunk &chunk, codecs::Workspace &workspace) {
    const uint64_t base = chunkBytes_ * index;
    const uint64_t own = std::min<uint64_t>(chunkBytes_, range_.size - base);
    const uint64_t stop = nominalBit(index + 1) == kNoStop ? kNoStop : 8 * own;
    codecs::ChunkGuess<Symbol> guess;
    guess.symbols = takeSpare(sparesOf(guess.symbols));
    codecs::MarkedLimits limits;
    limits.wanted = kChunkOutputWanted;
    limits.most = kChunkOutputLimit;
    codecs::guessChunk(bytes.data(), bytes.size(), 0, 8 * own, stop, deflate64_, limits,
                       index + 1 == chunkCount_, guess);
    using codecs::MarkedEnd;
    const MarkedEnd end = guess.decoded.end;
    if (guess.start >= 8 * own ||
        (end != MarkedEnd::kClean && end != MarkedEnd::kReached && end != MarkedEnd::kLast))
        return;
    chunk.start = 8 * base + guess.start;
    symbols = std::move(guess.symbols); if (getenv("PZDBG")) fprintf(stderr, "chunk %zu marked %zu end %d\n", index, symbols.size(), int(end));
    if (end != MarkedEnd::kClean) {
        chunk.end = 8 * base + guess.decoded.endBit;
        chunk.last = end == MarkedEnd::kLast;
        chunk.usable = true;
        return;
    }
    // The rest with the ordinary decoder, the clean window as its history.
    std::vector<uint8_t> history(window_);
    for (size_t k = 0; k < window_; ++k)
        history[k] = static_cast<uint8_t>(symbols[symbols.size() - window_ + k]);
    const uint64_t from = 8 * base + guess.decoded.endBit;
    const size_t heldFrom = size_t(guess.decoded.endBit / 8);
    auto put = [&](const uint8_t *data, size_t n) {
        if (n > kChunkOutputLimit - chunk.bytes.size() || abandoned(index)) return false;
        chunk.bytes.insert(chunk.bytes.end(), data, data + n);
        return true;
    };
    const Resumed r = resumeFrom(stream_, workspace, range_, from, bytes.data() + heldFrom,
                                 bytes.size() - heldFrom, history.data(), history.size(),
                                 nominalBit(index + 1), kChunkOutputWanted - symbols.size(), put,
                                 nullptr, nullptr);
    if (r.result != codecs::DecodeResult::kDone) return;
    chunk.end = r.end;
    chunk.last = r.last;
    chunk.usable = true;
}

void Driver::decodeChunk(size_t index, Chunk &chunk, codecs::Workspace &workspace,
                         std::vector<uint8_t> &bytes) {
    const uint64_t base = chunkBytes_ * index;
    const size_t length = size_t(std::min<uint64_t>(chunkBytes_ + kOverhang, range_.size - base));
    bytes.resize(length);
    if (!readCompressed(range_, base, bytes.data(), length)) return;
    chunk.bytes = takeSpare(spareBytes_);
    if (index == 0) {
        // The stream's start is known: the ordinary decoder from the first bit.
        auto put = [&](const uint8_t *data, size_t n) {
            if (n > kChunkOutputLimit - chunk.bytes.size() || abandoned(index)) return false;
            chunk.bytes.insert(chunk.bytes.end(), data, data + n);
            return true;
        };
        const Resumed r = resumeFrom(stream_, workspace, range_, 0, bytes.data(), bytes.size(),
                                     nullptr, 0, nominalBit(1), kChunkOutputWanted, put, nullptr,
                                     nullptr);
        if (r.result != codecs::DecodeResult::kDone) return;
        chunk.start = 0;
        chunk.end = r.end;
        chunk.last = r.last;
        chunk.usable = true;
        return;
    }
    if (deflate64_)
        guessInto(index, bytes, chunk.markedWide, chunk, workspace);
    else
        guessInto(index, bytes, chunk.marked, chunk, workspace);
}

// Moves the window on over a taken chunk's output: its last window's worth, with the markers
// among it replaced from the window before the chunk (where the chunk is shorter than a
// window, what came before it fills the rest). False when a marker there names no byte of
// the member.
template <typename Symbol>
bool Driver::windowAfter(const codecs::SymbolVector<Symbol> &symbols, const Chunk &chunk) {
    const size_t fromBytes = std::min<size_t>(chunk.bytes.size(), window_);
    const size_t fromSymbols = std::min<size_t>(symbols.size(), window_ - fromBytes);
    if (fromSymbols != 0) {
        resolved_.resize(fromSymbols);
        if (!codecs::resolveMarkers(symbols.data() + symbols.size() - fromSymbols, fromSymbols,
                                    tail_->bytes.data(), window_, tail_->known, resolved_.data()))
            return false;
        tail_->append(resolved_.data(), fromSymbols);
    }
    tail_->append(chunk.bytes.data() + chunk.bytes.size() - fromBytes, fromBytes);
    return true;
}

// Takes the chunk at the position: a worker replaces its markers from the window before it,
// while the window moves on to its end and the next chunk can be looked at.
Driver::Step Driver::takeChunk(size_t index) {
    Chunk &chunk = chunks_[index];
    chunk.window = tail_->bytes;
    chunk.windowKnown = tail_->known;
    const bool known = deflate64_ ? windowAfter(chunk.markedWide, chunk)
                                  : windowAfter(chunk.marked, chunk);
    if (!known) return Step::kBadData;
    {
        std::lock_guard<std::mutex> guard(lock_);
        chunk.verified = true;
        if (chunk.markedCount() == 0) {
            chunk.resolved = chunk.resolvedOk = true;
        } else {
            toResolve_.push_back(index);
        }
    }
    roomAhead_.notify_one();
    taken_.push_back(index);
    position_ = chunk.end;
    ++counts_.guessesTaken;
    return chunk.last ? Step::kEnded : Step::kOk;
}

// Hands on the oldest taken chunk once its markers are replaced.
Driver::Step Driver::handOnOldest() {
    const size_t index = taken_.front();
    Chunk &chunk = chunks_[index];
    {
        std::unique_lock<std::mutex> guard(lock_);
        chunkDone_.wait(guard, [&] { return chunk.resolved; });
    }
    if (!chunk.resolvedOk) return Step::kBadData;
    if (!writer_->put(chunk.resolvedBytes.data(), chunk.resolvedBytes.size()) ||
        !writer_->put(chunk.bytes.data(), chunk.bytes.size()))
        return Step::kStopped;
    taken_.pop_front();
    {
        std::lock_guard<std::mutex> guard(lock_);
        recycleLocked(chunk);
        handFront_ = taken_.empty() ? consumed_.load() : taken_.front();
    }
    roomAhead_.notify_all();
    return Step::kOk;
}

// Hands on taken chunks: all of them, or those whose markers are already replaced and, while
// more than a thread's worth wait, the oldest.
Driver::Step Driver::handOnTaken(bool all) {
    while (!taken_.empty()) {
        bool ready = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ready = chunks_[taken_.front()].resolved;
        }
        if (!all && !ready && taken_.size() <= threads_) return Step::kOk;
        const Step step = handOnOldest();
        if (step != Step::kOk) return step;
    }
    return Step::kOk;
}

Driver::Step Driver::decodeInOrder(uint64_t target) {
    ++counts_.inOrder;
    auto put = [&](const uint8_t *data, size_t n) {
        tail_->append(data, n);
        return writer_->put(data, n);
    };
    const Resumed r = resumeFrom(stream_, workspace_, range_, position_, nullptr, 0,
                                 tail_->bytes.data() + (window_ - tail_->known), tail_->known,
                                 target, kNoStop, put, stream_.cancelled, stream_.context);
    if (writer_->stopped || r.result == codecs::DecodeResult::kStopped) return Step::kStopped;
    if (r.result != codecs::DecodeResult::kDone) return Step::kBadData;
    position_ = r.end;
    return r.last ? Step::kEnded : Step::kOk;
}

codecs::DecodeResult Driver::rerunSequentially() {
    counts_.rerun = true;
    return decodeHoldingBack(stream_, workspace_, writer_->delivered);
}

codecs::DecodeResult Driver::run() {
    counts_.chunks = chunkCount_;
    writer_ = std::make_unique<PieceWriter>(stream_, window_);
    tail_ = std::make_unique<Window>(window_);
    startWorkers();
    if (workers_.empty()) return codecs::decode(stream_, workspace_);

    Step step = Step::kOk;
    while (step == Step::kOk) {
        if (stream_.cancelled != nullptr && stream_.cancelled(stream_.context)) {
            step = Step::kStopped;
            break;
        }
        const size_t index = chunkAt(position_);
        {
            // Chunks behind the position that were not taken are no longer wanted: those done
            // give their memory back now, the others when their workers see that and stop.
            std::lock_guard<std::mutex> guard(lock_);
            for (size_t k = firstKept_; k < index; ++k)
                if (chunks_[k].done && !chunks_[k].verified) recycleLocked(chunks_[k]);
            while (firstKept_ < index && chunks_[firstKept_].done &&
                   (!chunks_[firstKept_].verified || firstKept_ < handFront_))
                ++firstKept_;
            consumed_ = std::max(consumed_.load(), index);
            if (taken_.empty()) handFront_ = consumed_;
        }
        roomAhead_.notify_all();
        Chunk &chunk = chunks_[index];
        bool beyondReach = false;  // no worker takes the chunk before the taken ones go on
        {
            std::lock_guard<std::mutex> guard(lock_);
            beyondReach = !chunk.done && index >= handFront_ + ahead_;
        }
        if (beyondReach) {
            step = handOnTaken(true);
            if (step != Step::kOk) break;
        }
        {
            std::unique_lock<std::mutex> guard(lock_);
            chunkDone_.wait(guard, [&] { return chunk.done; });
        }
        if (chunk.usable && !chunk.verified && chunk.start == position_) {
            step = takeChunk(index);
            if (step == Step::kOk) step = handOnTaken(false);
            continue;
        }
        // In order from the position, after what was taken: up to the chunk's guess when it
        // lies ahead (taken after all when the stretch ends exactly there), else past the
        // next chunk's edge.
        step = handOnTaken(true);
        if (step != Step::kOk) break;
        const bool guessAhead = chunk.usable && !chunk.verified && chunk.start > position_;
        step = decodeInOrder(guessAhead ? chunk.start : nominalBit(index + 1));
        if (step == Step::kOk && guessAhead && position_ == chunk.start) {
            step = takeChunk(index);
            if (step == Step::kOk) step = handOnTaken(false);
        }
    }
    if (step == Step::kEnded) step = handOnTaken(true);
    stopWorkers();
    lastCounts = counts_;
    switch (step) {
    case Step::kEnded:
    case Step::kOk:
        return writer_->finish() ? codecs::DecodeResult::kDone : codecs::DecodeResult::kStopped;
    case Step::kStopped: return codecs::DecodeResult::kStopped;
    default: break;
    }
    const codecs::DecodeResult again = rerunSequentially();
    lastCounts = counts_;
    return again;
}

}  // namespace

bool parallelInflateWorthwhile(uint16_t method, uint64_t compressedSize, unsigned threads) {
    return (method == kMethodDeflate || method == kMethodDeflate64) &&
           threads >= kFewestThreads && compressedSize >= 2 * kSmallestChunk;
}

codecs::DecodeResult decodeInParallel(const codecs::MemberStream &stream,
                                      codecs::Workspace &workspace, const CompressedRange &range,
                                      unsigned threads, uint64_t chunkBytes) {
    lastCounts = ParallelInflateCounts{};
    if (chunkBytes == 0)
        chunkBytes = std::clamp<uint64_t>(range.size / (kChunksPerThread * std::max(threads, 1u)),
                                          kSmallestChunk, kLargestChunk);
    if (range.size == 0 || threads < 2 ||
        (stream.method != kMethodDeflate && stream.method != kMethodDeflate64))
        return codecs::decode(stream, workspace);
    Driver driver(stream, workspace, range, threads, chunkBytes);
    return driver.run();
}

ParallelInflateCounts lastParallelInflateCounts() { return lastCounts; }

}  // namespace extract
