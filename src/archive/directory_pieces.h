// Reading a run of the archive's bytes a piece at a time rather than in one buffer of its
// whole size: the central directory for the reader's own reading (its recorded size) and for
// its record reading (the rest of the file). The bytes from the current header on are kept,
// and a header that straddles the end of a piece is moved to the front and completed by the
// next read. A piece is 64 KiB (or as the owner says), or one header where a header is longer
// (names, extras and comments of up to 64 KiB each).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/zip_reader.h"

namespace archive {

// `size` bytes from `offset` on, read through `reader` a piece at a time.
class DirectoryPieces {
public:
    enum class Status : uint8_t {
        kOk,
        kPastEnd,     // the directory ends before the bytes asked for
        kReadFailed,  // a read failed (the reason is in platform::readFailure)
        kFileEnds,    // the file ends inside the directory
    };

    static constexpr size_t kDirectoryPiece = 64 * 1024;

    // `piece`: the bytes read at a time (fewer reads against less memory held).
    DirectoryPieces(const ZipReader &reader, uint64_t offset, uint64_t size,
                    size_t piece = kDirectoryPiece)
        : reader_(reader), offset_(offset), size_(size), piece_(piece) {}

    // Makes the next `count` bytes of the directory readable at data().
    Status ensure(size_t count) {
        if (held_ - at_ >= count) return Status::kOk;
        const uint64_t left = size_ - (pieceStart_ + at_);
        if (left < count) return Status::kPastEnd;
        if (at_ != 0 && held_ > at_)
            std::memmove(buffer_.data(), buffer_.data() + at_, held_ - at_);
        pieceStart_ += at_;
        held_ -= at_;
        at_ = 0;
        const size_t length = size_t(std::min<uint64_t>(std::max(count, piece_), left));
        if (buffer_.size() < length) buffer_.resize(length);
        const size_t wanted = length - held_;
        const int64_t got =
            reader_.readAt(offset_ + pieceStart_ + held_, buffer_.data() + held_, wanted);
        if (got < 0) return Status::kReadFailed;
        held_ += size_t(got);
        return size_t(got) < wanted ? Status::kFileEnds : Status::kOk;
    }
    const uint8_t *data() const { return buffer_.data() + at_; }
    // Moves past `count` bytes that ensure() made readable.
    void skip(size_t count) { at_ += count; }
    void release() { buffer_ = std::vector<uint8_t>(); }

private:
    const ZipReader &reader_;
    const uint64_t offset_;       // where the directory starts in the file
    const uint64_t size_;
    const size_t piece_;
    std::vector<uint8_t> buffer_;
    uint64_t pieceStart_ = 0;     // the directory offset of buffer_[0]
    size_t held_ = 0;             // bytes of buffer_ read
    size_t at_ = 0;               // the current header's place in buffer_
};

}  // namespace archive
