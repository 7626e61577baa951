// What the file and memory forms of RandomAccessFile share on every platform: moving a
// handle from one object to another, wrapping a memory buffer and reading from it. Opening,
// reading and closing a file are the platform's (posix/ and win32/).
#include "platform/random_access.h"

#include <cstring>

namespace platform {

RandomAccessFile::~RandomAccessFile() { close(); }

RandomAccessFile::RandomAccessFile(RandomAccessFile &&other) noexcept
    : handle_(other.handle_), memory_(other.memory_), size_(other.size_) {
    other.handle_ = kNoHandle;
    other.memory_ = nullptr;
    other.size_ = 0;
}

RandomAccessFile &RandomAccessFile::operator=(RandomAccessFile &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        memory_ = other.memory_;
        size_ = other.size_;
        other.handle_ = kNoHandle;
        other.memory_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void RandomAccessFile::wrap(const void *data, size_t size) {
    close();
    memory_ = static_cast<const uint8_t *>(data);
    size_ = data ? size : 0;
    if (!memory_) memory_ = reinterpret_cast<const uint8_t *>("");
}

int64_t RandomAccessFile::readAt(uint64_t offset, void *buffer, size_t count) const {
    if (count == 0 && isOpen()) return 0;
    if (memory_) {
        if (offset >= size_) return 0;
        const uint64_t available = size_ - offset;
        const size_t n = available < count ? static_cast<size_t>(available) : count;
        std::memcpy(buffer, memory_ + offset, n);
        return static_cast<int64_t>(n);
    }
    return readFileAt(offset, buffer, count);
}

}  // namespace platform
