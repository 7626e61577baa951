// Which members go to several threads, and the sequential decoder again when a parallel one
// finds the member damaged.
#include "extract/parallel_decode.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "codecs/library_decoders.h"
#include "extract/parallel_bzip2.h"
#include "extract/parallel_inflate.h"
#include "extract/parallel_xz.h"
#include "platform/worker_threads.h"

namespace extract {

namespace {

// The threads the parallel decoders of the whole process start, together, at most: one per
// processor the process may use (its affinity and CPU quota). A large member decoded while others are (an extraction's workers on several of
// them at once) gets the threads still free, and goes to the sequential decoder when that is
// too few for its method; so the members' decoders never pile threads on the workers'.
class ThreadBudget {
public:
    // Up to `wanted` threads, as many as are free.
    unsigned take(unsigned wanted) {
        unsigned busy = busy_.load();
        for (;;) {
            const unsigned granted = std::min(wanted, limit_ > busy ? limit_ - busy : 0u);
            if (busy_.compare_exchange_weak(busy, busy + granted)) return granted;
        }
    }
    void give(unsigned threads) { busy_ -= threads; }

private:
    const unsigned limit_ = platform::usableProcessors();
    std::atomic<unsigned> busy_{0};
};

ThreadBudget &threadBudget() {
    static ThreadBudget budget;
    return budget;
}

}  // namespace

bool readCompressed(const CompressedRange &range, uint64_t offset, uint8_t *to, size_t count) {
    while (count != 0) {
        const int64_t got = range.readAt(range.context, offset, to, count);
        if (got <= 0) return false;
        offset += uint64_t(got);
        to += got;
        count -= size_t(got);
    }
    return true;
}

bool decodesOnThreads(uint16_t method, uint64_t compressedSize, unsigned threads) {
    switch (method) {
    case codecs::kMethodBzip2: return parallelBzip2Worthwhile(compressedSize, threads);
    case codecs::kMethodXz: return parallelXzWorthwhile(compressedSize, threads);
    default: return parallelInflateWorthwhile(method, compressedSize, threads);
    }
}

codecs::DecodeResult decodeOnThreads(const codecs::MemberStream &stream,
                                     codecs::Workspace &workspace, const CompressedRange &range,
                                     unsigned threads) {
    const unsigned granted = threadBudget().take(threads);
    codecs::DecodeResult result;
    if (!decodesOnThreads(stream.method, range.size, granted)) {
        result = codecs::decode(stream, workspace);
    } else if (stream.method == codecs::kMethodBzip2) {
        result = codecs::libraryMethodAvailable(codecs::kMethodBzip2)
                     ? decodeBzip2InParallel(stream, workspace, range, granted)
                     : codecs::decode(stream, workspace);
    } else if (stream.method == codecs::kMethodXz) {
        result = decodeXzInParallel(stream, workspace, range, granted);
    } else {
        result = decodeInParallel(stream, workspace, range, granted);
    }
    threadBudget().give(granted);
    return result;
}

unsigned DecoderThreads::start(unsigned count, const std::function<void()> &work) {
    const platform::SignalsHeldForNewThreads held;  // the program's signals stay its own
    unsigned started = 0;
    for (; started < count; ++started) {
        try {
            threads_.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // no more threads to be had: those started do the work
        }
    }
    return started;
}

void DecoderThreads::join() {
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

codecs::DecodeResult decodeHoldingBack(const codecs::MemberStream &stream,
                                       codecs::Workspace &workspace, uint64_t heldBack) {
    struct Holding {
        const codecs::MemberStream *member;
        uint64_t held;
    } holding{&stream, heldBack};
    codecs::MemberStream again = stream;
    again.context = &holding;
    again.available = [](void *c) {
        const Holding &h = *static_cast<Holding *>(c);
        return h.member->available(h.member->context);
    };
    again.consume = [](void *c, size_t n) {
        const Holding &h = *static_cast<Holding *>(c);
        h.member->consume(h.member->context, n);
    };
    again.consumeMissing = stream.consumeMissing == nullptr
                               ? nullptr
                               : +[](void *c, size_t n) {
                                     const Holding &h = *static_cast<Holding *>(c);
                                     h.member->consumeMissing(h.member->context, n);
                                 };
    again.handOn = [](void *c, const uint8_t *data, size_t n) {
        Holding &h = *static_cast<Holding *>(c);
        const size_t kept = size_t(std::min<uint64_t>(h.held, n));
        h.held -= kept;
        if (kept == n && n != 0) return codecs::SinkAnswer::kContinue;
        return h.member->handOn(h.member->context, data + kept, n - kept);
    };
    again.cancelled = stream.cancelled == nullptr ? nullptr : +[](void *c) {
        const Holding &h = *static_cast<Holding *>(c);
        return h.member->cancelled(h.member->context);
    };
    return codecs::decode(again, workspace);
}

}  // namespace extract
