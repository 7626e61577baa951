// The reader's record reading: the central directory as the record interface has always read
// it, kept beside the reader's own reading so that both interfaces can stand on one reader.
//
// It differs from readDirectory on purpose, in ways that the record interface's callers have
// long relied on. The end record is searched for from the file's end backwards in windows of
// 18 bytes (each window overlapping the one after it by two), and the first 50 4B 05 found
// starts it, whatever the fourth byte; a 50 4B 01 or 50 4B 03 met first ends the search
// (on a removable drive it means the disk in the drive is not the last of a set, and so does
// a search that finds nothing). Where more than one end record lies in the file's tail,
// chooseEndRecord picks the same one the reader would. The record is taken as stored, its
// 32-bit values never replaced by a ZIP64 end record's. The central headers are read from the
// offset it records (no bytes in front of the archive are worked out, no cut-off start
// allowed for), no more of them than the caller counts, each kept byte for byte as a record
// (fixed part, name, extra field, comment) with no ZIP64 field read; the records lie back to
// back in one block, with one 32-bit start each, which keeps a directory of 65,535 items in
// about 4.5 MiB. A set that spans disks is read one disk at a time: the caller changes the
// disk (asking the user for it) between openRecordVolume and readRecords, and the records of
// each disk add to those of the one before.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "archive/directory_pieces.h"
#include "archive/records.h"
#include "archive/zip_reader.h"

