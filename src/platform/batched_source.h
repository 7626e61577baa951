// Reads batched for a source where each request costs: a web server, a caller's remote store,
// a file object reached through a foreign language's calls. The reader asks for small pieces
// (a 4-byte signature, a 30-byte local header, 64 KiB of a member at a time); asked of such a
// source one by one, they would each pay a round trip. BatchedSource stands between: it
// fetches whole windows, aligned to 4 KiB, into a small cache and answers the pieces from
// there.
//
// How large a window is follows what the reader announced (expect): a read inside an
// announced range fetches on to the end of that range, and on across the announced ranges
// that follow it with gaps of at most 64 KiB between them (neighbouring members of one
// extraction come in one request), up to 16 MiB at a time. A read outside every announced
// range fetches 64 KiB. Windows never overlap what is cached or already being fetched: a
// thread that needs bytes another thread is fetching waits for them, so no byte is fetched
// twice while it is held. The cache holds up to 64 MiB, the windows used least recently
// giving way first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/byte_source.h"

namespace platform {

class BatchedSource final : public ByteSource {
public:
    // `inner` is read once per window; its reads need not be aligned or cached.
    explicit BatchedSource(std::unique_ptr<ByteSource> inner);
    ~BatchedSource() override;

    uint64_t size() const override { return inner_->size(); }
    int64_t readAt(uint64_t offset, void *buffer, size_t count) override;
    bool slow() const override { return inner_->slow(); }
    void expect(const std::vector<ByteRange> &ranges) override;
    // The inner source's own counts where it keeps them (a web server's requests with their
    // retries), else the windows fetched.
    uint64_t requests() const override;
    uint64_t bytesFetched() const override;

    // Bytes the opener already has (a web server's first answer): cached as a window.
    void seed(uint64_t offset, std::vector<uint8_t> bytes);

    static constexpr uint64_t kAlignment = 4096;
    static constexpr uint64_t kUnplannedWindow = 64 * 1024;
    static constexpr uint64_t kNeighbourGap = 64 * 1024;
    static constexpr uint64_t kLargestWindow = 16 * 1024 * 1024;
    static constexpr uint64_t kCacheLimit = 64 * 1024 * 1024;

private:
    struct Window {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        uint64_t lastUse = 0;
    };
    // Copies what the cache holds at `offset` (up to `count` bytes); 0 when nothing. Under lock_.
    size_t copyCached(uint64_t offset, uint8_t *out, size_t count);
    // The window to fetch for a read of `count` bytes at `offset` that the cache lacks. Under lock_.
    ByteRange windowFor(uint64_t offset, size_t count) const;
    // True when a fetch in flight covers `offset`. Under lock_.
    bool beingFetched(uint64_t offset) const;
    void insert(uint64_t offset, std::shared_ptr<const std::vector<uint8_t>> bytes);  // under lock_

    const std::unique_ptr<ByteSource> inner_;
    std::mutex lock_;               // guards everything below
    std::condition_variable fetched_;  // signalled when a fetch in flight ends
    std::map<uint64_t, Window> windows_;  // cached windows by start offset, never overlapping
    uint64_t cached_ = 0;           // bytes in windows_
    uint64_t useClock_ = 0;
    std::vector<ByteRange> plan_;   // announced ranges, sorted and merged
    std::vector<ByteRange> inFlight_;
    std::atomic<uint64_t> fetches_{0};
    std::atomic<uint64_t> fetchedBytes_{0};
};

}  // namespace platform
