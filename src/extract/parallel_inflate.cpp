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
// The calling thread goes through the member in order, standing at a block boundary it knows
// to be real (`position`), with the last window of output before it. It decodes with the
// ordinary decoder itself wherever no worker can be through sooner: a worker takes a chunk
// that the calling thread, going on at its measured speed (decoding the free chunks before
// it, waiting for those being decoded, taking those done), would reach no sooner than a
// worker's measured time for a chunk. So with one worker the calling thread decodes about
// every other chunk and takes the worker's in between, and with many it mostly takes theirs;
// where it reaches a chunk whose worker would still take longer than it would itself, it
// takes the chunk on and the worker's result is dropped. A chunk whose guess starts
// exactly there was decoded from a real boundary, so its output is the stream's: its markers
// are replaced from the window and its bytes handed on, and the position moves to where it
// ended. Anything else (a chunk of its own, no guess, a guess elsewhere, a chunk that ran past
// its bounds) is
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
// sink computes the CRC-32 as it does for the sequential decoder. A taken chunk's markers are
// replaced by a worker, or by the calling thread when it needs the bytes before a worker got
// to them.
//
// Memory: workers take chunks only within kAheadExtra + threads (at least kFewestAhead) of
// the first chunk not handed on, and each chunk holds its compressed bytes (1 MiB and
// kOverhang) and its output, at most kChunkOutputLimit symbols and bytes together (2 bytes a
// symbol, 4 for Deflate64; the bytes of the markers overwrite their symbols); buffers go back
// to a few spares for the next chunks.
#include "extract/parallel_inflate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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
constexpr size_t kFewestAhead = 6;  // and at least this many
// Bytes of the next chunk read with each chunk: room for its guess's first blocks to end.
constexpr size_t kOverhang = 256u << 10;
// What one chunk may decode, in symbols before its window is clean (2 bytes each for inflate,
// 4 for Deflate64) and bytes after: up to the first block boundary past kChunkOutputWanted,
// and never past kChunkOutputLimit (a chunk that stops short of the next chunk's edge is
// decoded in order from its last boundary on).
constexpr size_t kChunkOutputWanted = 6u << 20;
constexpr size_t kChunkOutputLimit = 8u << 20;
constexpr size_t kFileBlock = 256u << 10;  // read from the archive at a time past a chunk
constexpr size_t kSparesKept = 2;          // buffers of each kind kept for the next chunks
// The calling thread decodes in order while the workers decode ahead, so that one worker
// already gains.
constexpr unsigned kFewestThreads = 2;
// First guesses of how long a chunk takes, before the run has measured it: the sequential
// decoder's speed in compressed bytes a second, and what a guessed chunk costs a worker
// against it; each chunk measured moves the estimates a quarter of the way to its figure.
constexpr double kGuessedBytesPerSecond = 300e6;
constexpr double kGuessedMarkedCost = 1.5;
constexpr double kEstimateWeight = 0.25;
// What taking a finished chunk costs the calling thread, as a share of decoding it.
constexpr double kTakeShare = 0.1;
// A worker takes a chunk the calling thread would reach this much later than the worker's
// estimate at the soonest, so that the calling thread seldom waits.
constexpr double kPickMargin = 1.25;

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

// A chunk and who decodes it. `claim`, `working`, `done`, `started`, `verified`, `resolving`
// and `resolved` are the driver's lock's; the worker that claimed the chunk writes the results
// before `done`, the calling thread reads them after; `dropped` tells the worker its result
// is no longer wanted.
enum class Claim : uint8_t {
    kFree,     // nobody has it yet
    kWorker,   // a worker decodes it with a guessed start
    kInOrder,  // the calling thread decodes through it in order
};

struct Chunk {
    Claim claim = Claim::kFree;
    bool working = false;  // a worker is decoding it (its buffers are the worker's)
    bool done = false;     // the worker is through with its decoding
    std::chrono::steady_clock::time_point started;  // when the worker claimed it
    std::atomic<bool> dropped{false};
    bool usable = false;  // it decoded from `start` to `end`
    uint64_t start = 0;   // member bits
    uint64_t end = 0;
    bool last = false;    // it ended with the stream's last block
    codecs::SymbolVector<uint16_t> marked;      // inflate's symbols before the clean window
    codecs::SymbolVector<uint32_t> markedWide;  // Deflate64's
    std::vector<uint8_t> bytes;        // the rest, decoded by the ordinary decoder

    // Once the calling thread has found its start real: the window before it, for a worker
    // (or the calling thread itself) to replace the markers with, their bytes then written
    // over the symbols' storage from its start.
    bool verified = false;
    bool resolving = false;
    bool resolved = false;
    bool resolvedOk = false;  // every marker named a byte of the member
    std::vector<uint8_t> window;
    size_t windowKnown = 0;

