// The window cache in front of a slow source. A read first takes what the cache holds; for
// the rest it waits on a fetch in flight that covers it, or works out a window (windowFor),
// marks it in flight, fetches it with the lock released and caches it. Windows are kept
// apart from each other by construction: a new window starts past every cached or in-flight
// window below the offset and ends before the first one above it.
#include "platform/batched_source.h"

#include <algorithm>
#include <cstring>

namespace platform {

BatchedSource::BatchedSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}

BatchedSource::~BatchedSource() = default;

uint64_t BatchedSource::requests() const {
    const uint64_t own = inner_->requests();
    return own != 0 ? own : fetches_.load();
}

uint64_t BatchedSource::bytesFetched() const {
    const uint64_t own = inner_->bytesFetched();
    return own != 0 ? own : fetchedBytes_.load();
}

// An empty piece is dropped because a window of no bytes would answer no read, yet its start would
// still cut short the windows fetched below it.
void BatchedSource::seed(uint64_t offset, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    insert(offset, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

void BatchedSource::expect(const std::vector<ByteRange> &ranges) {
    constexpr size_t kPlanLimit = size_t(1) << 22;  // ranges kept; an archive's entries at most
    std::lock_guard<std::mutex> guard(lock_);
    // Too long a list is dropped whole and the earlier plan stays. Reads still succeed, only in
    // windows that don't follow the dropped ranges.
    if (plan_.size() + ranges.size() > kPlanLimit) return;
    for (const ByteRange &range : ranges)
        if (range.length != 0) plan_.push_back(range);
    std::sort(plan_.begin(), plan_.end(),
              [](const ByteRange &a, const ByteRange &b) { return a.offset < b.offset; });
    std::vector<ByteRange> merged;
    merged.reserve(plan_.size());
    for (const ByteRange &range : plan_) {
        if (!merged.empty() && range.offset <= merged.back().end()) {
            // The larger end is kept because a range may lie wholly inside the one before: 0..150
            // followed by 50..100 stays 0..150.
            merged.back().length = std::max(merged.back().end(), range.end()) - merged.back().offset;
        } else {
            merged.push_back(range);
        }
    }
    plan_ = std::move(merged);
}

size_t BatchedSource::copyCached(uint64_t offset, uint8_t *out, size_t count) {
    // Windows don't overlap, so only the last one starting at or before the offset can hold it.
    // The copy stops at that window's end, and readAt loops for the rest.
    auto it = windows_.upper_bound(offset);
    if (it == windows_.begin()) return 0;
    --it;
    const std::vector<uint8_t> &bytes = *it->second.bytes;
    if (offset >= it->first + bytes.size()) return 0;
    const size_t at = size_t(offset - it->first);
    const size_t n = std::min(count, bytes.size() - at);
    std::memcpy(out, bytes.data() + at, n);
    it->second.lastUse = ++useClock_;
    return n;
}

bool BatchedSource::beingFetched(uint64_t offset) const {
    return std::any_of(inFlight_.begin(), inFlight_.end(), [&](const ByteRange &r) {
        return offset >= r.offset && offset < r.end();
    });
}

// Expects an offset neither cached nor in flight, and below size(). Start then stays at or below
// the offset and end above it, so the window holds at least the byte asked for. With nothing
// cached or announced, 4 bytes at 10000 give start 8192 and end 73728.
ByteRange BatchedSource::windowFor(uint64_t offset, size_t count) const {
    uint64_t start = offset - offset % kAlignment;
    const auto above = windows_.upper_bound(offset);
    if (above != windows_.begin()) {
        const auto below = std::prev(above);
        start = std::max(start, below->first + below->second.bytes->size());
    }
    for (const ByteRange &r : inFlight_)
        if (r.end() <= offset) start = std::max(start, r.end());

    const uint64_t wanted = offset + count;
    uint64_t end = std::max(wanted, start + kUnplannedWindow);
    const auto next = std::upper_bound(plan_.begin(), plan_.end(), offset,
                                       [](uint64_t at, const ByteRange &r) { return at < r.offset; });
    if (next != plan_.begin() && offset < std::prev(next)->end()) {
        // Inside an announced range: on to its end, and across close neighbours.
        uint64_t runEnd = std::prev(next)->end();
        // A neighbour is joined only if it fits whole under the limit. From offset 0 in 0..100000,
        // a range 150000..200000 joins (gap 50000), one at 300000 does not, and the end 200000 is
        // later rounded up to 200704.
        for (auto it = next; it != plan_.end() && it->offset <= runEnd + kNeighbourGap &&
                             it->end() - start <= kLargestWindow;
             ++it)
            runEnd = it->end();
        end = std::max(wanted, std::min(runEnd, start + kLargestWindow));
    }
    end = std::min(size(), (end + kAlignment - 1) / kAlignment * kAlignment);
    // These cuts may leave the window ending before `wanted`; readAt then gets the remainder on
    // its next turn.
    if (above != windows_.end()) end = std::min(end, above->first);
    for (const ByteRange &r : inFlight_)
        if (r.offset > offset) end = std::min(end, r.offset);
    return {start, end - start};
}

void BatchedSource::insert(uint64_t offset, std::shared_ptr<const std::vector<uint8_t>> bytes) {
    cached_ += bytes->size();
    auto &slot = windows_[offset];
    if (slot.bytes) cached_ -= slot.bytes->size();
    slot.bytes = std::move(bytes);
    slot.lastUse = ++useClock_;
    // The window just inserted is spared, so one larger than the whole limit stays until another
    // comes in.
    while (cached_ > kCacheLimit && windows_.size() > 1) {
        auto oldest = windows_.end();
        for (auto it = windows_.begin(); it != windows_.end(); ++it)
            if (it->first != offset && (oldest == windows_.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        cached_ -= oldest->second.bytes->size();
        windows_.erase(oldest);
    }
}

int64_t BatchedSource::readAt(uint64_t offset, void *buffer, size_t count) {
    const uint64_t total = size();
    if (offset >= total) return 0;
    count = size_t(std::min<uint64_t>(count, total - offset));
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    std::unique_lock<std::mutex> lock(lock_);
    while (done < count) {
        const size_t copied = copyCached(offset + done, out + done, count - done);
        if (copied != 0) {
            done += copied;
            continue;
        }
        if (beingFetched(offset + done)) {
            // The loop looks again from the cache after waking. If the other fetch failed or fell
            // short, this thread finds nothing in flight and fetches for itself.
            fetched_.wait(lock);
            continue;
        }
        const ByteRange window = windowFor(offset + done, count - done);
        // Marked before the lock is released, so that other threads wait for these bytes or plan
        // their windows around them.
        inFlight_.push_back(window);
        lock.unlock();
        std::shared_ptr<std::vector<uint8_t>> bytes;
        size_t have = 0;
        bool failed = false;
        try {
            bytes = std::make_shared<std::vector<uint8_t>>(size_t(window.length));
            while (have < window.length) {
                const int64_t got =
                    inner_->readAt(window.offset + have, bytes->data() + have, size_t(window.length - have));
                if (got < 0) {
                    failed = true;
                    break;
                }
                if (got == 0) break;
                have += size_t(got);
            }
        } catch (const std::bad_alloc &) {
            // Caught here so that the code below still runs: a range left in inFlight_ would keep
            // its waiters waiting for good.
            setReadFailure("out of memory");
            failed = true;
        }
        ++fetches_;
        fetchedBytes_ += have;
        lock.lock();
        // Searched for by value, since other threads may have added or removed ranges while the
        // lock was released.
        inFlight_.erase(std::find_if(inFlight_.begin(), inFlight_.end(), [&](const ByteRange &r) {
            return r.offset == window.offset && r.length == window.length;
        }));
        if (!failed && have != 0) {
            bytes->resize(have);
            insert(window.offset, std::move(bytes));
        }
        fetched_.notify_all();
        // The whole read fails, even if earlier windows already filled part of the buffer.
        if (failed) return -1;
        // A window can start below the position wanted, so some bytes may arrive without reaching
        // it: 1000 bytes from 8192 end at 9192, short of 10000. Going on would repeat the fetch
        // endlessly, so the read returns what it has.
        if (have == 0 || window.offset + have <= offset + done) break;  // the source ends early
    }
    return int64_t(done);
}

}  // namespace platform
