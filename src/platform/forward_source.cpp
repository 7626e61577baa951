// The forward source in memory: the buffer read from its start, a piece at a time.
#include "platform/forward_source.h"

#include <cstring>

namespace platform {

int64_t MemoryForwardSource::read(void *buffer, size_t count) {
    const size_t n = count < size_ - at_ ? count : size_ - at_;
    if (n != 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return int64_t(n);
}

}  // namespace platform