    size_t markedCount() const { return marked.size() + markedWide.size(); }
    const uint8_t *resolvedBytes() const {
        return marked.empty() ? reinterpret_cast<const uint8_t *>(markedWide.data())
                              : reinterpret_cast<const uint8_t *>(marked.data());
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
           const CompressedRange &range, unsigned threads, uint64_t chunkBytes,
           bool callerDecodes)
        : stream_(stream),
          workspace_(workspace),
          range_(range),
          deflate64_(stream.method == kMethodDeflate64),
          window_(deflate64_ ? 65536 : 32768),
          chunkBytes_(chunkBytes),
          chunkCount_(size_t((range.size + chunkBytes - 1) / chunkBytes)),
          chunks_(chunkCount_),
          workerCount_(callerDecodes ? std::max(threads, 2u) - 1 : threads),
          ahead_(std::max<size_t>(threads + kAheadExtra, kFewestAhead)),
          callerDecodes_(callerDecodes),
          inOrderTime_(double(chunkBytes) / kGuessedBytesPerSecond),
          workerTime_(kGuessedMarkedCost * inOrderTime_) {}

    ~Driver() { stopWorkers(); }

    codecs::DecodeResult run();

private:
    using Clock = std::chrono::steady_clock;

    uint64_t nominalBit(size_t index) const {
        return index >= chunkCount_ ? kNoStop : 8 * chunkBytes_ * index;
    }
    size_t chunkAt(uint64_t bit) const {
        return size_t(std::min<uint64_t>(bit / (8 * chunkBytes_), chunkCount_ - 1));
    }

    void startWorkers();
    void stopWorkers();
    void work();
    size_t pickChunkLocked(Clock::time_point now) const;
    void decodeChunk(size_t index, Chunk &chunk, codecs::Workspace &workspace,
                     std::vector<uint8_t> &bytes);
    template <typename Symbol>
    void guessInto(size_t index, const std::vector<uint8_t> &bytes,
                   codecs::SymbolVector<Symbol> &symbols, Chunk &chunk,
                   codecs::Workspace &workspace);
    void resolve(Chunk &chunk);
    bool abandoned(size_t index) const {
        return stopping_.load(std::memory_order_relaxed) ||
               chunks_[index].dropped.load(std::memory_order_relaxed);
    }

