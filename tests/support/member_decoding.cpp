/*
 * Decodes ZIP data held in memory and keeps every byte of the output. decodeArchiveMember opens a
 * whole archive and decodes a single member, pushing through a sink or, when a seek index is
 * wanted, pulling pieces from a MemberReader into that same sink. CompressedInMemory instead
 * offers bare compressed bytes as a stream whose callbacks come back to the object, and as a range
 * read by offset, which leaves the stream's position alone.
 */
#include "support/member_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/zip_reader.h"

namespace test_support {

DecodedMember decodeArchiveMember(const std::vector<uint8_t> &archive, size_t index,
                                  extract::DecodeScratch &scratch, extract::SeekIndex *seekIndex,
                                  const extract::SeekPoint *from) {
    archive::ZipReader reader;
    EXPECT_EQ(reader.openMemory(archive.data(), archive.size(), "big.zip"), archive::ReadResult::kOk);
    DecodedMember run;
    extract::MemberSink sink;
    sink.context = &run.output;
    sink.write = [](void *c, const uint8_t *data, size_t n) {
        auto &out = *static_cast<std::vector<uint8_t> *>(c);
        out.insert(out.end(), data, data + n);
        return true;
    };
    if (seekIndex == nullptr) {
        run.outcome = extract::decodeMember(reader, index, nullptr, scratch, sink);
        return run;
    }
    // Index points are noted by the pull form, which the modern interface's reader drives.
    extract::MemberReader member;
    run.outcome = member.open(reader, index, nullptr, scratch, seekIndex, from);
    if (run.outcome.result != extract::MemberResult::kOk) return run;
    // Both forms append to run.output through the sink. The outcome is asked for again after the
    // loop, since the one open() gave says nothing about the decoding.
    codecs::OutputPiece piece;
    while (member.next(piece)) sink.write(sink.context, piece.data, piece.size);
    run.outcome = member.outcome();
    return run;
}

CompressedInMemory::CompressedInMemory(const std::vector<uint8_t> &data, uint16_t method,
                                       MemoryDecoded &into, uint64_t stopAfter)
    : data_(data), into_(into), stopAfter_(stopAfter) {
    // The stream holds this object's address, and data_ is a reference, so neither the object nor
    // the caller's vector may move or go away while a decoder uses the stream.
    stream_.context = this;
    stream_.available = [](void *c) {
        auto &x = *static_cast<CompressedInMemory *>(c);
        const size_t n = std::min<size_t>(64 * 1024, x.data_.size() - x.position_);
        return codecs::InputSpan{x.data_.data() + x.position_, n};
    };
    stream_.consume = [](void *c, size_t n) { static_cast<CompressedInMemory *>(c)->position_ += n; };
    stream_.handOn = [](void *c, const uint8_t *bytes, size_t n) {
        auto &x = *static_cast<CompressedInMemory *>(c);
        x.into_.output.insert(x.into_.output.end(), bytes, bytes + n);
        x.into_.pieces.push_back(n);
        // The piece that reaches the limit is kept whole: with stopAfter 100 and pieces of 64, the
        // second answers stop and 128 bytes remain.
        return x.into_.output.size() >= x.stopAfter_ ? codecs::SinkAnswer::kStop
                                                      : codecs::SinkAnswer::kContinue;
    };
    stream_.method = method;
    stream_.compressedSize = data.size();
    stream_.detail = detail_;
    stream_.detailCapacity = sizeof detail_;
}

extract::CompressedRange CompressedInMemory::range() const {
    extract::CompressedRange r;
    r.context = &data_;
    r.readAt = [](const void *c, uint64_t offset, void *to, size_t count) -> int64_t {
        const auto &b = *static_cast<const std::vector<uint8_t> *>(c);
        // This check also keeps the subtraction below from wrapping. With 10 bytes, offset 8 and
        // count 4 give 2 bytes; offset 10 gives 0.
        if (offset >= b.size()) return 0;
        const size_t n = std::min<size_t>(count, b.size() - size_t(offset));
        std::memcpy(to, b.data() + offset, n);
        return int64_t(n);
    };
    r.size = data_.size();
    return r;
}

}  // namespace test_support
