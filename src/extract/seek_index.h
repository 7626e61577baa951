// Index points of one deflated (or Deflate64) member, so that a reader that seeks back need
// not decode the member again from its start.
//
// A deflate stream can be entered again at any block boundary given the window of output
// before it (32 KiB, 64 KiB for Deflate64): the blocks after it refer to nothing older. So a
// decoding that goes through the member in stretches of about `spacing` bytes of output, each
// ending at a block boundary, notes at each end where it stands: the stream's bit there, the
// output so far, the CRC-32 register over that output, and the window. A later decoding that
// starts from a point hands on the member's output from the point's offset and ends with the
// same size and CRC checks as one from the start.
//
// Memory: a window per point, one point per `spacing` bytes of output (4 MiB), and no more
// than kMostPoints points: when that many are kept, every other one goes and the spacing
// doubles, so that a member of any size costs at most kMostPoints windows (16 MiB for
// deflate, 32 MiB for Deflate64); a member of up to 2 GiB keeps the first spacing.
#pragma once

#include <cstdint>
#include <vector>

namespace extract {

struct SeekPoint {
    uint64_t bit = 0;      // the block boundary, in bits from the member's first compressed byte
    uint64_t output = 0;   // bytes of output before it
    uint32_t crc = 0;      // the CRC-32 register over those bytes (not yet inverted)
    std::vector<uint8_t> window;  // the last window's worth of that output (less near the start)
};

class SeekIndex {
public:
    static constexpr uint64_t kFirstSpacing = 4u << 20;
    static constexpr size_t kMostPoints = 512;

    // The output between points that the next decoding aims at.
    uint64_t spacing() const { return spacing_; }
    // A point past every one kept (others are dropped: a decoding started from an earlier
    // point goes over stretches whose points are known).
    void add(SeekPoint point) {
        if (!points_.empty() && point.output <= points_.back().output) return;
        points_.push_back(std::move(point));
        if (points_.size() < kMostPoints) return;
        size_t kept = 0;
        for (size_t k = 1; k < points_.size(); k += 2) points_[kept++] = std::move(points_[k]);
        points_.resize(kept);
        spacing_ *= 2;
    }
    // The last point at or before `offset` bytes of output; null when none (start over).
    const SeekPoint *before(uint64_t offset) const {
        const SeekPoint *found = nullptr;
        for (const SeekPoint &p : points_) {
            if (p.output > offset) break;
            found = &p;
        }
        return found;
    }
    size_t size() const { return points_.size(); }

private:
    std::vector<SeekPoint> points_;  // ascending by output
    uint64_t spacing_ = kFirstSpacing;
};

}  // namespace extract