    // The calling thread's steps.
    enum class Step : uint8_t { kOk, kEnded, kBadData, kStopped };
    bool chunkToTake(size_t index);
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
        keepSpare(spareBytes_, chunk.bytes, kSparesKept);
        keepSpare(spareSymbols_, chunk.marked, kSparesKept);
        keepSpare(spareWide_, chunk.markedWide, kSparesKept);
        std::vector<uint8_t>().swap(chunk.window);
        chunk.usable = false;
    }
    std::vector<codecs::SymbolVector<uint16_t>> &sparesOf(const codecs::SymbolVector<uint16_t> &) {
        return spareSymbols_;
    }
    std::vector<codecs::SymbolVector<uint32_t>> &sparesOf(const codecs::SymbolVector<uint32_t> &) {
        return spareWide_;
    }
    std::vector<std::vector<uint8_t>> spareBytes_;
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
    const unsigned workerCount_;
    const size_t ahead_;
    const bool callerDecodes_;  // else the calling thread only takes the workers' chunks

    std::mutex lock_;
    std::condition_variable chunkDone_;   // a worker finished a chunk or its markers
    std::condition_variable roomAhead_;   // the calling thread moved on, or the run stops
    size_t current_ = 0;                  // the chunk the calling thread is at (under lock_)
    size_t handFront_ = 0;                // the first chunk not handed on (under lock_)
    std::deque<size_t> toResolve_;        // taken chunks whose markers wait (under lock_)
    // Seconds a chunk takes the calling thread in order, and a worker from a guess (under
    // lock_): measured as the run goes, so that a worker takes a chunk the calling thread
    // will not reach before the worker is through with it.
    double inOrderTime_;
    double workerTime_;
    Clock::time_point inOrderSince_;  // when the calling thread took on the chunk at hand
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
    for (unsigned i = 0; i < workerCount_; ++i) {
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

// The chunk a free worker takes, or kNone. Walking ahead of the calling thread, it adds up
// when the calling thread would get to each chunk (decoding the free ones itself, waiting for
// those a worker has): the first free chunk it would reach no sooner than a worker could be
// through with it; else the farthest free one within reach. Without the calling thread
// decoding, simply the first free one.
constexpr size_t kNone = SIZE_MAX;

size_t Driver::pickChunkLocked(Clock::time_point now) const {
    const size_t reach = std::min(chunkCount_, handFront_ + ahead_);
    if (!callerDecodes_) {
        for (size_t j = current_; j < reach; ++j)
            if (chunks_[j].claim == Claim::kFree) return j;
        return kNone;
    }
    const auto secondsSince = [&](Clock::time_point t) {
        return std::chrono::duration<double>(now - t).count();
    };
    // What the calling thread has left of the chunk at hand, about.
    double arrival = chunks_[current_].claim == Claim::kInOrder
                         ? std::max(0.0, inOrderTime_ - secondsSince(inOrderSince_))
                         : 0.0;
    size_t farthest = kNone;
    for (size_t j = current_ + 1; j < reach; ++j) {
        const Chunk &c = chunks_[j];
        if (c.claim == Claim::kFree) {
            if (arrival >= kPickMargin * workerTime_) return j;
            farthest = j;
            arrival += inOrderTime_;
        } else if (c.claim == Claim::kWorker && !c.done) {
            arrival = std::max(arrival, workerTime_ - secondsSince(c.started));
        } else if (c.claim == Claim::kWorker) {
            arrival += inOrderTime_ * kTakeShare;
        } else {
            arrival += inOrderTime_;
        }
    }
    return farthest;
}

void Driver::resolve(Chunk &chunk) {
    uint8_t *const to = const_cast<uint8_t *>(chunk.resolvedBytes());
    const bool ok =
        deflate64_ ? codecs::resolveMarkers(chunk.markedWide.data(), chunk.markedWide.size(),
                                            chunk.window.data(), window_, chunk.windowKnown, to)
                   : codecs::resolveMarkers(chunk.marked.data(), chunk.marked.size(),
                                            chunk.window.data(), window_, chunk.windowKnown, to);
    {
        std::lock_guard<std::mutex> guard(lock_);
        chunk.resolved = true;
        chunk.resolvedOk = ok;
    }
    chunkDone_.notify_all();
}

void Driver::work() {
    std::unique_ptr<codecs::Workspace> workspace = codecs::makeWorkspace();
    std::vector<uint8_t> input;  // the chunk's compressed bytes
    for (;;) {
        size_t index = kNone;
        bool resolving = false;
        {
            std::unique_lock<std::mutex> guard(lock_);
            roomAhead_.wait(guard, [&] {
                if (stopping_ || !toResolve_.empty()) return true;
                index = pickChunkLocked(Clock::now());
                return index != kNone;
            });
            if (stopping_) return;
            // Markers to replace come first: the calling thread waits for them.
            if (!toResolve_.empty()) {
                index = toResolve_.front();
                toResolve_.pop_front();
                chunks_[index].resolving = true;
                resolving = true;
            } else {
                chunks_[index].claim = Claim::kWorker;
                chunks_[index].working = true;
                chunks_[index].started = Clock::now();
            }
        }
        Chunk &chunk = chunks_[index];
        if (resolving) {
            resolve(chunk);
            continue;
        }
        if (workspace != nullptr && !abandoned(index))
            decodeChunk(index, chunk, *workspace, input);
        {
            std::lock_guard<std::mutex> guard(lock_);
            chunk.done = true;
            chunk.working = false;
            if (chunk.usable && !chunk.dropped) {
                // How long a chunk takes from a guess, for the next picks.
                const double took = std::chrono::duration<double>(Clock::now() - chunk.started).count();
                workerTime_ += kEstimateWeight * (took - workerTime_);
            }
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
    symbols = std::move(guess.symbols);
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

// Takes the chunk at the position: its markers are replaced from the window before it (by a
// worker, or by the calling thread when it needs the bytes first), while the window moves on
// to its end and the next chunk can be looked at.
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
        if (taken_.empty()) handFront_ = index;
    }
    roomAhead_.notify_one();
    taken_.push_back(index);
    position_ = chunk.end;
    ++counts_.guessesTaken;
    return chunk.last ? Step::kEnded : Step::kOk;
}

// Hands on the oldest taken chunk once its markers are replaced: by the calling thread itself
// when no worker has started on them.
Driver::Step Driver::handOnOldest() {
    const size_t index = taken_.front();
    Chunk &chunk = chunks_[index];
    bool mine = false;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (!chunk.resolved && !chunk.resolving) {
            toResolve_.erase(std::find(toResolve_.begin(), toResolve_.end(), index));
            chunk.resolving = mine = true;
        }
    }
    if (mine) resolve(chunk);
    {
        std::unique_lock<std::mutex> guard(lock_);
        chunkDone_.wait(guard, [&] { return chunk.resolved; });
    }
    if (!chunk.resolvedOk) return Step::kBadData;
    if (!writer_->put(chunk.resolvedBytes(), chunk.markedCount()) ||
        !writer_->put(chunk.bytes.data(), chunk.bytes.size()))
        return Step::kStopped;
    taken_.pop_front();
    {
        std::lock_guard<std::mutex> guard(lock_);
        recycleLocked(chunk);
        handFront_ = taken_.empty() ? current_ : taken_.front();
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
        if (!all && !ready && taken_.size() <= workerCount_) return Step::kOk;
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
    const uint64_t from = position_;
    const Clock::time_point began = Clock::now();
    const Resumed r = resumeFrom(stream_, workspace_, range_, position_, nullptr, 0,
                                 tail_->bytes.data() + (window_ - tail_->known), tail_->known,
                                 target, kNoStop, put, stream_.cancelled, stream_.context);
    if (writer_->stopped || r.result == codecs::DecodeResult::kStopped) return Step::kStopped;
    if (r.result != codecs::DecodeResult::kDone) return Step::kBadData;
    position_ = r.end;
    if (position_ - from >= 8 * chunkBytes_ / 2) {
        // How long a chunk takes in order, for the workers' picks.
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        const double perChunk = took * double(8 * chunkBytes_) / double(position_ - from);
        std::lock_guard<std::mutex> guard(lock_);
        inOrderTime_ += kEstimateWeight * (perChunk - inOrderTime_);
    }
    return r.last ? Step::kEnded : Step::kOk;
}

codecs::DecodeResult Driver::rerunSequentially() {
    counts_.rerun = true;
    return decodeHoldingBack(stream_, workspace_, writer_->delivered);
}

// Whether the calling thread, at the chunk at `index`, takes a worker's result for it: once
// a worker has it, it waits while the worker is likely to be through sooner than the calling
// thread could decode the chunk itself; else it takes the chunk on itself (the worker's
// result is dropped). Without the calling thread decoding, it always waits.
bool Driver::chunkToTake(size_t index) {
    Chunk &chunk = chunks_[index];
    std::unique_lock<std::mutex> guard(lock_);
    current_ = index;
    if (taken_.empty()) handFront_ = index;
    // Chunks behind the position that were not taken are no longer wanted: those done give
    // their memory back now, the others when their workers see that and stop.
    for (size_t k = firstKept_; k < index; ++k) {
        if (chunks_[k].verified) continue;
        chunks_[k].dropped = true;
        if (!chunks_[k].working) recycleLocked(chunks_[k]);
    }
    while (firstKept_ < index && !chunks_[firstKept_].working &&
           (!chunks_[firstKept_].verified || firstKept_ < handFront_))
        ++firstKept_;
    roomAhead_.notify_all();
    for (;;) {
        if (chunk.verified) return false;
        if (chunk.claim == Claim::kFree && callerDecodes_) chunk.claim = Claim::kInOrder;
        if (chunk.claim == Claim::kInOrder) {
            inOrderSince_ = Clock::now();
            return false;
        }
        if (chunk.done) return chunk.usable;
        if (!callerDecodes_) {
            chunkDone_.wait(guard);
            continue;
        }
        const double elapsed =
            std::chrono::duration<double>(Clock::now() - chunk.started).count();
        const double left = workerTime_ - elapsed;
        if (left > inOrderTime_) {
            chunk.claim = Claim::kInOrder;
            chunk.dropped = true;
            inOrderSince_ = Clock::now();
            return false;
        }
        const double wait = std::max(left, inOrderTime_ * kTakeShare);
        chunkDone_.wait_for(guard, std::chrono::duration<double>(wait));
        if (!chunk.done && Clock::now() - chunk.started >
                               std::chrono::duration<double>(workerTime_ + inOrderTime_)) {
            // Much slower than such chunks were: decoded in order after all.
            chunk.claim = Claim::kInOrder;
            chunk.dropped = true;
            inOrderSince_ = Clock::now();
            return false;
        }
    }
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
        Chunk &chunk = chunks_[index];
        const bool usable = chunkToTake(index);
        if (usable && chunk.start == position_) {
            step = takeChunk(index);
            if (step == Step::kOk) step = handOnTaken(false);
            continue;
        }
        // In order from the position, after what was taken: up to the chunk's guess when it
        // lies ahead (taken after all when the stretch ends exactly there), else past the
        // next chunk's edge.
        step = handOnTaken(true);
        if (step != Step::kOk) break;
        const bool guessAhead = usable && chunk.start > position_;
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
                                      unsigned threads, uint64_t chunkBytes, bool callerDecodes) {
    lastCounts = ParallelInflateCounts{};
    if (chunkBytes == 0)
        chunkBytes = std::clamp<uint64_t>(range.size / (kChunksPerThread * std::max(threads, 1u)),
                                          kSmallestChunk, kLargestChunk);
    if (range.size == 0 || threads < 2 ||
        (stream.method != kMethodDeflate && stream.method != kMethodDeflate64))
        return codecs::decode(stream, workspace);
    Driver driver(stream, workspace, range, threads, chunkBytes, callerDecodes);
    return driver.run();
}

ParallelInflateCounts lastParallelInflateCounts() { return lastCounts; }

}  // namespace extract
