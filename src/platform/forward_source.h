// Bytes that can only be read once, from the first to the last: a pipe, standard input, a
// download without ranges. Whatever feeds the archive walk that reads such a source implements
// one function, a pull of the next bytes; the walk keeps its own small buffer and never asks
// to go back. Two kinds are here: memory (tests and fuzz targets) and a C stream such as
// standard input. An archive's random-access bytes read in order (the recovery scan) are
// another, in extract/, and a caller's forward-only source one more, in pz/.
//
// Contract: `read` fills up to `count` bytes and returns how many. It waits for more rather
// than return early, so a short count means the end (0 once the end is reached); -1 is a
// failure whose reason `failure()` then gives. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>


namespace platform {

class ForwardSource {
public:
    virtual ~ForwardSource() = default;
    // Up to `count` bytes into `buffer`: the count (short only at the end), -1 on failure.
    virtual int64_t read(void *buffer, size_t count) = 0;
    // Why the last read failed, in the system's words.
    const std::string &failure() const { return failure_; }

protected:
    std::string failure_;
};

// A buffer the caller keeps alive, read from its start.
class MemoryForwardSource final : public ForwardSource {
public:
    MemoryForwardSource(const void *data, size_t size)
        : data_(static_cast<const uint8_t *>(data)), size_(data != nullptr ? size : 0) {}
    int64_t read(void *buffer, size_t count) override;

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// A C stream (standard input, set to binary mode by whoever opened it), read with fread until
// its end; the stream stays the caller's.
class StdioSource final : public ForwardSource {
public:
    explicit StdioSource(std::FILE *stream) : stream_(stream) {}
    int64_t read(void *buffer, size_t count) override;

private:
    std::FILE *stream_;
};

}  // namespace platform