namespace archive {
namespace {

// The search reads a little more than the 22 + 65535 bytes an end record can lie from the
// end, so that its windows can overlap.
constexpr int64_t kTailLimit = 65571;
constexpr int64_t kWindow = 18;
constexpr size_t kRecordPiece = 4096;

bool isSignatureStart(int32_t b0, int32_t b1) { return b0 == 0x50 && b1 == 0x4B; }

// The end record chosen where the windows found one at `found`: another may lie in the same
// tail, and then the reader's choice (chooseEndRecord) holds. `tail` holds the file's last
// `length` bytes.
int64_t preferredEndRecord(const uint8_t *tail, size_t length, uint64_t fileSize, int64_t found) {
    const size_t searched = std::min(length, kEndRecordTail);
    const uint64_t start = fileSize - searched;
    const int64_t chosen = chooseEndRecord(tail + (length - searched), searched, start, fileSize);
    return chosen >= 0 ? chosen : found;
}

// The search result before the end record is read: an offset, or a RecordEnd.
struct SearchResult {
    RecordEnd end = RecordEnd::kNotFound;
    int64_t offset = -1;
};

// The fixed-drive search over the file's last `length` bytes (`tail`). Windows are laid in
// file positions; bytes past the file's end read as none (as a stream gives them).
SearchResult searchFixed(const uint8_t *tail, size_t length, uint64_t fileSize) {
    const int64_t size = int64_t(fileSize);
    const int64_t tailStart = size - int64_t(length);
    const auto byteAt = [&](int64_t at) -> int32_t {
        return at < size && at >= tailStart ? tail[size_t(at - tailStart)] : -1;
    };
    int64_t step = kWindow;
    int skip = 2;
    int64_t pos = size - kWindow;
    while (pos >= 0 && step <= kTailLimit) {
        int32_t b0 = byteAt(pos);
        int32_t b1 = byteAt(pos + 1);
        for (int i = 0; i < kWindow - skip; ++i) {
            const int32_t b2 = byteAt(pos + 2 + i);
            if (isSignatureStart(b0, b1)) {
                if (b2 == 0x01 || b2 == 0x03) return {};
                if (b2 == 0x05)
                    return {RecordEnd::kFound, preferredEndRecord(tail, length, fileSize, pos + i)};
            }
            b0 = b1;
            b1 = b2;
        }
        if (pos <= 0) return {};
        step += kWindow;
        pos = std::max<int64_t>(size - step, 0);
        skip = 0;
    }
    return {};
}

// The removable-drive search: the same windows laid in the tail read at once (a file of 22
// bytes, an end record alone, starts with a window of 22), and what it does not find is on
// another disk.
SearchResult searchRemovable(const uint8_t *tail, size_t length, uint64_t fileSize) {
    const int64_t len = int64_t(length);
    const int64_t tailStart = int64_t(fileSize) - len;
    int64_t step = fileSize == 22 ? 22 : kWindow;
    int skip = 2;
    int64_t pos = len - step;
    while (pos >= 0 && step <= len) {
        int32_t b0 = tail[size_t(pos)];
        int32_t b1 = tail[size_t(pos) + 1];
        int64_t at = pos + 2;
        for (int i = 0; i < kWindow - skip && at < len; ++i, ++at) {
            const int32_t b2 = tail[size_t(at)];
            if (isSignatureStart(b0, b1)) {
                if (b2 == 0x01 || b2 == 0x03) return {RecordEnd::kNotOnThisDisk, -1};
                if (b2 == 0x05)
                    return {RecordEnd::kFound,
                            preferredEndRecord(tail, length, fileSize, tailStart + at - 2)};
            }
            b0 = b1;
            b1 = b2;
        }
        if (pos <= 0) return {};
        step += kWindow;
        pos = std::max<int64_t>(len - step, 0);
        skip = 0;
    }
    return {RecordEnd::kNotOnThisDisk, -1};
}

}  // namespace

ReadResult ZipReader::openRecordVolume(const std::string &path) {
    reset();
    path_ = path;
    byPath_ = true;
    return openFile();
}

RecordEnd ZipReader::findRecordEnd(EndSearch search, bool skipStartTest) {
    recordEnd_ = EndOfCentralDir{};
    recordEndOffset_ = 0;
    if (parts_.empty()) return RecordEnd::kNotFound;
    bool startsWithDirectory = false;
    if (!skipStartTest) {
        uint8_t head[4];
        startsWithDirectory = readAt(0, head, sizeof head) == int64_t(sizeof head) &&
                              readLe32(head) == kCentralHeaderSignature;
    }
    SearchResult found;
    {
        const size_t length = size_t(std::min<uint64_t>(totalSize_, uint64_t(kTailLimit)));
        std::vector<uint8_t> tail;
        try {
            tail.resize(length);
        } catch (const std::bad_alloc &) {
            found.end = search == EndSearch::kRemovableDrive ? RecordEnd::kNoMemory
                                                             : RecordEnd::kNotFound;
        }
        if (tail.size() == length) {
            const int64_t got = readAt(totalSize_ - length, tail.data(), length);
            if (got == int64_t(length))
                found = search == EndSearch::kRemovableDrive
                            ? searchRemovable(tail.data(), length, totalSize_)
                            : searchFixed(tail.data(), length, totalSize_);
        }
    }
    // A volume that begins with central headers is one whose directory starts on it, unless
    // it holds the end record too (the last disk of a set whose directory runs onto it).
    if (startsWithDirectory && found.end != RecordEnd::kFound)
        return RecordEnd::kStartsWithDirectory;
    if (found.end != RecordEnd::kFound) return found.end;
    recordEndOffset_ = uint64_t(found.offset);
    uint8_t body[kEndRecordBodySize];
    if (readAt(uint64_t(found.offset) + 4, body, sizeof body) != int64_t(sizeof body))
        return RecordEnd::kCutShort;
    recordEnd_ = parseEndOfCentralDir(body);
    return RecordEnd::kFound;
}

void ZipReader::clearRecords() {
    std::vector<uint8_t>().swap(records_);
    std::vector<uint32_t>().swap(recordStarts_);
    recordsFrom_ = 0;
    recordsNext_ = 0;
}

void ZipReader::releaseRecords(std::vector<uint8_t> &records, std::vector<uint32_t> &starts) {
    records = std::move(records_);
    starts = std::move(recordStarts_);
    records_ = std::vector<uint8_t>();
    recordStarts_ = std::vector<uint32_t>();
}

void ZipReader::adoptRecords(std::vector<uint8_t> records, std::vector<uint32_t> starts) {
    records_ = std::move(records);
    recordStarts_ = std::move(starts);
}

RecordsRead ZipReader::readRecords(uint64_t offset, uint64_t total, bool fresh,
                                   uint64_t directorySize, bool (*mayGrow)()) {
    RecordsRead out;
    out.next = offset;
    try {
        if (fresh) {
            records_.clear();
            recordStarts_.clear();
            // Room for the directory as far as the file holds it, so that the block is not
            // copied as it grows (which would hold the old block and the new one at once).
            records_.reserve(kCentralHeaderSize);
            if (directorySize != 0 && offset < totalSize_) {
                try {
                    records_.reserve(size_t(std::min(directorySize, totalSize_ - offset)));
                } catch (const std::bad_alloc &) {
                } catch (const std::length_error &) {
                }
            }
            recordStarts_.reserve(size_t(std::min<uint64_t>(total, UINT32_MAX)) + 1);
        }
        if (recordStarts_.empty()) recordStarts_.push_back(0);
    } catch (const std::bad_alloc &) {
        out.count = kRecordsUnreadable;
        return out;
    }
    recordsFrom_ = offset;
    uint64_t at = offset;
    // Read in pieces: a header's two reads (its fixed part, then the rest) would each be a
    // request of their own. Small ones, as a buffered stream reads, since this reading keeps
    // its records whole and the catalogue's peak memory is its blocks and little more.
    DirectoryPieces pieces(*this, offset, offset < totalSize_ ? totalSize_ - offset : 0,
                           kRecordPiece);
    while (recordCount() < total) {
        if (pieces.ensure(kCentralHeaderSize) != DirectoryPieces::Status::kOk) break;
        const CentralHeader h = parseCentralHeader(pieces.data());
        if (h.signature != kCentralHeaderSignature) {
            out.endedAtLocalHeader = h.signature == kLocalHeaderSignature;
            break;
        }
        ++out.headersFound;
        const size_t variable = size_t(h.nameLength) + h.extraLength + h.commentLength;
        const size_t start = records_.size();
        const size_t length = kCentralHeaderSize + variable;
        if (uint64_t(start) + length > uint64_t(std::numeric_limits<int32_t>::max())) {
            out.count = kRecordsUnreadable;
            break;
        }
        try {
            if (mayGrow != nullptr && !mayGrow()) throw std::bad_alloc();
            if (pieces.ensure(length) != DirectoryPieces::Status::kOk) {
                out.count = kRecordsUnreadable;
                break;
            }
            // The blocks grow by halves of themselves, never by one record.
            records_.insert(records_.end(), pieces.data(), pieces.data() + length);
            recordStarts_.push_back(uint32_t(start + length));
        } catch (const std::bad_alloc &) {
            records_.resize(start);
            out.count = kRecordsUnreadable;
            break;
        }
        pieces.skip(length);
        at += length;
        ++out.count;
    }
    recordsNext_ = out.next = at;
    if (out.count == kRecordsUnreadable) out.endedAtLocalHeader = false;
    return out;
}

bool ZipReader::recordHeaderFollows() const { return centralHeaderAt(recordsNext_); }

}  // namespace archive
