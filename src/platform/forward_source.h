// Bytes that can only be read once, from the first to the last: a pipe, standard input, a
// download without ranges. Whatever feeds the archive walk that reads such a source implements
// one function, a pull of the next bytes; the walk keeps its own small buffer and never asks
// to go back. Memory (tests and fuzz targets) is here; an archive's random-access bytes read
// in order (the recovery scan) are another kind, in extract/, and a caller's forward-only
// source (standard input, for the command) one more, in pz/.
//
// Contract: `read` gives up to `count` bytes and returns how many: at least one while any
// are left (it waits for them), 0 at the end, -1 on a failure whose reason `failure()` then
// gives. Fewer than asked is no sign of the end. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace platform
