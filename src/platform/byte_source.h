// Where an archive's bytes come from. The reader asks for bytes at an offset and nothing else,
// so a local file, a buffer in memory, a caller's read function, the parts of a split set and
// a file on a web server all serve it alike. A source knows its size up front; a source that
// can only be read once from start to end is not a ByteSource (the streaming walk takes those).
//
// Sources differ in what a read costs. A file or a buffer answers a read of any size at once;
// a web server or a caller's slow store pays a round trip per request, so such a source says
// it is slow, and the reader then reads as few, as large and as well-placed ranges as it can:
// it announces what it is going to read (expect), so that the source may fetch the run in one
// request, and it leaves out reads that only a fast source can afford (every local header at
// open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/random_access.h"

namespace platform {

// A run of bytes the reader is about to read.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t end() const { return offset + length; }
};

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The source's size in bytes, fixed while it is open.
    virtual uint64_t size() const = 0;
    // Reads up to `count` bytes at `offset`: the count read, short only at the end, -1 on a
    // failure (setReadFailure then holds the reason, on the thread that read). Any number of
    // threads may read at once.
    virtual int64_t readAt(uint64_t offset, void *buffer, size_t count) = 0;
    // True when every request costs a round trip (see above).
    virtual bool slow() const { return false; }
    // The reader will soon read these ranges, in this order. A hint: a source may ignore it.
    virtual void expect(const std::vector<ByteRange> &ranges) { (void)ranges; }
    // What the source has fetched so far: requests made and bytes received (0 for sources
    // that make no requests).
    virtual uint64_t requests() const { return 0; }
    virtual uint64_t bytesFetched() const { return 0; }
};

// The reason for the last failed read on this thread, set by the source that failed.
void setReadFailure(std::string text);
const std::string &readFailure();

// A file opened by path, or a buffer in memory, through RandomAccessFile's positioned reads.
class FileSource final : public ByteSource {
public:
    explicit FileSource(RandomAccessFile file) : file_(std::move(file)) {}
    uint64_t size() const override { return file_.size(); }
    int64_t readAt(uint64_t offset, void *buffer, size_t count) override;

private:
    RandomAccessFile file_;
};

// Opens `path` as a FileSource; null with `result` telling why when it cannot be opened.
std::unique_ptr<ByteSource> openFileSource(const std::string &path, OpenResult &result);

}  // namespace platform
